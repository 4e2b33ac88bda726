/*
 * Takes the view to a line number, byte offset or percentage the user typed. The input is checked
 * and parsed first; a line number is turned into the offset of its first byte, and every kind then
 * ends in the same step, which loads a window around the offset and installs it with its line
 * marked. File work suspends these coroutines, so a result is used only after a check that the
 * screen state still exists and shows the same file; otherwise the step ends quietly.
 */
#include "go_to_line.h"

#include "file_statistics_service.h"
#include "file_window_service.h"
#include "screen_host.h"
#include "status_bar_content.h"
#include "text_lines.h"
#include "viewer_screen_state.h"

#include <QPointer>

GoToLine::GoToLine(ViewerScreenState &state, FileStatisticsService &statistics, const FileWindowService &windows)
    : m_state(state), m_statistics(statistics), m_windows(windows)
{
}

// Counts the breaks before the character, so lines are numbered from 0: index 2 of "a\nb" gives 1.
// An index outside the text is clamped to it.
qsizetype GoToLine::windowLineOf(QStringView text, qsizetype index)
{
    return lineBreakCount(text.left(std::clamp<qsizetype>(index, 0, text.size())));
}

// A QCoro task starts at once, so the steps have run to their first wait before the file is
// remembered here; the last argument tells whether that file is still shown.
QCoro::Task<void> GoToLine::run(QString input)
{
    auto steps = runSteps(std::move(input));
    const OpenedFilePtr file = m_state.displayFile();
    return m_state.reported(std::move(steps), QStringLiteral("Could not go to line: "),
                            QStringLiteral("ViewerScreenState::goToLine"),
                            [this, file] { return m_state.displayFile() == file; });
}

QCoro::Task<void> GoToLine::runSteps(QString input)
{
    ViewerScreenState &s = m_state;
    const OpenedFilePtr file = s.m_displayFile;
    if (!file || !s.m_window) {
        s.m_status = QStringLiteral("Open a file before going to a line");
        emit s.changed();
        co_return;
    }
    // As a window load: dropped while another command runs, never queued.
    if (s.isBusy())
        co_return;
    const GoToInput parsed = parseGoToInput(input);
    if (!parsed.target) {
        s.m_status = parsed.refusal;
        emit s.changed();
        co_return;
    }
    // Every argument is named: g++ 12 destroys a temporary handed to a
    // coroutine twice. An empty status is made from where the view lands.
    const std::optional<FileStatistics> statistics = s.m_statistics;
    const QString status;
    if (parsed.target->kind == GoToTarget::Kind::lineNumber) {
        co_await showLine(file, statistics, parsed.target->number, status);
        co_return;
    }
    // The 0 passed on as the line number means that it is not known.
    const qint64 offset = goToByteOffset(*parsed.target, file->bomLength, file->length);
    co_await showOffset(file, statistics, offset, 0, status);
}

QCoro::Task<void> GoToLine::showLine(OpenedFilePtr file, std::optional<FileStatistics> statistics, qint64 lineNumber,
                                      QString status)
{
    QPointer state(&m_state);
    const std::optional<qint64> start = co_await lineStart(file, statistics, lineNumber);
    if (isGone(state) || !start)
        co_return;
    // A line past the end is the last one; a scan counted up to it.
    const std::optional<FileStatistics> known = statistics ? statistics : m_state.m_statisticsSchedule.countedHead(file);
    const qint64 line = known ? qMin(lineNumber, qMax<qint64>(known->lineCount, 1)) : lineNumber;
    co_await showOffset(file, statistics, *start, line, status);
}

// Looks the line up in finished statistics, or scans the file when there are none. Null means that
// the scan gave nothing or its result no longer applies, and showLine then leaves the view alone.
QCoro::Task<std::optional<qint64>> GoToLine::lineStart(OpenedFilePtr file, std::optional<FileStatistics> statistics,
                                                       qint64 lineNumber)
{
    ViewerScreenState &s = m_state;
    QPointer state(&s);
    const OpenedFilePtr shown = s.m_displayFile;
    if (statistics) {
        const qint64 start = co_await m_statistics.lineStart(file, *statistics, lineNumber);
        if (isGone(state) || s.m_displayFile != shown)
            co_return std::nullopt;
        co_return start;
    }

    // The user waits for this scan: the count in the background makes way for
    // it and continues from what it counted.
    s.m_statisticsSchedule.interrupt();
    s.m_activities.endCounting();
    // Once a later operation raises this number, isCurrent is false and late progress or results
    // of this scan are dropped.
    const qint64 operation = ++s.m_operationId;
    s.setProgress(0.0);
    Activities::Scope activity = s.m_activities.begin(Activity::scanningToLine);
    s.m_status = QStringLiteral("Finding line %1\u2026").arg(formatInteger(lineNumber));
    emit s.changed();
    const auto isCurrent = [state, operation, shown] {
        return !isGone(state) && state->operationId() == operation && state->displayFile() == shown;
    };
    const auto onProgress = [state, isCurrent](double fraction) {
        if (isCurrent())
            state->setProgress(fraction);
    };
    const std::optional<LineScan> scan = co_await m_statistics.scanToLine(file, lineNumber, onProgress);
    if (!isCurrent() || !scan)
        co_return std::nullopt;
    // This is also where showLine finds the count, through countedHead, that limits the line
    // number.
    s.m_statisticsSchedule.continueFrom(file, scan->counted);
    activity.end();
    co_return scan->lineStart;
}

// The file need not be the one on screen: the checks after each wait compare with the file shown
// at the start, and the end installs either a new window or the whole file.
QCoro::Task<void> GoToLine::showOffset(OpenedFilePtr file, std::optional<FileStatistics> statistics, qint64 offset,
                                       qint64 lineNumber, QString status)
{
    ViewerScreenState &s = m_state;
    QPointer state(&s);
    const OpenedFilePtr shown = s.m_displayFile;
    Activities::Scope activity = s.setBusy(QStringLiteral("Loading text window\u2026"));
    const FileWindow window = co_await m_windows.loadWindow(file, offset, WindowAnchor::center);
    if (isGone(state) || s.m_displayFile != shown)
        co_return;
    // Damaged bytes shown as U+FFFD are counted as the bytes they replaced.
    const qsizetype index = co_await m_windows.characterIndexOf(file, window, offset);
    if (isGone(state) || s.m_displayFile != shown)
        co_return;
    const qint64 lineFeedsBefore = window.text.left(index).count(QLatin1Char('\n'));
    qint64 startLine = 0;
    if (lineNumber > 0) {
        startLine = lineNumber - lineFeedsBefore;
    } else if (statistics) {
        startLine = co_await m_statistics.lineAtOffset(file, *statistics, window.start);
        if (isGone(state) || s.m_displayFile != shown)
            co_return;
        // A start line of 0 means unknown; nothing is added to it, and the status then names the
        // byte.
        lineNumber = startLine > 0 ? startLine + lineFeedsBefore : 0;
    } else if (window.isStart) {
        startLine = window.text.isEmpty() ? 0 : 1;
    }
    if (status.isEmpty()) {
        status = lineNumber > 0 ? QStringLiteral("At line %1").arg(formatInteger(lineNumber))
                                : QStringLiteral("At byte %1").arg(formatInteger(offset));
    }

    const qsizetype marked = windowLineOf(window.text, index);
    if (file == s.m_displayFile) {
        s.installWindow(window, startLine, status, activity, false, std::nullopt, std::nullopt, marked);
        // A scan in lineStart interrupted the background count, so it is scheduled again.
        if (!statistics)
            s.m_statisticsSchedule.schedule(file);
    } else {
        s.installFile(file, window, status, activity, std::nullopt, statistics, startLine, marked);
    }
    s.m_host->focusText();
}
