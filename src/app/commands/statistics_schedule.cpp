/*
 * Counts the displayed file in the background, some time after it is shown. A delayed check starts
 * the count once the screen is not busy; the count takes up what was already counted of the file,
 * follows the displayed file if it is replaced meanwhile, and then sets the statistics with the
 * line of the window on screen. Counts cut short are kept by file in m_heads for a later one to
 * resume. The content generation ties timers and counts to the content they were meant for.
 */
#include "statistics_schedule.h"

#include "file_kind.h"
#include "file_statistics_service.h"
#include "command_context.h"

#include <QTimer>

#include <algorithm>

StatisticsSchedule::StatisticsSchedule(CommandContext &context, std::chrono::milliseconds delay)
    : m_context(context), m_service(context.services().statistics), m_delay(delay)
{
}

void StatisticsSchedule::schedule(OpenedFilePtr file)
{
    if (m_context.content().displayFile() != file)
        return;
    const qint64 generation = m_context.content().contentGeneration();
    // The timer carries the generation rather than the file, so check counts the file displayed
    // when it fires. With lifetime() as its context object, the call is dropped once that object
    // is destroyed.
    QTimer::singleShot(m_delay, m_context.lifetime(), [this, generation] { check(generation); });
}

void StatisticsSchedule::scheduleNew(const NewContent &content)
{
    if (content.change == NewContent::Change::document && !m_context.content().statistics())
        schedule(m_context.content().displayFile());
}

void StatisticsSchedule::check(qint64 generation)
{
    const ShownContent &content = m_context.content();
    if (m_context.isDisposed() || content.contentGeneration() != generation || !content.displayFile())
        return;
    // A busy screen puts the check off by another delay, again and again, until it is idle or the
    // generation has moved on.
    if (m_context.isBusy()) {
        QTimer::singleShot(m_delay, m_context.lifetime(), [this, generation] { check(generation); });
        return;
    }
    // The returned task may be dropped: a QCoro task starts at once and runs on without its
    // handle.
    if (!m_context.isCounting() && !content.statistics())
        start(content.displayFile());
}

QCoro::Task<void> StatisticsSchedule::start(OpenedFilePtr file, FileStatistics previous)
{
    const CommandToken token = m_context.watch(Stale::onGeneration);
    return m_context.run(count(file, std::move(previous)), QStringLiteral("File analysis failed: "),
                         QStringLiteral("ViewerScreenState::startStatistics"), [token] { return token.isCurrent(); });
}

void StatisticsSchedule::continueFrom(OpenedFilePtr file, FileStatistics counted)
{
    // A filter result, or a source opened since, no longer counts.
    const ShownContent &content = m_context.content();
    // Pruned before the new head is added, so a head for a file no longer shown lasts until the
    // next call at most.
    std::erase_if(m_heads, [&content](const CountedHead &head) {
        return head.file != content.sourceFile() && head.file != content.displayFile();
    });
    const auto known = std::find_if(m_heads.begin(), m_heads.end(),
                                    [&file](const CountedHead &head) { return head.file == file; });
    if (known == m_heads.end())
        m_heads.push_back(CountedHead{std::move(file), std::move(counted)});
    else if (counted.countedTo >= known->counted.countedTo)
        known->counted = std::move(counted);
}

std::optional<FileStatistics> StatisticsSchedule::countedHead(const OpenedFilePtr &file) const
{
    for (const CountedHead &head : m_heads) {
        if (file && head.file == file)
            return head.counted;
    }
    return std::nullopt;
}

void StatisticsSchedule::interrupt()
{
    if (std::optional<InterruptedCount> interrupted = m_service.interrupt())
        continueFrom(std::move(interrupted->file), std::move(interrupted->counted));
}

QCoro::Task<void> StatisticsSchedule::count(OpenedFilePtr file, FileStatistics previous)
{
    m_service.cancel();
    if (m_context.isDisposed())
        co_return;
    // Previous statistics without checkpoints hold nothing to resume from, so a kept head of this
    // file takes their place.
    if (previous.checkpoints.isEmpty()) {
        if (const std::optional<FileStatistics> head = countedHead(file))
            previous = *head;
    }
    // A count that goes on shows from where it went on.
    RunningCommand counting = m_context.beginCounting(
        isJson(file->path) ? QStringLiteral("Counting JSON objects in background\u2026")
                           : QStringLiteral("Counting lines in background\u2026"),
        double(previous.countedTo) / double(qMax<qint64>(file->length, 1)), Stale::onGeneration);

    ShownContent &content = m_context.content();
    const std::function<void(double)> onProgress = counting.progressReporter();
    std::optional<FileStatistics> statistics = co_await m_service.extend(file, std::move(previous), onProgress);
    // The displayed file can be replaced within one generation; the count then goes on in the new
    // file from the statistics so far, until both agree.
    while (statistics && counting.isCurrent() && content.displayFile() != file) {
        file = content.displayFile();
        statistics = co_await m_service.extend(file, *statistics);
    }
    if (!statistics || !counting.isCurrent())
        co_return;
    const qint64 startLine = co_await currentWindowStartLine(file, *statistics);
    // The line lookup waits too, so the file is compared once more before its figures are set.
    if (!counting.isCurrent() || content.displayFile() != file)
        co_return;

    content.setCounted(*statistics, startLine);
    counting.finish(content.isShowingResult() ? QStringLiteral("Filtered view analysis complete")
                    : isJson(file->path)      ? QStringLiteral("JSON object count complete")
                                              : QStringLiteral("Line count complete"));
}

// The window may change while its line is looked up (a page load that found no
// statistics yet); the number must belong to the window on screen, so the
// lookup is repeated for the new one.
QCoro::Task<qint64> StatisticsSchedule::currentWindowStartLine(OpenedFilePtr file, FileStatistics statistics)
{
    const CommandToken token = m_context.watch(Stale::whenGone);
    const ShownContent &content = m_context.content();
    while (content.window()) {
        const qint64 start = content.window()->start;
        const qint64 line = co_await m_service.lineAtOffset(file, statistics, start);
        // If the window moves from byte 0 to 8192 during the lookup, the loop asks again for 8192.
        // isGone is tested first, so that content is not read after the screen has gone.
        if (token.isGone() || !content.window() || content.window()->start == start)
            co_return line;
    }
    co_return 1;
}
