#include "viewer_screen_state.h"

#include "file_kind.h"
#include "file_snapshot.h"
#include "filtered_display.h"
#include "reported_command.h"
#include "screen_host.h"
#include "source_label.h"
#include "text_encoding.h"
#include "text_lines.h"
#include "viewer_typography.h"
#include "text_match_finder.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>

#include <cmath>

namespace {

// The lines a regular expression was too complex for are left out of a
// result; saying which keeps the result from passing for complete.
QString skippedLinesNote(const FileFilterResult &result)
{
    if (result.skippedLineCount == 0)
        return {};
    if (result.skippedLineCount == 1)
        return QStringLiteral(". Line %1 was skipped: the expression is too complex for it")
            .arg(formatInteger(result.firstSkippedLine));
    return QStringLiteral(". Line %1 and %2 more were skipped: the expression is too complex for them")
        .arg(formatInteger(result.firstSkippedLine), formatInteger(result.skippedLineCount - 1));
}

qint64 lineFeeds(const QString &text)
{
    return text.count(QLatin1Char('\n'));
}

FileFilterSettings paced(FileFilterSettings settings, std::shared_ptr<ForegroundGate> foreground)
{
    settings.foreground = std::move(foreground);
    return settings;
}

} // namespace

bool isGone(const QPointer<ViewerScreenState> &state)
{
    return !state || state->isDisposed();
}

ViewerScreenState::ViewerScreenState(ScreenHost *host, ViewerScreenOptions options, QObject *parent)
    : QObject(parent), m_host(host), m_windowService(options.window, m_foreground),
      m_searchService(SearchService().chunkSize(), internal::wholeLineLimit, m_foreground),
      m_filterService(paced(options.lineFilter, m_foreground)),
      m_jsonFilterService(JsonFilterSettings{.foreground = m_foreground}),
      m_statisticsService(FileStatisticsService().chunkSize(), options.countPause, m_foreground), m_logService(options.logFolder),
      m_scroll(*this, host),
      m_statisticsSchedule(*this, m_statisticsService, options.statisticsDelay),
      m_goToLine(*this, m_statisticsService, m_windowService),
      m_activities([this] { showDroppedActivity(); }), m_live(*this)
{
}

ViewerScreenState::~ViewerScreenState()
{
    dispose();
}

void ViewerScreenState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_live.stop();
    cancelServices();
    // An export stops only here: a partial file must not outlive the program.
    m_exportService.cancel();
    m_filteredFile.reset();
    m_filterObjectIndex.reset();
    m_snapshot.reset();
}

void ViewerScreenState::cancelServices()
{
    m_searchService.cancel();
    cancelFilterServices();
    m_statisticsService.cancel();
    m_statisticsService.cancelLineScan();
}

void ViewerScreenState::cancelFilterServices()
{
    m_filterService.cancel();
    m_jsonFilterService.cancel();
}

// --- Opening, closing, loading ---------------------------------------------------------------

QCoro::Task<void> ViewerScreenState::openFile()
{
    const std::function<bool()> matters = openingFailureMatters();
    return reported(openSteps(), QStringLiteral("Could not open file: "), QStringLiteral("ViewerScreenState::openFile"),
                    matters);
}

QCoro::Task<void> ViewerScreenState::openPath(QString path, QString note)
{
    const std::function<bool()> matters = openingFailureMatters();
    return reported(openPathSteps(std::move(path), std::move(note)), QStringLiteral("Could not open file: "),
                    QStringLiteral("ViewerScreenState::openPath"), matters);
}

QCoro::Task<void> ViewerScreenState::openPathSteps(QString path, QString note)
{
    QPointer self(this);
    const qint64 opening = m_openingId + 1;
    co_await showSource(std::move(path), std::nullopt, std::nullopt, std::nullopt);
    if (isGone(self) || note.isEmpty() || m_openingId != opening || !m_sourceFile)
        co_return;
    m_status += QStringLiteral(" \u2014 ") + note;
    emit changed();
}

// Taken before the command starts, whose opening is the next one: an opening
// overtaken by a later one (a second drop) fails unseen, as its file would
// have been dropped.
std::function<bool()> ViewerScreenState::openingFailureMatters() const
{
    return [this, opening = m_openingId + 1] { return m_openingId <= opening; };
}

QCoro::Task<void> ViewerScreenState::openSteps()
{
    QPointer self(this);
    const std::optional<QString> path = co_await m_host->chooseFileToOpen();
    if (isGone(self) || !path)
        co_return;
    co_await showSource(*path, std::nullopt, std::nullopt, std::nullopt);
}

QCoro::Task<void> ViewerScreenState::chooseEncoding(std::optional<TextFileEncoding> encoding)
{
    const std::function<bool()> matters = openingFailureMatters();
    return reported(reopenSteps(encoding), QStringLiteral("Could not open file: "),
                    QStringLiteral("ViewerScreenState::chooseEncoding"), matters);
}

QCoro::Task<void> ViewerScreenState::reopenSteps(std::optional<TextFileEncoding> encoding)
{
    if (!m_sourceFile || isBusy()) {
        // Puts the menu's tick back on the encoding in use.
        emit changed();
        co_return;
    }
    // The same window comes back in the new reading, scrolled as it was, so the
    // lines in view stay in view: a byte offset computed from the old text
    // would be off wherever it held replaced bytes. A filter result was cut with
    // the old reading and goes; the source then shows from its top.
    std::optional<qint64> offset;
    std::optional<double> scroll;
    if (m_displayFile == m_sourceFile && m_window) {
        offset = m_window->start;
        if (const std::optional<ScrollMetrics> metrics = m_host->verticalScroll())
            scroll = metrics->pixels;
    }
    co_await showSource(m_sourceFile->path, encoding, offset, scroll);
}

QCoro::Task<void> ViewerScreenState::showSource(QString path, std::optional<TextFileEncoding> encoding,
                                                std::optional<qint64> offset, std::optional<double> scroll)
{
    QPointer self(this);
    // What is shown stays, with its filter result and its count, until the new
    // file is open and its first window read: a path that cannot be shown (a
    // FIFO, a folder, a missing file) changes nothing but the status. The
    // commands running in the foreground make way at once.
    const qint64 opening = ++m_openingId;
    ++m_operationId;
    m_searchService.cancel();
    cancelFilterServices();
    m_statisticsService.cancelLineScan();
    Activities::Scope activity = setBusy(QStringLiteral("Opening %1\u2026").arg(QFileInfo(path).fileName()));
    co_await m_host->waitForRedraw();
    const auto superseded = [this, self, opening] { return isGone(self) || m_openingId != opening; };
    if (superseded())
        co_return;
    OpenedFilePtr file = co_await m_windowService.open(path, encoding);
    if (superseded())
        co_return;
    // A snapshot opened again (in another encoding) stays the one shown.
    std::optional<Snapshot> snapshot =
        m_snapshot && m_snapshot->copy->path() == path ? m_snapshot : std::optional<Snapshot>();
    if (file->reportsNoSize) {
        const FileSnapshot taken = co_await takeSnapshot(path);
        if (superseded())
            co_return;
        snapshot = Snapshot{path, QDateTime::currentDateTime(), taken.cut, taken.copy};
        file = co_await m_windowService.open(taken.copy->path(), encoding);
        if (superseded())
            co_return;
    }
    const FileWindow window =
        co_await m_windowService.loadWindow(file, offset.value_or(file->bomLength), WindowAnchor::start);
    if (superseded())
        co_return;

    co_await closeFile(false);
    m_sourceFile = file;
    m_encodingChoice = encoding;
    m_snapshot = std::move(snapshot);
    m_live.watch(file);
    installFile(file, window, m_snapshot ? snapshotNotice() : openedStatus(*file, window), activity, scroll);
    m_host->focusText();
}

QString ViewerScreenState::sourceName() const
{
    if (m_snapshot)
        return QFileInfo(m_snapshot->originalPath).fileName();
    return m_sourceFile ? QFileInfo(m_sourceFile->path).fileName() : QString();
}

std::optional<QString> ViewerScreenState::snapshotOf() const
{
    return m_snapshot ? std::optional(m_snapshot->originalPath) : std::nullopt;
}

QString ViewerScreenState::snapshotNotice() const
{
    const QString taken = QStringLiteral("Snapshot of %1 taken at %2")
                              .arg(m_snapshot->originalPath, QLocale().toString(m_snapshot->takenAt.time(),
                                                                                 QStringLiteral("HH:mm:ss")));
    return m_snapshot->cut ? taken + QStringLiteral(" (its first 64 MiB) \u2014 press F5 for a new one")
                           : taken + QStringLiteral(" \u2014 press F5 for a new one");
}

QString ViewerScreenState::openedStatus(const OpenedFile &file, const FileWindow &window)
{
    if (file.looksBinary)
        return QStringLiteral("Opened a file that looks binary; what is not text shows as replacement characters");
    if (window.replacedInvalid)
        return QStringLiteral("Opened with invalid byte sequences replaced");
    switch (file.encodingOrigin) {
    case EncodingOrigin::detected:
        return QStringLiteral("File opened as %1, detected without a byte-order mark").arg(encodingName(file.encoding));
    case EncodingOrigin::chosen:
        return QStringLiteral("File opened as %1").arg(encodingName(file.encoding));
    case EncodingOrigin::byteOrderMark:
        break;
    }
    return QStringLiteral("File opened");
}

QCoro::Task<void> ViewerScreenState::closeFile(bool updateUi)
{
    ++m_operationId;
    ++m_contentGeneration;
    m_live.stop();
    cancelServices();
    m_filteredFile.reset();
    m_filterObjectIndex.reset();
    clearFileFields();
    // The cancelled operations never end their own activities.
    m_activities.endAll();
    if (!m_disposed && updateUi) {
        m_selectionVersion = 0;
        m_contentVersion = 0;
        m_searchSelectionVersion = -1;
        m_searchContentVersion = -1;
        m_windowStartLine = 1;
        m_scroll.forgetDrag();
        m_status = QStringLiteral("File closed");
        emit changed();
    }
    setGlobalPosition(0.0);
    setProgress(std::nullopt);
    co_return;
}

void ViewerScreenState::clearFileFields()
{
    m_sourceFile.reset();
    m_snapshot.reset();
    m_encodingChoice.reset();
    m_displayFile.reset();
    m_window.reset();
    m_statistics.reset();
    m_filterQuery.reset();
    m_filterKind.reset();
    m_filterOptions.reset();
    m_sourcePlace.reset();
    m_resultPlace.reset();
    m_markedLine.reset();
    forgetSearchAndSelection();
}

// New content: the last match, its highlight and the selection belong to the
// old one.
void ViewerScreenState::forgetSearchAndSelection()
{
    m_lastMatch.reset();
    m_lastQuery.reset();
    m_selection.reset();
    m_highlightStart.reset();
    m_highlightLength.reset();
}

std::optional<QString> ViewerScreenState::filteredPath() const
{
    if (!m_filteredFile)
        return std::nullopt;
    return m_filteredFile->path();
}

QCoro::Task<void> ViewerScreenState::loadAt(qint64 offset, WindowAnchor anchor, bool toEnd)
{
    const OpenedFilePtr file = m_displayFile;
    // A failure that belongs to a file no longer shown is as stale as a result.
    return reported(loadSteps(offset, anchor, toEnd), QStringLiteral("Could not read file: "),
                    QStringLiteral("ViewerScreenState::loadAt"), [this, file] { return m_displayFile == file; });
}

QCoro::Task<void> ViewerScreenState::loadSteps(qint64 offset, WindowAnchor anchor, bool toEnd)
{
    if (!m_displayFile || isBusy())
        co_return;
    QPointer self(this);
    const OpenedFilePtr file = m_displayFile;
    const std::optional<FileWindow> previousWindow = m_window;
    const qint64 previousStartLine = m_windowStartLine;
    Activities::Scope activity = setBusy(QStringLiteral("Loading text window\u2026"));

    const FileWindow window = co_await m_windowService.loadWindow(file, offset, anchor);
    if (isGone(self) || m_displayFile != file)
        co_return;
    qint64 line = 0;
    if (!m_statistics) {
        line = inferWindowStartLine(window, previousStartLine, previousWindow);
    } else {
        line = co_await m_statisticsService.lineAtOffset(file, *m_statistics, window.start);
        if (isGone(self) || m_displayFile != file)
            co_return;
    }
    installWindow(window, line,
                  window.replacedInvalid ? QStringLiteral("Loaded with invalid byte sequences replaced")
                                         : QStringLiteral("Window loaded"),
                  activity, toEnd);
}

// The text shown never ends where the file goes on: the window beside it is
// joined as the view comes near its edge, and windows far from the view go,
// so the text stays within two ordinary windows' bytes.
void ViewerScreenState::extendView(bool forward)
{
    if (!m_displayFile || !m_window || isBusy() || m_extendingView)
        return;
    const OpenedFilePtr file = m_displayFile;
    reported(extendSteps(forward), QStringLiteral("Could not read file: "), QStringLiteral("ViewerScreenState::extendView"),
             [this, file] { return m_displayFile == file; });
}

QCoro::Task<void> ViewerScreenState::extendSteps(bool forward)
{
    QPointer self(this);
    const OpenedFilePtr file = m_displayFile;
    const qint64 serial = m_windowSerial;
    const qint64 offset = forward ? m_window->end : m_window->start;
    const WindowAnchor anchor = forward ? WindowAnchor::start : WindowAnchor::end;
    m_extendingView = true;
    // Ends this join on every way out, a failed read included; a join begun
    // as this one installs is another's to end.
    const qint64 run = ++m_extendRun;
    const auto finish = qScopeGuard([self, run] {
        if (self && self->m_extendRun == run)
            self->m_extendingView = false;
    });
    const FileWindow neighbour = co_await m_windowService.loadWindow(file, offset, anchor);
    if (isGone(self) || m_displayFile != file || m_windowSerial != serial || isBusy())
        co_return;
    JoinedWindow joined = m_joined;
    // Shared, not copied: the front the join drops is read from it.
    const QString previousText = m_window->text;
    const qint64 keepBytes = 2 * m_windowService.settings().defaultWindowBytes;
    std::optional<JoinedWindow::FrontChange> front;
    if (forward && joined.append(neighbour))
        front = joined.dropFront(keepBytes);
    else if (!forward)
        front = joined.prepend(neighbour);
    if (front && !forward)
        joined.dropBack(keepBytes);
    m_extendingView = false;
    if (front) {
        const QStringView frontText = front->units >= 0 ? QStringView(joined.window().text).first(front->units)
                                                        : QStringView(previousText).first(-front->units);
        installJoined(joined, *front, frontText);
    }
    m_scroll.viewExtended(front.has_value(), forward);
}

void ViewerScreenState::installJoined(const JoinedWindow &joined, const JoinedWindow::FrontChange &front,
                                      QStringView frontText)
{
    const std::optional<ScrollMetrics> before = m_host->verticalScroll();
    const bool atFileEnd = m_window->isEnd && before && before->pixels >= before->maxExtent - 1;
    m_joined = joined;
    m_window = joined.window();
    ++m_windowSerial;
    if (m_window->isStart)
        m_windowStartLine = m_window->text.isEmpty() ? 0 : 1;
    else if (m_windowStartLine > 0)
        m_windowStartLine = qMax<qint64>(1, m_windowStartLine - front.lineFeeds);
    if (m_highlightStart && *m_highlightStart + front.units >= 0) {
        *m_highlightStart += front.units;
    } else {
        m_highlightStart.reset();
        m_highlightLength.reset();
    }
    if (m_markedLine && *m_markedLine + front.rows >= 0)
        *m_markedLine += front.rows;
    else
        m_markedLine.reset();
    // A line-filter result shows its lines without their labels.
    qsizetype shownUnits = front.units;
    if (isShowingFilterResult() && m_filterKind == FilterResultKind::lines) {
        const qsizetype shown = prepareFilteredDisplay(frontText).text.size();
        shownUnits = front.units >= 0 ? shown : -shown;
    }
    m_frontShift = FrontShift{m_windowSerial, shownUnits, front.rows};
    m_scroll.textShifted(double(front.rows) * ViewerTypography::measure().lineHeight);
    emit changed();
    // The end of the file stays in view as text comes in above it.
    if (atFileEnd)
        m_host->jumpVerticalTo(m_host->verticalScroll()->maxExtent);
    setGlobalPosition(viewPosition());
}

double ViewerScreenState::viewPosition() const
{
    if (!m_displayFile || !m_window)
        return 0.0;
    const qint64 data = m_displayFile->length - m_displayFile->bomLength;
    if (data <= 0)
        return 0.0;
    // Across the window's bytes as the view moves from its top to its bottom.
    double fraction = 1.0;
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    if (!scroll)
        return positionForWindow(*m_displayFile, *m_window);
    if (scroll->maxExtent > 0)
        fraction = std::clamp(scroll->pixels / scroll->maxExtent, 0.0, 1.0);
    const double start = double(m_window->start - m_displayFile->bomLength);
    const double shown = double(m_window->end - m_window->start);
    return std::clamp((start + fraction * shown) / double(data), 0.0, 1.0);
}

// --- Installing new content ------------------------------------------------------------------

void ViewerScreenState::installFile(OpenedFilePtr file, const FileWindow &window, const QString &status,
                                   Activities::Scope &activity, std::optional<double> scroll,
                                   std::optional<FileStatistics> known, qint64 knownStartLine,
                                   std::optional<qsizetype> markedLine, bool toEnd)
{
    ++m_contentGeneration;
    m_displayFile = file;
    m_statistics = std::move(known);
    m_lastMatch.reset();
    m_lastQuery.reset();
    // A file reopened in another encoding may start in its middle; its line
    // number comes with the count.
    const qint64 startLine = knownStartLine > 0 ? knownStartLine : window.text.isEmpty() || !window.isStart ? 0 : 1;
    installWindow(window, startLine, status, activity, toEnd, std::nullopt, scroll, markedLine);
    if (!m_statistics)
        m_statisticsSchedule.schedule(std::move(file));
}

void ViewerScreenState::installWindow(const FileWindow &window, qint64 startLine, const QString &status,
                                     Activities::Scope &activity, bool toEnd, std::optional<Highlight> match,
                                     std::optional<double> scroll, std::optional<qsizetype> markedLine)
{
    m_window = window;
    m_joined = JoinedWindow(window);
    ++m_windowSerial;
    m_frontShift.reset();
    m_windowStartLine = startLine;
    m_markedLine = markedLine;
    m_selection.reset();
    m_highlightStart = match ? std::optional(match->start) : std::nullopt;
    m_highlightLength = match ? std::optional(match->length) : std::nullopt;
    // A search's window is where its next search continues from, so it is no
    // new content.
    if (!match)
        ++m_contentVersion;
    activity.end();
    m_status = status;
    emit changed();

    setGlobalPosition(viewPosition());
    setProgress(std::nullopt);
    if (markedLine)
        m_scroll.showLineAtTop(*markedLine);
    else if (match)
        m_scroll.revealCharacter(window.text, match->start);
    else if (scroll)
        m_scroll.restore(*scroll);
    else
        m_scroll.resetToEdge(toEnd);
}

qint64 ViewerScreenState::inferWindowStartLine(const FileWindow &window, qint64 previousStartLine,
                                               const std::optional<FileWindow> &previousWindow)
{
    if (window.isStart)
        return window.text.isEmpty() ? 0 : 1;
    if (!previousWindow || previousStartLine <= 0)
        return 0;
    // Four bytes absorb the small moves of window edges onto character boundaries.
    if (std::abs(window.start - previousWindow->end) <= 4)
        return previousStartLine + lineFeeds(previousWindow->text);
    if (std::abs(window.end - previousWindow->start) <= 4)
        return qMax<qint64>(1, previousStartLine - lineFeeds(window.text));
    return 0;
}

double ViewerScreenState::positionForWindow(const OpenedFile &file, const FileWindow &window)
{
    if (file.length == 0 || window.isStart)
        return 0.0;
    if (window.isEnd)
        return 1.0;
    return std::clamp((double(window.start) + double(window.end)) / 2.0 / double(file.length), 0.0, 1.0);
}

// --- Busy state, progress, position, errors --------------------------------------------------

// A command dropped as stale ended without a word: what it showed as busy goes.
void ViewerScreenState::showDroppedActivity()
{
    emit changed();
    setProgress(std::nullopt);
}

Activities::Scope ViewerScreenState::setBusy(const QString &text)
{
    if (m_disposed)
        return {};
    setProgress(std::nullopt);
    Activities::Scope activity = m_activities.begin(Activity::loading);
    m_status = text;
    emit changed();
    return activity;
}

void ViewerScreenState::setProgress(std::optional<double> value)
{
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
    if (std::abs(value - m_globalPosition) <= 1e-7)
        return;
    m_globalPosition = value;
    emit globalPositionChanged(value);
}

QCoro::Task<void> ViewerScreenState::reported(QCoro::Task<void> steps, QString prefix, QString where,
                                             std::function<bool()> failureMatters)
{
    QPointer self(this);
    const std::function<bool()> matters = [self, failureMatters] {
        return !isGone(self) && (!failureMatters || failureMatters());
    };
    return runReported(std::move(steps), matters, [this, prefix, where, matters](std::exception_ptr failure) {
        return reportError(prefix, failure, where, matters);
    });
}

QCoro::Task<void> ViewerScreenState::reportError(QString prefix, std::exception_ptr error, QString where,
                                                 std::function<bool()> failureMatters)
{
    QPointer self(this);
    const QString text = errorText(error);
    const std::optional<QString> logPath = co_await m_logService.write(text, where);
    // A failure that came before the log was written may have been overtaken
    // meanwhile (a second opening): it stays in the log only.
    if (isGone(self) || !failureMatters())
        co_return;
    m_activities.endAll();
    m_status = logPath ? prefix + text + QStringLiteral(" \u2014 logged to ") + *logPath
                       : prefix + text + QStringLiteral(" \u2014 logging also failed");
    m_failureStatus = m_status;
    emit changed();
    setProgress(std::nullopt);
}

QCoro::Task<void> ViewerScreenState::reportMatchFailure(QString text)
{
    QPointer self(this);
    const std::optional<QString> logPath = co_await m_logService.write(text, QStringLiteral("TextSurface::matchesOf"));
    if (isGone(self))
        co_return;
    const QString shown = QStringLiteral("Could not mark the matches in view: ") + text;
    m_status = logPath ? shown + QStringLiteral(" \u2014 logged to ") + *logPath
                       : shown + QStringLiteral(" \u2014 logging also failed");
    emit changed();
}

// --- Statistics and the status bar -------------------------------------------------------------

void ViewerScreenState::analyzeCurrentFile()
{
    if (m_displayFile && !isAnalyzing() && !isBusy())
        m_statisticsSchedule.start(m_displayFile);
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
    snapshot.sourceFile = m_sourceFile;
    snapshot.displayFile = m_displayFile;
    snapshot.window = m_window;
    snapshot.position = viewPosition();
    if (m_statistics && m_displayFile)
        snapshot.count = isJson(m_displayFile->path) ? m_statistics->jsonObjectCount.value_or(0) : m_statistics->lineCount;
    snapshot.filtered = isShowingFilterResult();
    snapshot.caret = caretPosition();
    snapshot.following = m_live.following();
    if (const std::optional<FileChangeKind> change = m_live.pendingChange(); change && m_live.following() == Following::off)
        snapshot.notice = LiveSource::noticeText(*change);
    else if (m_snapshot)
        snapshot.notice = snapshotNotice();
    return snapshot;
}

std::optional<CaretPosition> ViewerScreenState::caretPosition() const
{
    if (!m_statistics || !m_window || !m_selection || m_windowStartLine <= 0)
        return std::nullopt;
    // The caret is an index into the text shown, which in a line-filter result
    // lacks the labels; there the line is the source line of the label.
    const QString &text = m_window->text;
    const bool labelled = isShowingFilterResult() && m_filterKind == FilterResultKind::lines;
    const qsizetype caret = m_selection->extent;
    qsizetype shownStart = 0;
    qint64 line = m_windowStartLine;
    std::optional<CaretPosition> position;
    forEachLine(text, [&](const TextLine &textLine) {
        const QStringView whole = QStringView(text).sliced(textLine.start, textLine.length());
        const std::optional<SourceLabel> label = labelled ? parseSourceLabel(whole) : std::nullopt;
        const QStringView shown = whole.sliced(label ? label->length : 0);
        if (caret > shownStart + shown.size() && !textLine.isLast()) {
            shownStart += shown.size() + textLine.breakLength;
            ++line;
            return true;
        }
        if (labelled && (!label || !label->lineNumber))
            return false;
        const QStringView before = shown.first(std::clamp<qsizetype>(caret - shownStart, 0, shown.size()));
        position = CaretPosition{labelled ? *label->lineNumber : line, qint64(before.toUcs4().size()) + 1};
        return false;
    });
    return position;
}

// --- Navigation ------------------------------------------------------------------------------

bool ViewerScreenState::handleViewerKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool source = m_displayFile && m_displayFile == m_sourceFile;
    if (source && key == Qt::Key_End && m_live.following() == Following::paused) {
        m_live.resume();
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_PageUp || key == Qt::Key_Home)
        m_live.pause();
    return m_scroll.handleKey(key, modifiers);
}

void ViewerScreenState::scrollViewerBy(double dy)
{
    if (dy < 0)
        m_live.pause();
    m_scroll.scrollBy(dy);
}

void ViewerScreenState::handleLocalScroll()
{
    // Only the user's own scroll away from the end pauses: the program's jumps
    // and the key animations land where they aim.
    if (const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
        scroll && !m_scroll.isJumping() && !scroll->animating && scroll->pixels < scroll->maxExtent - 2)
        m_live.pause();
    m_scroll.handleLocalScroll();
}

void ViewerScreenState::handleWheelAtEdge(double dy)
{
    m_scroll.handleWheelAtEdge(dy);
}

void ViewerScreenState::handleUserScroll(double dy)
{
    if (dy < 0)
        m_live.pause();
}

void ViewerScreenState::sliderDragStarted()
{
    m_live.pause();
    m_scroll.sliderDragStarted();
}

void ViewerScreenState::handleViewerSelectionChanged(std::optional<TextSelection> selection, bool byUser)
{
    // New content puts the caret back at its start: no selection of the user's,
    // and a search must still start at the top of the view.
    if (!byUser && !m_selection)
        return;
    m_selection = selection;
    if (byUser) {
        ++m_selectionVersion;
        emit caretMoved();
    }
}

// --- Search ----------------------------------------------------------------------------------

std::optional<qsizetype> ViewerScreenState::searchStartCharacter(const FileWindow &window) const
{
    // Labels fill a line-filter result; the selection of the shown text says
    // nothing about bytes there.
    if (isShowingFilterResult() && m_filterKind == FilterResultKind::lines)
        return std::nullopt;
    // A caret the view was scrolled away from is no longer where the user is.
    return m_selection && m_selection->extent >= 0 && m_selection->extent <= window.text.size()
                   && m_scroll.isCharacterInView(window.text, m_selection->extent)
               ? m_selection->extent
               : m_scroll.characterOffsetAtVisibleTop(window.text);
}

QCoro::Task<void> ViewerScreenState::search(bool forward)
{
    auto steps = searchSteps(forward);
    // The steps run to their first wait before this returns, so the operation
    // and the file are theirs. Clearing a filter changes the displayed file
    // without raising the counter; a failure in the file shown before is stale.
    const qint64 operation = m_operationId;
    const OpenedFilePtr file = m_displayFile;
    return reported(std::move(steps), QStringLiteral("Search failed: "), QStringLiteral("ViewerScreenState::search"),
                    [this, operation, file] { return m_operationId == operation && m_displayFile == file; });
}

QCoro::Task<void> ViewerScreenState::searchSteps(bool forward)
{
    const OpenedFilePtr file = m_displayFile;
    const std::optional<FileWindow> window = m_window;
    const QString query = m_searchText;
    if (!file || !window) {
        m_status = QStringLiteral("Open a file before searching");
        emit changed();
        co_return;
    }
    if (query.isEmpty()) {
        focusSearch();
        m_status = QStringLiteral("Enter text to search for");
        emit changed();
        co_return;
    }

    const MatchOptions options = m_matchOptions;
    if (const std::optional<QString> refused = refusedPattern(query, options, file->encoding)) {
        m_status = *refused;
        emit changed();
        co_return;
    }

    const qint64 operation = ++m_operationId;
    m_live.pause();
    const bool continuing = m_lastQuery == query && m_lastMatch && m_searchSelectionVersion == m_selectionVersion
                            && m_searchContentVersion == m_contentVersion;
    const std::optional<qint64> continuedFrom =
        continuing ? std::optional(forward ? m_lastMatch->offset + m_lastMatch->matchLength : m_lastMatch->offset)
                   : std::nullopt;
    const std::optional<qsizetype> startCharacter = continuing ? std::nullopt : searchStartCharacter(*window);
    if (isFiltering())
        cancelFilterServices();
    setProgress(0.0);
    Activities::Scope activity = m_activities.begin(Activity::searching);
    m_status = forward ? QStringLiteral("Searching forward\u2026") : QStringLiteral("Searching backward\u2026");
    emit changed();

    QPointer self(this);
    // Clearing a filter changes the displayed file without raising the
    // counter; a match in the file that was shown before must not land there.
    const auto stillCurrent = [&self, operation, file] {
        return !isGone(self) && self->operationId() == operation && self->m_displayFile == file;
    };
    const auto onProgress = [self, operation, file](double fraction) {
        if (!isGone(self) && self->operationId() == operation && self->m_displayFile == file)
            self->setProgress(fraction);
    };
    qint64 startOffset = continuedFrom.value_or(forward ? window->start : window->end);
    if (startCharacter) {
        const qint64 offset = co_await m_windowService.byteOffsetOf(file, *window, *startCharacter);
        if (!stillCurrent())
            co_return;
        startOffset = std::clamp(offset, file->bomLength, file->length);
    }
    const std::optional<SearchResult> match =
        co_await m_searchService.search(file, query, startOffset, forward, options, onProgress);
    if (!stillCurrent())
        co_return;
    QString skipped;
    if (const std::optional<qint64> skippedOffset = m_searchService.skippedLine()) {
        if (m_statistics) {
            const qint64 skippedLine = co_await m_statisticsService.lineAtOffset(file, *m_statistics, *skippedOffset);
            if (!stillCurrent())
                co_return;
            skipped = QStringLiteral(". Line %1 was skipped: the expression is too complex for it")
                          .arg(formatInteger(skippedLine));
        } else {
            skipped = QStringLiteral(". The line at byte %1 was skipped: the expression is too complex for it")
                          .arg(formatInteger(*skippedOffset));
        }
    }
    if (!match) {
        // The match of another query shown in bold would read as one of this query.
        if (m_lastQuery != query) {
            m_lastMatch.reset();
            m_lastQuery.reset();
            m_highlightStart.reset();
            m_highlightLength.reset();
        }
        activity.end();
        m_status = QStringLiteral("No further match found from the current position") + skipped;
        emit changed();
        setProgress(std::nullopt);
        co_return;
    }
    const FileWindow found = co_await m_windowService.loadWindow(file, match->offset, WindowAnchor::center);
    if (!stillCurrent())
        co_return;
    qint64 line = found.isStart ? 1 : 0;
    if (m_statistics) {
        line = co_await m_statisticsService.lineAtOffset(file, *m_statistics, found.start);
        if (!stillCurrent())
            co_return;
    }
    const qsizetype index = co_await m_windowService.characterIndexOf(file, found, match->offset);
    if (!stillCurrent())
        co_return;
    // A pattern's match is as long as what it matched, not as the query.
    const qsizetype end = co_await m_windowService.characterIndexOf(file, found, match->offset + match->matchLength);
    if (!stillCurrent())
        co_return;

    m_lastMatch = match;
    m_lastQuery = query;
    m_searchSelectionVersion = m_selectionVersion;
    m_searchContentVersion = m_contentVersion;
    installWindow(found, line, matchStatus(found, line, index, match->offset) + skipped, activity, false,
                  Highlight{index, end - index});
}

QString ViewerScreenState::matchStatus(const FileWindow &window, qint64 startLine, qsizetype index, qint64 offset) const
{
    const QStringView before = QStringView(window.text).first(std::clamp<qsizetype>(index, 0, window.text.size()));
    // A line-filter result names the source line of each of its lines; its own
    // byte offsets mean nothing to the user.
    if (isShowingFilterResult() && m_filterKind == FilterResultKind::lines) {
        const TextLine line = lineAt(window.text, before.lastIndexOf(QLatin1Char('\n')) + 1);
        const std::optional<SourceLabel> label = parseSourceLabel(QStringView(window.text).sliced(line.start, line.length()));
        if (label && label->lineNumber)
            return QStringLiteral("Match at line ") + formatInteger(*label->lineNumber);
    } else if (m_statistics && startLine > 0) {
        return QStringLiteral("Match at line %1  (byte %2)")
            .arg(formatInteger(startLine + before.count(QLatin1Char('\n'))), formatInteger(offset));
    }
    return QStringLiteral("Match at byte ") + formatInteger(offset);
}

void ViewerScreenState::cancelOperation()
{
    const bool filtering = isFiltering();
    const bool searching = isSearching();
    const bool scanning = isScanningToLine();
    ++m_operationId;
    if (filtering)
        cancelFilterServices();
    if (searching)
        m_searchService.cancel();
    if (scanning)
        m_statisticsService.cancelLineScan();
    setProgress(std::nullopt);
    m_activities.endForeground();
    m_status = filtering   ? QStringLiteral("Filter cancelled")
               : searching ? QStringLiteral("Search cancelled")
               : scanning  ? QStringLiteral("Go to line cancelled")
                           : QStringLiteral("Operation cancelled");
    emit changed();
    // The count made way for the scan; it goes on without it.
    if (scanning && m_displayFile)
        m_statisticsSchedule.schedule(m_displayFile);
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
    if (!m_searchText.isEmpty())
        return std::pair{m_searchText, m_matchOptions};
    if (m_filterQuery && m_filterOptions && !m_filterOptions->invert)
        return std::pair{*m_filterQuery, *m_filterOptions};
    return std::nullopt;
}

// --- Filter and export -------------------------------------------------------------------------

QCoro::Task<void> ViewerScreenState::applyFilter()
{
    return runFilter(false);
}

QCoro::Task<void> ViewerScreenState::filterOut()
{
    return runFilter(true);
}

QCoro::Task<void> ViewerScreenState::runFilter(bool invert)
{
    auto steps = filterSteps(invert);
    // The steps run to their first wait before this returns: the operation is theirs.
    const qint64 operation = m_operationId;
    return reported(std::move(steps), QStringLiteral("Filter failed: "), QStringLiteral("ViewerScreenState::applyFilter"),
                    [this, operation] { return m_operationId == operation; });
}

QCoro::Task<void> ViewerScreenState::filterSteps(bool invert)
{
    const OpenedFilePtr source = m_sourceFile;
    const QString query = m_searchText;
    if (!source) {
        m_status = QStringLiteral("Open a file before filtering");
        emit changed();
        co_return;
    }
    if (query.isEmpty()) {
        focusSearch();
        m_status = QStringLiteral("Enter text to filter lines");
        emit changed();
        co_return;
    }
    MatchOptions options = m_matchOptions;
    options.invert = invert;
    if (const std::optional<QString> refused = refusedPattern(query, options, source->encoding)) {
        m_status = *refused;
        emit changed();
        co_return;
    }
    const qint64 operation = ++m_operationId;
    // The result is cut from the source as it is now; following goes on once
    // the filter is cleared.
    m_live.pause();
    const FilterResultKind kind = isJson(source->path) ? FilterResultKind::jsonObjects : FilterResultKind::lines;
    const bool json = kind == FilterResultKind::jsonObjects;
    const auto sameOptions = [options](const MatchOptions &applied) {
        return applied.matchCase == options.matchCase && applied.wholeWord == options.wholeWord
               && applied.regularExpression == options.regularExpression && applied.invert == options.invert;
    };
    if (m_filterQuery == query && m_filterKind == kind && m_filterOptions && sameOptions(*m_filterOptions)) {
        if (canGoBackToFilteredView()) {
            co_await backSteps();
            co_return;
        }
        m_status = json ? QStringLiteral("This JSON-object filter is already applied")
                        : QStringLiteral("This line filter is already applied");
        emit changed();
        co_return;
    }
    // Where the user is in the source, kept with its count for clearing the
    // filter; a filter that replaces another keeps the place the first one left.
    const std::optional<ViewPlace> sourcePlace =
        m_displayFile == source ? std::optional(currentPlace()) : m_sourcePlace;

    m_statisticsSchedule.interrupt();
    cancelFilterServices();
    if (isSearching())
        m_searchService.cancel();
    setProgress(0.0);
    Activities::Scope activity = m_activities.begin(Activity::filtering);
    m_activities.endCounting();
    m_status = json     ? QStringLiteral("Filtering complete JSON objects in the background\u2026")
               : invert ? QStringLiteral("Filtering out matching lines to a temporary file\u2026")
                        : QStringLiteral("Filtering matching lines to a temporary file\u2026");
    emit changed();

    QPointer self(this);
    const auto isCurrent = [self, operation] { return !isGone(self) && self->operationId() == operation; };
    const auto onProgress = [self, isCurrent](double fraction) {
        if (isCurrent())
            self->setProgress(fraction);
    };
    std::optional<FileFilterResult> result;
    if (json)
        result = co_await m_jsonFilterService.filter(source, query, options, onProgress);
    else
        result = co_await m_filterService.filter(source, query, options, onProgress);
    if (!isCurrent())
        co_return;
    if (!result) {
        activity.end();
        m_status = QStringLiteral("Filter cancelled");
        emit changed();
        setProgress(std::nullopt);
        co_return;
    }
    // The previous result is dropped only once the new one is open and
    // readable, so a failure here leaves the current view intact.
    // The result is written in the source's encoding, which may be one no
    // byte-order mark names.
    const OpenedFilePtr resultFile = co_await m_windowService.open(result->outputPath(), source->encoding);
    if (!isCurrent())
        co_return;
    const FileWindow window = co_await m_windowService.loadWindow(resultFile, resultFile->bomLength);
    if (!isCurrent())
        co_return;

    m_filteredFile = result->output;
    m_filterObjectIndex = result->objectIndex;
    m_filterQuery = query;
    m_filterKind = result->kind;
    m_filterOptions = options;
    m_sourcePlace = sourcePlace;
    m_resultPlace.reset();
    const bool objects = result->kind == FilterResultKind::jsonObjects;
    const QString counted = invert ? (objects ? QStringLiteral(" JSON objects without a match")
                                              : QStringLiteral(" lines without a match"))
                                   : (objects ? QStringLiteral(" matching JSON objects")
                                              : QStringLiteral(" matching lines"));
    installFile(resultFile, window, formatInteger(result->matchCount) + counted + skippedLinesNote(*result), activity);
    m_host->focusText();
}

QCoro::Task<void> ViewerScreenState::clearFilter()
{
    return reported(clearFilterSteps(), QStringLiteral("Could not clear filter: "),
                    QStringLiteral("ViewerScreenState::clearFilter"));
}

QCoro::Task<void> ViewerScreenState::clearFilterSteps()
{
    const OpenedFilePtr source = m_sourceFile;
    if (!source || !m_filterQuery)
        co_return;
    // The source shown from a line of the result stays where it is.
    if (!isShowingFilterResult()) {
        dropFilterResult();
        m_status = QStringLiteral("Filter cleared");
        emit changed();
        co_return;
    }
    m_statisticsSchedule.interrupt();
    ViewPlace place{source, source->bomLength, 0, 0, std::nullopt};
    if (m_sourcePlace && m_sourcePlace->file == source)
        place = *m_sourcePlace;
    // Every argument is named: g++ 12 destroys a temporary handed to a
    // coroutine twice.
    const std::function<void()> dropResult = [this] {
        dropFilterResult();
        // The count of the result was cancelled above.
        m_activities.endCounting();
    };
    const QString status = QStringLiteral("Filter cleared");
    co_await returnToPlace(std::move(place), status, dropResult);
}

void ViewerScreenState::dropFilterResult()
{
    m_filteredFile.reset();
    m_filterObjectIndex.reset();
    m_filterQuery.reset();
    m_filterKind.reset();
    m_filterOptions.reset();
    m_sourcePlace.reset();
    m_resultPlace.reset();
}

ViewPlace ViewerScreenState::currentPlace() const
{
    ViewPlace place{m_displayFile, m_window ? m_window->start : m_displayFile->bomLength, 0, m_windowStartLine,
                    m_statistics};
    if (const std::optional<ScrollMetrics> metrics = m_host->verticalScroll())
        place.scrolledLines = metrics->pixels / qMax(1.0, ViewerTypography::measure().lineHeight);
    return place;
}

QCoro::Task<void> ViewerScreenState::returnToPlace(ViewPlace place, QString status, std::function<void()> beforeInstall)
{
    QPointer self(this);
    const OpenedFilePtr shown = m_displayFile;
    Activities::Scope activity = setBusy(place.file == m_sourceFile ? QStringLiteral("Returning to source file\u2026")
                                                                    : QStringLiteral("Returning to filtered view\u2026"));
    const FileWindow window = co_await m_windowService.loadWindow(place.file, place.windowStart);
    if (isGone(self) || m_displayFile != shown)
        co_return;
    beforeInstall();
    const double scroll = place.scrolledLines * ViewerTypography::measure().lineHeight;
    installFile(place.file, window, status, activity, scroll, place.statistics,
                window.start == place.windowStart ? place.startLine : 0);
    m_host->focusText();
}

QCoro::Task<void> ViewerScreenState::showSourceOfResultLine(qsizetype lineIndex)
{
    return reported(sourceOfResultLineSteps(lineIndex), QStringLiteral("Could not show the source line: "),
                    QStringLiteral("ViewerScreenState::showSourceOfResultLine"));
}

QCoro::Task<void> ViewerScreenState::sourceOfResultLineSteps(qsizetype lineIndex)
{
    if (!isShowingFilterResult() || m_filterKind != FilterResultKind::lines || !m_window || isBusy())
        co_return;
    std::optional<qint64> sourceLine;
    qsizetype index = 0;
    forEachLine(m_window->text, [&](const TextLine &line) {
        if (index++ < lineIndex)
            return true;
        if (const std::optional<SourceLabel> label =
                parseSourceLabel(QStringView(m_window->text).sliced(line.start, line.length())))
            sourceLine = label->lineNumber;
        return false;
    });
    if (!sourceLine)
        co_return;

    QPointer self(this);
    // The result's count makes way; it is redone when the result comes back.
    m_statisticsSchedule.interrupt();
    m_activities.endCounting();
    m_resultPlace = currentPlace();
    const OpenedFilePtr source = m_sourceFile;
    // Named: g++ 12 destroys a temporary handed to a coroutine twice.
    const std::optional<FileStatistics> sourceStatistics =
        m_sourcePlace ? m_sourcePlace->statistics : std::nullopt;
    const QString status = QStringLiteral("Source line %1").arg(formatInteger(*sourceLine));
    co_await m_goToLine.showLine(source, sourceStatistics, *sourceLine, status);
    // Cancelled or failed, the result is still shown: nothing to go back to.
    if (!isGone(self) && m_displayFile != source)
        m_resultPlace.reset();
}

QCoro::Task<void> ViewerScreenState::showSourceOfResultObject(qsizetype characterIndex)
{
    return reported(sourceOfResultObjectSteps(characterIndex), QStringLiteral("Could not show the source line: "),
                    QStringLiteral("ViewerScreenState::showSourceOfResultObject"));
}

QCoro::Task<void> ViewerScreenState::sourceOfResultObjectSteps(qsizetype characterIndex)
{
    if (!isShowingFilterResult() || m_filterKind != FilterResultKind::jsonObjects || !m_window || isBusy())
        co_return;
    QPointer self(this);
    const OpenedFilePtr result = m_displayFile;
    const auto stillShown = [this, self, result, generation = m_contentGeneration] {
        return !isGone(self) && m_displayFile == result && m_contentGeneration == generation && !isBusy();
    };
    // Named: g++ 12 destroys a temporary handed to a coroutine twice.
    const FileWindow window = *m_window;
    const qint64 resultOffset = co_await m_windowService.byteOffsetOf(result, window, characterIndex);
    if (!stillShown())
        co_return;
    const std::shared_ptr<const TemporaryFile> objectIndex = m_filterObjectIndex;
    const std::optional<qint64> sourceOffset =
        co_await JsonNodeFilterService::sourceOffsetOfObject(objectIndex, resultOffset);
    if (!stillShown() || !sourceOffset)
        co_return;

    const OpenedFilePtr source = m_sourceFile;
    const std::optional<FileStatistics> sourceStatistics =
        m_sourcePlace ? m_sourcePlace->statistics : std::nullopt;
    // Before the source is counted, the view lands at the object's byte and
    // says so; the count then numbers its lines.
    qint64 sourceLine = 0;
    QString status;
    if (sourceStatistics) {
        sourceLine = co_await m_statisticsService.lineAtOffset(source, *sourceStatistics, *sourceOffset);
        if (!stillShown())
            co_return;
        status = QStringLiteral("Source line %1").arg(formatInteger(sourceLine));
    }
    // The result's count makes way; it is redone when the result comes back.
    m_statisticsSchedule.interrupt();
    m_activities.endCounting();
    m_resultPlace = currentPlace();
    co_await m_goToLine.showOffset(source, sourceStatistics, *sourceOffset, sourceLine, status);
    // Cancelled or failed, the result is still shown: nothing to go back to.
    if (!isGone(self) && m_displayFile != source)
        m_resultPlace.reset();
}

QCoro::Task<void> ViewerScreenState::backToFilteredView()
{
    return reported(backSteps(), QStringLiteral("Could not return to the filtered view: "),
                    QStringLiteral("ViewerScreenState::backToFilteredView"));
}

QCoro::Task<void> ViewerScreenState::backSteps()
{
    if (!canGoBackToFilteredView() || isBusy())
        co_return;
    m_statisticsSchedule.interrupt();
    const std::function<void()> keepSourceCount = [this] {
        // The source's count, made while it was shown, serves the next visit
        // and clearing the filter.
        if (m_statistics && m_sourcePlace)
            m_sourcePlace->statistics = m_statistics;
        m_resultPlace.reset();
        m_activities.endCounting();
    };
    const ViewPlace place = *m_resultPlace;
    const QString status = QStringLiteral("Back to filtered view");
    co_await returnToPlace(place, status, keepSourceCount);
}

QString ViewerScreenState::suggestedFilteredName(const QString &sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name + QStringLiteral("-filtered.txt");
    return name.left(dot) + QStringLiteral("-filtered") + name.mid(dot);
}

QCoro::Task<void> ViewerScreenState::saveFilteredAs()
{
    return reported(saveSteps(), QStringLiteral("Could not save filtered view: "),
                    QStringLiteral("ViewerScreenState::saveFilteredAs"));
}

QCoro::Task<void> ViewerScreenState::saveSteps()
{
    if (!m_filteredFile || !m_sourceFile)
        co_return;
    QPointer self(this);
    const std::optional<QString> destination = co_await m_host->chooseSaveFile(suggestedFilteredName(m_sourceFile->path));
    if (isGone(self) || !destination || !m_filteredFile || !m_sourceFile)
        co_return;
    // Neither the result being shown nor the user's own file may be overwritten.
    if (isSameFile(*destination, m_filteredFile->path()) || isSameFile(*destination, m_sourceFile->path)) {
        m_status = QStringLiteral("Choose a different destination filename");
        emit changed();
        co_return;
    }

    const bool wasAnalyzing = isAnalyzing();
    if (wasAnalyzing)
        m_statisticsSchedule.interrupt();
    setProgress(0.0);
    Activities::Scope activity = m_activities.begin(Activity::loading);
    m_activities.endCounting();
    m_status = QStringLiteral("Saving filtered view\u2026");
    emit changed();

    // The result is saved also while the source is shown from one of its lines.
    const OpenedFilePtr shown = m_resultPlace && !isShowingFilterResult() ? m_resultPlace->file : m_displayFile;
    const bool stripLabels = m_filterKind != FilterResultKind::jsonObjects;
    const auto onProgress = [self](double fraction) {
        if (!isGone(self))
            self->setProgress(fraction);
    };
    co_await m_exportService.exportFile(shown, onProgress, *destination, stripLabels);
    if (isGone(self))
        co_return;
    activity.end();
    m_status = QStringLiteral("Filtered view saved to ") + *destination;
    emit changed();
    setProgress(std::nullopt);
    if (wasAnalyzing && m_displayFile)
        m_statisticsSchedule.start(m_displayFile);
}

std::optional<std::pair<qsizetype, qsizetype>>
ViewerScreenState::shownHighlight(QStringView labelledText, std::optional<qsizetype> start, std::optional<qsizetype> length)
{
    if (!start || !length || *length <= 0 || *start < 0 || *start >= labelledText.size())
        return std::nullopt;
    qsizetype removed = 0;
    std::optional<std::pair<qsizetype, qsizetype>> shown;
    forEachLine(labelledText, [&](const TextLine &line) {
        const qsizetype label = sourceLabelLength(labelledText.sliced(line.start, line.length()));
        if (*start >= line.next()) {
            removed += label;
            return true;
        }
        if (*start >= line.start + label)
            shown = std::pair{*start - removed - label, *length};
        return false;
    });
    return shown;
}
