#include "surface/offset_animation.h"

#include <QSignalBlocker>

OffsetAnimation::OffsetAnimation(QObject *parent)
    : QVariantAnimation(parent)
{
    setEasingCurve(QEasingCurve::OutCubic);
}

void OffsetAnimation::run(double from, double to, int milliseconds)
{
    {
        // A stopped animation reports its value at once when its end moves: the
        // new target, before the start value of the new run. Both would pass
        // through the view as scrolls, and an edge reached that way pages.
        const QSignalBlocker quiet(this);
        setStartValue(from);
        setEndValue(to);
        setDuration(milliseconds);
    }
    start();
}

void OffsetAnimation::shift(double dy)
{
    if (!isRunning())
        return;
    const QSignalBlocker quiet(this);
    setStartValue(startValue().toDouble() + dy);
    setEndValue(endValue().toDouble() + dy);
}
