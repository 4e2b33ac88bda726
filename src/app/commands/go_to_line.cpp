/*
 * Turns typed input into a place in the displayed file, loads a window of text centred on it and
 * shows it with the target line marked. A line number is first resolved to the byte offset where
 * it starts; other targets give an offset directly, and both paths end in showOffset, which also
 * works out the number of the window's first line. A line number of 0 means unknown. The screen
 * may move on during an await, so a token or running command is checked before its result is used.
 */
#include "go_to_line.h"

#include "file_statistics_service.h"
#include "file_window_service.h"
#include "command_context.h"
#include "screen_host.h"
#include "statistics_schedule.h"
#include "status_bar_content.h"
#include "text_lines.h"

GoToLine::GoToLine(CommandContext &context, StatisticsSchedule &schedule) : m_context(context), m_schedule(schedule) {}

qsizetype GoToLine::windowLineOf(QStringView text, qsizetype index)
{
    return lineBreakCount(text.left(std::clamp<qsizetype>(index, 0, text.size())));
}

QCoro::Task<void> GoToLine::run(QString input)
{
    auto steps = runSteps(std::move(input));
    const CommandToken token = m_context.watch(Stale::onShownFile);
    // A failure matters only while the file it belongs to is still shown.
    return m_context.run(std::move(steps), QStringLiteral("Could not go to line: "),
                         QStringLiteral("ViewerScreenState::goToLine"), [token] { return token.isCurrent(); });
}

QCoro::Task<void> GoToLine::runSteps(QString input)
{
    const ShownContent &content = m_context.content();
    const OpenedFilePtr file = content.displayFile();
    if (!file || !content.window()) {
        m_context.say(QStringLiteral("Open a file before going to a line"));
        co_return;
    }
    // As a window load: dropped while another command runs, never queued.
    if (m_context.isBusy())
        co_return;
    const GoToInput parsed = parseGoToInput(input);
    if (!parsed.target) {
        m_context.say(parsed.refusal);
        co_return;
    }
    // Every argument is named: g++ 12 destroys a temporary handed to a
    // coroutine twice. An empty status is made from where the view lands.
    const std::optional<FileStatistics> statistics = content.statistics();
    const QString status;
    if (parsed.target->kind == GoToTarget::Kind::lineNumber) {
        co_await showLine(file, statistics, parsed.target->number, status);
        co_return;
    }
    const qint64 offset = goToByteOffset(*parsed.target, file->bomLength, file->length);
    // The 0 leaves the line number to be derived in showOffset.
    co_await showOffset(file, statistics, offset, 0, status);
}

QCoro::Task<void> GoToLine::showLine(OpenedFilePtr file, std::optional<FileStatistics> statistics, qint64 lineNumber,
                                      QString status)
{
    // Checks only that the screen still exists, since lineStart already answers nothing when its
    // result is stale.
    const CommandToken token = m_context.watch(Stale::whenGone);
    const std::optional<qint64> start = co_await lineStart(file, statistics, lineNumber);
    if (token.isGone() || !start)
        co_return;
    // A line past the end is the last one; a scan counted up to it.
    const std::optional<FileStatistics> known = statistics ? statistics : m_schedule.countedHead(file);
    const qint64 line = known ? qMin(lineNumber, qMax<qint64>(known->lineCount, 1)) : lineNumber;
    co_await showOffset(file, statistics, *start, line, status);
}

QCoro::Task<std::optional<qint64>> GoToLine::lineStart(OpenedFilePtr file, std::optional<FileStatistics> statistics,
                                                       qint64 lineNumber)
{
    FileStatisticsService &service = m_context.services().statistics;
    if (statistics) {
        const CommandToken token = m_context.watch(Stale::onShownFile);
        const qint64 start = co_await service.lineStart(file, *statistics, lineNumber);
        if (!token.isCurrent())
            co_return std::nullopt;
        co_return start;
    }

    // The user waits for this scan: the count in the background makes way for
    // it and continues from what it counted.
    m_schedule.interrupt();
    m_context.endCounting();
    // Comes before begin, because the command started below goes stale with the next operation.
    m_context.newOperation();
    RunningCommand command =
        m_context.begin(Activity::scanningToLine, QStringLiteral("Finding line %1\u2026").arg(formatInteger(lineNumber)),
                        Stale::onOperation | Stale::onShownFile, 0.0);
    const std::optional<LineScan> scan =
        co_await service.scanToLine(file, lineNumber, command.progressReporter());
    if (!command.isCurrent() || !scan)
        co_return std::nullopt;
    // The lines counted on the way are handed over, so the background count need not start again
    // from the top.
    m_schedule.continueFrom(file, scan->counted);
    command.end();
    co_return scan->lineStart;
}

QCoro::Task<void> GoToLine::showOffset(OpenedFilePtr file, std::optional<FileStatistics> statistics, qint64 offset,
                                       qint64 lineNumber, QString status)
{
    const ShownContent &content = m_context.content();
    CommandServices &services = m_context.services();
    RunningCommand command =
        m_context.begin(Activity::loading, QStringLiteral("Loading text window\u2026"), Stale::onShownFile);
    const FileWindow window = co_await services.windows.loadWindow(file, offset, WindowAnchor::center);
    if (!command.isCurrent())
        co_return;
    // Damaged bytes shown as U+FFFD are counted as the bytes they replaced.
    const qsizetype index = co_await services.windows.characterIndexOf(file, window, offset);
    if (!command.isCurrent())
        co_return;
    // Line feeds number the file's lines; the marked line below is counted with windowLineOf
    // instead, as the text surface counts.
    const qint64 lineFeedsBefore = window.text.left(index).count(QLatin1Char('\n'));
    qint64 startLine = 0;
    if (lineNumber > 0) {
        startLine = lineNumber - lineFeedsBefore;
    } else if (statistics) {
        startLine = co_await services.statistics.lineAtOffset(file, *statistics, window.start);
        if (!command.isCurrent())
            co_return;
        // The same sum the other way round: 460 and 40 give 500, and an unknown start stays 0.
        lineNumber = startLine > 0 ? startLine + lineFeedsBefore : 0;
    } else if (window.isStart) {
        // Only the first line is known here; lineNumber stays 0, so a status made below names the
        // byte.
        startLine = window.text.isEmpty() ? 0 : 1;
    }
    if (status.isEmpty()) {
        status = lineNumber > 0 ? QStringLiteral("At line %1").arg(formatInteger(lineNumber))
                                : QStringLiteral("At byte %1").arg(formatInteger(offset));
    }

    const qsizetype marked = windowLineOf(window.text, index);
    // The same opened file only gets a new window; another one, such as the source of a filter
    // result, replaces the document and brings its own statistics.
    if (file == content.displayFile()) {
        command.show({.window = window, .status = status, .startLine = startLine, .markedLine = marked});
        if (!statistics)
            m_schedule.schedule(file);
    } else {
        command.show({.change = NewContent::Change::document,
                      .document = ShownDocument::source(file),
                      .window = window,
                      .status = status,
                      .startLine = startLine,
                      .statistics = statistics,
                      .markedLine = marked});
    }
    m_context.host().focusText();
}
