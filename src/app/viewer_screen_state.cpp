/*
 * Keeps the state behind the viewer window and turns the window's calls into work for the command
 * units, which reach back into this object as their context. Content that a command shows is
 * installed in the shared content object, and the announcement that follows updates the status,
 * slider position and progress. The window learns of changes through signals and then reads the
 * state back, so fields are set before the signal that reports them. Scroll input passes through
 * here first because moving away from the end must pause following before the scroll unit acts.
 */
#include "viewer_screen_state.h"

#include "screen_host.h"

#include <cmath>

ViewerScreenState::ViewerScreenState(ScreenHost *host, ViewerScreenOptions options, QObject *parent)
    : QObject(parent), m_host(host), m_services(std::move(options.services)),
      m_activities([this] { showDroppedActivity(); }), m_units(*this, options.statisticsDelay)
{
    // Content installed by show() comes back through this callback, so announce() is not called
    // there directly.
    m_units.follow(m_content, this, [this](const NewContent &content) { announce(content); });
}

ViewerScreenState::~ViewerScreenState()
{
    dispose();
}

void ViewerScreenState::dispose()
{
    // The destructor calls this again after an explicit dispose(), so a second run must do
    // nothing.
    if (m_disposed)
        return;
    m_disposed = true;
    m_units.live.stop();
    m_services.stop();
    // The temporary files go now: the filter result with the content that
    // shows it, and the snapshot.
    m_content.clear(false);
    m_units.open.releaseSnapshot();
}

std::optional<QString> ViewerScreenState::filteredPath() const
{
    if (!m_units.filter.result())
        return std::nullopt;
    return m_units.filter.result()->file()->path;
}

double ViewerScreenState::viewPosition() const
{
    return m_content.viewPosition(m_host->verticalScroll());
}

QCoro::Task<void> ViewerScreenState::runFilter(bool invert)
{
    // A copy takes the invert flag, so the stored options stay usable for the next search.
    MatchOptions options = m_matchOptions;
    options.invert = invert;
    return m_units.filter.apply(m_searchText, options);
}

// --- What a command shows ----------------------------------------------------------------------

void ViewerScreenState::show(NewContent content, Activities::Scope *activity)
{
    // Before the content, so that the window redraws it as no longer busy.
    if (activity)
        activity->end();
    m_content.install(content);
}

void ViewerScreenState::announce(const NewContent &content)
{
    // Both branches emit changed() once, since say() emits it itself.
    if (content.status)
        say(*content.status);
    else
        emit changed();
    setGlobalPosition(viewPosition());
    setProgress(std::nullopt);
}

void ViewerScreenState::say(const QString &status)
{
    m_status = status;
    emit changed();
}

void ViewerScreenState::sayFailure(const QString &status)
{
    // Stored before say(), whose changed() makes listeners read the snapshot; failed is true only
    // while both strings are equal.
    m_failureStatus = status;
    say(status);
}

void ViewerScreenState::showDroppedActivity()
{
    emit changed();
    setProgress(std::nullopt);
}

void ViewerScreenState::setProgress(std::optional<double> value)
{
    // Clamping comes before the comparison: 1.2 is stored as 1.0, and a following 1.3 emits
    // nothing. An absent value stays distinct from 0.0.
    if (value)
        value = std::clamp(*value, 0.0, 1.0);
    if (value == m_progress)
        return;
    m_progress = value;
    emit progressChanged(m_progress);
}

void ViewerScreenState::setGlobalPosition(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    // The comparison is with the last stored value, so tiny steps add up: from 0.5, 0.50000005 is
    // ignored, but 0.5000002 is stored and emitted.
    if (std::abs(value - m_globalPosition) <= 1e-7)
        return;
    m_globalPosition = value;
    emit globalPositionChanged(value);
}

QCoro::Task<std::optional<QString>> ViewerScreenState::log(QString text, QString where)
{
    return m_services.log(std::move(text), std::move(where));
}

// --- Statistics and the status bar -------------------------------------------------------------

void ViewerScreenState::analyzeCurrentFile()
{
    if (displayFile() && !isAnalyzing() && !isBusy())
        m_units.schedule.start(displayFile());
}

StatusSnapshot ViewerScreenState::statusSnapshot() const
{
    StatusSnapshot snapshot;
    snapshot.status = m_status;
    // Until the next message replaces it.
    snapshot.failed = !m_failureStatus.isEmpty() && m_status == m_failureStatus;
    snapshot.busy = isBusy();
    snapshot.counting = isAnalyzing();
    snapshot.progress = m_progress;
    snapshot.sourceFile = sourceFile();
    snapshot.displayFile = displayFile();
    snapshot.window = window();
    snapshot.position = viewPosition();
    if (statistics() && displayFile())
        snapshot.count = m_content.document()->count(*statistics());
    snapshot.filtered = isShowingFilterResult();
    snapshot.caret = caretPosition();
    snapshot.following = m_units.live.following();
    if (const std::optional<FileChangeKind> change = m_units.live.pendingChange();
        change && m_units.live.following() == Following::off)
        snapshot.notice = LiveSource::noticeText(*change);
    else
        snapshot.notice = m_units.open.snapshotNotice();
    return snapshot;
}

// --- Navigation ------------------------------------------------------------------------------

bool ViewerScreenState::handleViewerKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The null check matters: with no file open both pointers are null and would compare equal. A
    // filter result is a different file, so End does not resume following there.
    const bool source = displayFile() && displayFile() == sourceFile();
    // Resuming consumes the key, so the scroll unit never sees this End.
    if (source && key == Qt::Key_End && m_units.live.following() == Following::paused) {
        m_units.live.resume();
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_PageUp || key == Qt::Key_Home)
        m_units.live.pause();
    return m_units.scroll.handleKey(key, modifiers);
}

void ViewerScreenState::scrollViewerBy(double dy)
{
    if (dy < 0)
        m_units.live.pause();
    m_units.scroll.scrollBy(dy);
}

// The two-pixel margin absorbs rounding at the end: with a maxExtent of 1000, resting at 998 keeps
// following and 997 pauses it. The scroll unit is told in either case.
void ViewerScreenState::handleLocalScroll()
{
    // Only the user's own scroll away from the end pauses: the program's jumps
    // and the key animations land where they aim.
    if (const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
        scroll && !m_units.scroll.isJumping() && !scroll->animating && scroll->pixels < scroll->maxExtent - 2)
        m_units.live.pause();
    m_units.scroll.handleLocalScroll();
}

void ViewerScreenState::handleUserScroll(double dy)
{
    // Only pauses; unlike scrollViewerBy(), it does not move the view.
    if (dy < 0)
        m_units.live.pause();
}

void ViewerScreenState::sliderDragStarted()
{
    // A drag pauses in either direction, before any value is known.
    m_units.live.pause();
    m_units.scroll.sliderDragStarted();
}

void ViewerScreenState::handleViewerSelectionChanged(std::optional<TextSelection> selection, bool byUser)
{
    // setSelection() must stay the left operand: program-made selections have to be stored too,
    // though they emit nothing.
    if (m_content.setSelection(selection, byUser) && byUser)
        emit caretMoved();
}

// --- Search options and cancelling -------------------------------------------------------------

void ViewerScreenState::cancelOperation()
{
    // These flags derive from the foreground activity, so they are read before endForeground()
    // resets it; the message below depends on them.
    const bool filtering = isFiltering();
    const bool searching = isSearching();
    const bool scanning = isScanningToLine();
    // newOperation() advances the same number, so work that remembered the earlier value can tell
    // it is no longer current.
    ++m_operationId;
    if (filtering)
        services().cancelFilters();
    if (searching)
        services().search.cancel();
    if (scanning)
        services().statistics.cancelLineScan();
    setProgress(std::nullopt);
    // Ended before say(), so that listeners to changed() already see the state as not busy.
    m_activities.endForeground();
    say(filtering   ? QStringLiteral("Filter cancelled")
        : searching ? QStringLiteral("Search cancelled")
        : scanning  ? QStringLiteral("Go to line cancelled")
                    : QStringLiteral("Operation cancelled"));
    // The count made way for the scan; it goes on without it.
    if (scanning && displayFile())
        m_units.schedule.schedule(displayFile());
}

void ViewerScreenState::focusSearch()
{
    m_host->focusSearchField();
}

void ViewerScreenState::setMatchCase(bool matchCase)
{
    m_matchOptions.matchCase = matchCase;
    emit changed();
}

void ViewerScreenState::setWholeWord(bool wholeWord)
{
    m_matchOptions.wholeWord = wholeWord;
    emit changed();
}

void ViewerScreenState::setRegularExpression(bool regularExpression)
{
    m_matchOptions.regularExpression = regularExpression;
    emit changed();
}

std::optional<std::pair<QString, MatchOptions>> ViewerScreenState::shownMatchQuery() const
{
    // Typed text wins over an applied filter and goes with the current options, while the filter's
    // query goes with the options it ran with. With an empty field, a filter on "error" yields
    // "error"; the inverted filter yields nothing, because the lines it keeps hold no match.
    if (!m_searchText.isEmpty())
        return std::pair{m_searchText, m_matchOptions};
    if (filterQuery() && filterOptions() && !filterOptions()->invert)
        return std::pair{*filterQuery(), *filterOptions()};
    return std::nullopt;
}
