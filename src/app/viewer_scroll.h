#pragma once

#include <QString>
#include <Qt>

#include <QCoroTask>

#include <functional>

class ScreenHost;
class ViewerScreenState;
struct ScrollMetrics;

// Scrolling and paging of the text surface: its keys (press and repeat only),
// scroll steps, paging at the window's edges, the position slider, and the
// jumps the program makes after new content is drawn.
class ViewerScroll
{
public:
    ViewerScroll(ViewerScreenState &state, ScreenHost *host);

    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    void scrollBy(double dy);
    double pageExtent() const;
    void handleLocalScroll();
    void handleWheelAtEdge(double dy);

    void sliderDragStarted();
    QCoro::Task<void> sliderDragEnded(double value);
    void forgetDrag() { m_sliderDragging = false; }
    // A jump of the program waits for its frame.
    bool isJumping() const { return m_programmaticScroll; }

    // To the top, or the end, of new content once it is drawn.
    void resetToEdge(bool toEnd);
    // Back to a scroll offset the same content had before, once it is drawn.
    void restore(double pixels);
    // The line holding the character index stands about a fifth of the way down.
    void revealCharacter(QStringView text, qsizetype index);
    // The line of the window text at lineIndex, from 0, at the top of the view,
    // or as near as the end of the text lets it come.
    void showLineAtTop(qsizetype lineIndex);
    qsizetype characterOffsetAtVisibleTop(QStringView text) const;

private:
    enum class HorizontalJump { toStart, toHighlight };

    bool mayPageByScrolling() const;
    void pageAtScrollEdge(const ScrollMetrics &scroll, double dy);
    void jumpAfterNextFrame(std::function<double(const ScrollMetrics &)> target, HorizontalJump horizontal);

    ViewerScreenState &m_state;
    ScreenHost *m_host;
    bool m_sliderDragging = false;
    bool m_programmaticScroll = false;
};
