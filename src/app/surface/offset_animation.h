#pragma once

#include <QVariantAnimation>

// The eased run of the text surface's vertical offset to a target. Its ends
// are set and moved quietly: only the steps of a run are scrolls.
class OffsetAnimation : public QVariantAnimation
{
public:
    explicit OffsetAnimation(QObject *parent);

    void run(double from, double to, int milliseconds);
    // Moves both ends of a running animation by dy, as the text under it moved.
    void shift(double dy);
    bool isRunning() const { return state() == Running; }
    // Where the offset comes to rest: the end of a run, else where it is.
    double destination(double offset) const { return isRunning() ? endValue().toDouble() : offset; }
};
