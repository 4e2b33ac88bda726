#pragma once

#include <QString>
#include <Qt>

#include <QCoroTask>

#include <functional>
#include <optional>

class CommandContext;
class OpenCommand;
class ScreenHost;
struct NewContent;
struct ScrollMetrics;

// Scrolling and paging of the text surface: its keys (press and repeat only),
// scroll steps, paging at the window's edges, the position slider, and the
// jumps the program makes after new content is drawn.
class ViewerScroll
{
public:
    ViewerScroll(CommandContext &context, OpenCommand &pages);

    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    // Moves the view by dy pixels, into the windows beside the text shown
    // too; steps that come before the text they need are added up.
    void scrollBy(double dy, int milliseconds = 80);
    double pageExtent() const;
    void handleLocalScroll();
    // The part of a wheel step the text shown could not take.
    void handleWheelAtEdge(double dy);
    // A join of the window beside the text ended; joined is false when the
    // windows did not adjoin or the text shown changed meanwhile.
    void viewExtended(bool joined, bool forward);
    // The text before the view grew (positive) or shrank by pixels.
    void textShifted(double pixels);

    void sliderDragStarted();
    QCoro::Task<void> sliderDragEnded(double value);
    void forgetDrag() { m_sliderDragging = false; }
    // A jump of the program waits for its frame.
    bool isJumping() const { return m_programmaticScroll; }

    // New content stands as it asks once it is drawn: its marked line at the
    // top, its match in view, scrolled back where it was, or at an edge.
    void showNew(const NewContent &content);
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
    // The line of the window text that holds index is at least partly in view.
    bool isCharacterInView(QStringView text, qsizetype index) const;

private:
    enum class HorizontalJump { toStart, toHighlight };

    bool mayPageByScrolling() const;
    void moveOn();
    // Joins the text the view is coming near, a view's height ahead.
    void followEdges();
    bool mayJoin(const ScrollMetrics &scroll) const;
    void jumpAfterNextFrame(std::function<double(const ScrollMetrics &)> target, HorizontalJump horizontal);

    CommandContext &m_context;
    // Loads and joins the windows the view pages into.
    OpenCommand &m_pages;
    ScreenHost *m_host;
    bool m_sliderDragging = false;
    bool m_programmaticScroll = false;
    qint64 m_jumpSerial = 0;
    // Pixels of key and wheel steps still to move, waiting for text.
    double m_pendingStep = 0;
    int m_pendingMilliseconds = 80;
    // Where the view was placed, in pixels of the text, until text reaches there.
    std::optional<double> m_pendingTop;
};
