#include "viewer_scroll.h"

#include "command_context.h"
#include "file_window_service.h"
#include "open_command.h"
#include "screen_host.h"
#include "viewer_typography.h"

#include <QPointer>

#include <cmath>

ViewerScroll::ViewerScroll(CommandContext &context, OpenCommand &pages)
    : m_context(context), m_pages(pages), m_host(&context.host())
{
}

bool ViewerScroll::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    const OpenedFilePtr file = m_context.content().displayFile();
    if (!file)
        return false;
    const bool held = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    switch (key) {
    case Qt::Key_Home:
        if (held)
            m_pages.loadAt(file->bomLength, WindowAnchor::start);
        else if (scroll)
            m_host->animateVerticalTo(0.0, 90);
        return true;
    case Qt::Key_End:
        if (held) {
            m_pages.loadAt(file->length, WindowAnchor::end, true);
            return true;
        }
        if (!scroll)
            return false;
        m_host->animateVerticalTo(scroll->maxExtent, 90);
        return true;
    case Qt::Key_PageDown:
        scrollBy(pageExtent());
        return true;
    case Qt::Key_PageUp:
        scrollBy(-pageExtent());
        return true;
    case Qt::Key_Down:
        scrollBy(ViewerTypography::measure().lineHeight);
        return true;
    case Qt::Key_Up:
        scrollBy(-ViewerTypography::measure().lineHeight);
        return true;
    default:
        return false;
    }
}

double ViewerScroll::pageExtent() const
{
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    return scroll ? 0.9 * scroll->viewport : 600.0;
}

void ViewerScroll::scrollBy(double dy, int milliseconds)
{
    if (!m_host->verticalScroll() || m_context.isBusy() || !m_context.content().window())
        return;
    m_pendingStep += dy;
    m_pendingMilliseconds = milliseconds;
    moveOn();
}

// A step starts where the step before it ends, not where its animation has
// come to, so quick presses each move their whole step. What lies beyond the
// text shown waits for the window there to be joined.
void ViewerScroll::moveOn()
{
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    const std::optional<FileWindow> &window = m_context.content().window();
    // A place to come back to stays where it is in the text while the layout
    // settles; a step is a distance from where the view comes to rest.
    if (scroll && m_pendingTop)
        m_pendingStep = *m_pendingTop - scroll->destination;
    if (!scroll || !window || m_pendingStep == 0) {
        m_pendingStep = 0;
        m_pendingTop.reset();
        return;
    }
    const double target = scroll->destination + m_pendingStep;
    const double reachable = std::clamp(target, 0.0, scroll->maxExtent);
    const bool beyond = (target > scroll->maxExtent && !window->isEnd) || (target < 0 && !window->isStart);
    m_pendingStep = beyond ? target - reachable : 0;
    if (!beyond)
        m_pendingTop.reset();
    if (reachable != scroll->destination)
        m_host->animateVerticalTo(reachable, m_pendingMilliseconds);
    if (!beyond)
        return;
    if (mayJoin(*scroll))
        m_pages.extendView(target > scroll->maxExtent);
    else
        viewExtended(false, target > scroll->maxExtent);
}

void ViewerScroll::textShifted(double pixels)
{
    if (m_pendingTop)
        *m_pendingTop += pixels;
}

void ViewerScroll::viewExtended(bool joined, bool forward)
{
    if (joined) {
        moveOn();
        followEdges();
        return;
    }
    // Windows that do not adjoin, as around a line longer than a window's
    // search for line breaks: the next one is shown from its edge.
    const std::optional<FileWindow> &window = m_context.content().window();
    if (m_pendingStep != 0 && window) {
        m_pendingStep = 0;
        m_pendingTop.reset();
        if (forward)
            m_pages.loadAt(window->end, WindowAnchor::start);
        else
            m_pages.loadAt(window->start, WindowAnchor::end, true);
    }
}

bool ViewerScroll::mayPageByScrolling() const
{
    return !m_context.isBusy() && !m_sliderDragging && !m_programmaticScroll && m_context.content().window();
}

// Text kept beyond the view goes as windows are joined; where the view's rows
// are few but long, joining more would drop the text in view.
bool ViewerScroll::mayJoin(const ScrollMetrics &scroll) const
{
    const FileWindow &window = *m_context.content().window();
    return scroll.maxExtent >= 2 * scroll.viewport
           || window.end - window.start < 2 * m_context.services().windows.settings().defaultWindowBytes;
}

void ViewerScroll::followEdges()
{
    if (!mayPageByScrolling())
        return;
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    if (!scroll || scroll->animating || !mayJoin(*scroll))
        return;
    const FileWindow &window = *m_context.content().window();
    if (!window.isEnd && scroll->maxExtent - scroll->pixels < scroll->viewport)
        m_pages.extendView(true);
    else if (!window.isStart && scroll->pixels < scroll->viewport)
        m_pages.extendView(false);
}

void ViewerScroll::handleLocalScroll()
{
    // A dragged slider shows where it is dragged to.
    if (!m_sliderDragging)
        m_context.followViewPosition();
    followEdges();
}

void ViewerScroll::handleWheelAtEdge(double dy)
{
    if (mayPageByScrolling())
        scrollBy(dy, 0);
}

void ViewerScroll::sliderDragStarted()
{
    m_sliderDragging = true;
}

QCoro::Task<void> ViewerScroll::sliderDragEnded(double value)
{
    const CommandToken token = m_context.watch(Stale::whenGone);
    if (const OpenedFilePtr file = m_context.content().displayFile()) {
        const qint64 length = file->length;
        if (value >= 0.999999)
            co_await m_pages.loadAt(length, WindowAnchor::end);
        else
            co_await m_pages.loadAt(std::llround(value * double(length)), WindowAnchor::center);
    }
    if (!token.isDestroyed())
        m_sliderDragging = false;
}

void ViewerScroll::showNew(const NewContent &content)
{
    if (content.markedLine)
        showLineAtTop(*content.markedLine);
    else if (content.highlight)
        revealCharacter(content.window.text, content.highlight->start);
    else if (content.scroll)
        restore(*content.scroll);
    else
        resetToEdge(content.toEnd);
}

void ViewerScroll::resetToEdge(bool toEnd)
{
    jumpAfterNextFrame([toEnd](const ScrollMetrics &scroll) { return toEnd ? scroll.maxExtent : 0.0; },
                       HorizontalJump::toStart);
}

void ViewerScroll::restore(double pixels)
{
    // A place further down than the window reaches was in the windows joined
    // after it: the view moves on there as they are joined again.
    jumpAfterNextFrame(
        [this, pixels](const ScrollMetrics &scroll) {
            m_pendingTop = pixels;
            m_pendingMilliseconds = 0;
            return std::clamp(pixels, 0.0, scroll.maxExtent);
        },
        HorizontalJump::toStart);
}

void ViewerScroll::revealCharacter(QStringView text, qsizetype index)
{
    const qint64 line = text.left(std::clamp<qsizetype>(index, 0, text.size())).count(QLatin1Char('\n'));
    const double lineHeight = ViewerTypography::measure().lineHeight;
    jumpAfterNextFrame(
        [line, lineHeight](const ScrollMetrics &scroll) {
            return std::clamp(double(line) * lineHeight - 0.22 * scroll.viewport, 0.0, scroll.maxExtent);
        },
        HorizontalJump::toHighlight);
}

void ViewerScroll::showLineAtTop(qsizetype lineIndex)
{
    const double lineHeight = ViewerTypography::measure().lineHeight;
    // Past the padding, so that no sliver of the line before shows above it.
    const double top = lineIndex > 0 ? double(lineIndex) * lineHeight + ViewerTypography::textPadding : 0.0;
    jumpAfterNextFrame(
        [top](const ScrollMetrics &scroll) { return std::clamp(top, 0.0, scroll.maxExtent); },
        HorizontalJump::toStart);
}

qsizetype ViewerScroll::characterOffsetAtVisibleTop(QStringView text) const
{
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    if (!scroll || text.isEmpty())
        return 0;
    const double lineHeight = qMax(1.0, ViewerTypography::measure().lineHeight);
    const qint64 topLine = qint64(std::floor(scroll->pixels / lineHeight));
    if (topLine <= 0)
        return 0;
    qint64 lineFeedsSeen = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') && ++lineFeedsSeen == topLine)
            return i + 1;
    }
    return text.size();
}

bool ViewerScroll::isCharacterInView(QStringView text, qsizetype index) const
{
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    if (!scroll)
        return true;
    const double lineHeight = qMax(1.0, ViewerTypography::measure().lineHeight);
    const double top = ViewerTypography::textPadding
                       + double(text.left(std::clamp<qsizetype>(index, 0, text.size())).count(QLatin1Char('\n')))
                             * lineHeight
                       - scroll->pixels;
    return top + lineHeight > 0 && top < scroll->viewport;
}

// A jump made by the program lands exactly on an edge or a match; the flag keeps
// it from paging until the frame after the jump. A jump for content that newer
// content replaced before its frame is dropped, and ends no flag.
void ViewerScroll::jumpAfterNextFrame(std::function<double(const ScrollMetrics &)> target, HorizontalJump horizontal)
{
    m_programmaticScroll = true;
    const qint64 jump = ++m_jumpSerial;
    // Steps and places waiting for text belong to the content before.
    m_pendingStep = 0;
    m_pendingTop.reset();
    const CommandToken token = m_context.watch(Stale::whenGone);
    m_host->afterNextFrame([this, token, jump, target = std::move(target), horizontal] {
        if (token.isDestroyed() || jump != m_jumpSerial)
            return;
        if (token.isGone() || !m_host->verticalScroll()) {
            m_programmaticScroll = false;
            return;
        }
        m_host->jumpVerticalTo(target(*m_host->verticalScroll()));
        if (m_host->hasHorizontalScroll() && horizontal == HorizontalJump::toStart)
            m_host->jumpHorizontalTo(0.0);
        else if (m_host->hasHorizontalScroll())
            m_host->revealHighlightHorizontally();
        m_context.followViewPosition();
        m_host->afterNextFrame([this, token, jump] {
            if (token.isDestroyed() || jump != m_jumpSerial)
                return;
            m_programmaticScroll = false;
            moveOn();
            followEdges();
        });
    });
}
