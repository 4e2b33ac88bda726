/*
 * Decides when the displayed file is counted in the background and publishes the result into the
 * screen state. A timer leads through check() to start(), which runs count() under the state's
 * failure reporting, while interrupt() and continueFrom() keep partial counts from which a later
 * count resumes. The content generation, read before a wait and compared after it, ties the work
 * to the content it began for. The coroutines wait on the service, so the state may have changed
 * or gone when they resume.
 */
#include "statistics_schedule.h"

#include "file_kind.h"
#include "file_statistics_service.h"
#include "viewer_screen_state.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

StatisticsSchedule::StatisticsSchedule(ViewerScreenState &state, FileStatisticsService &service,
                                       std::chrono::milliseconds delay)
    : m_state(state), m_service(service), m_delay(delay)
{
}

void StatisticsSchedule::schedule(OpenedFilePtr file)
{
    if (m_state.displayFile() != file)
        return;
    // Only the generation is captured, not the file: check() takes whichever file is displayed
    // once the delay is over. With &m_state as the timer's context, Qt drops the call if the state
    // is destroyed first.
    const qint64 generation = m_state.contentGeneration();
    QTimer::singleShot(m_delay, &m_state, [this, generation] { check(generation); });
}

void StatisticsSchedule::check(qint64 generation)
{
    if (m_state.isDisposed() || m_state.contentGeneration() != generation || !m_state.displayFile())
        return;
    // The retry carries the same generation, so new content ends this chain of timers at the test
    // above.
    if (m_state.isBusy()) {
        QTimer::singleShot(m_delay, &m_state, [this, generation] { check(generation); });
        return;
    }
    if (!m_state.isAnalyzing() && !m_state.statistics())
        start(m_state.displayFile());
}

QCoro::Task<void> StatisticsSchedule::start(OpenedFilePtr file, FileStatistics previous)
{
    // Read before count() is called, because a QCoro task runs at once up to its first suspension.
    const qint64 generation = m_state.contentGeneration();
    return m_state.reported(count(file, std::move(previous)), QStringLiteral("File analysis failed: "),
                            QStringLiteral("ViewerScreenState::startStatistics"),
                            [this, generation] { return m_state.contentGeneration() == generation; });
}

void StatisticsSchedule::continueFrom(OpenedFilePtr file, FileStatistics counted)
{
    // A filter result, or a source opened since, no longer counts.
    std::erase_if(m_heads, [this](const CountedHead &head) {
        return head.file != m_state.sourceFile() && head.file != m_state.displayFile();
    });
    const auto known = std::find_if(m_heads.begin(), m_heads.end(),
                                    [&file](const CountedHead &head) { return head.file == file; });
    // A shorter count of a known file is dropped: with 5000 bytes kept, one that reached 3000
    // changes nothing and one that reached 8000 replaces it.
    if (known == m_heads.end())
        m_heads.push_back(CountedHead{std::move(file), std::move(counted)});
    else if (counted.countedTo >= known->counted.countedTo)
        known->counted = std::move(counted);
}

std::optional<FileStatistics> StatisticsSchedule::countedHead(const OpenedFilePtr &file) const
{
    for (const CountedHead &head : m_heads) {
        // A null file matches no entry.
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
    if (m_state.isDisposed())
        co_return;
    ViewerScreenState &s = m_state;
    QPointer state(&s);
    // Statistics passed by the caller win; the kept head is used only when they hold no
    // checkpoints.
    if (previous.checkpoints.isEmpty()) {
        if (const std::optional<FileStatistics> head = countedHead(file))
            previous = *head;
    }
    // A count that goes on shows from where it went on.
    s.setProgress(double(previous.countedTo) / double(qMax<qint64>(file->length, 1)));
    Activities::Scope counting = s.m_activities.beginCounting();
    s.m_status = isJson(file->path) ? QStringLiteral("Counting JSON objects in background\u2026")
                                    : QStringLiteral("Counting lines in background\u2026");
    emit s.changed();

    const qint64 generation = s.m_contentGeneration;
    // isGone() must come first, since a destroyed state cannot be asked for its generation. That
    // is also why the QPointer is captured and not the reference.
    const auto isCurrent = [state, generation] { return !isGone(state) && state->contentGeneration() == generation; };
    const auto onProgress = [isCurrent, state](double fraction) {
        if (isCurrent())
            state->setProgress(fraction);
    };
    std::optional<FileStatistics> statistics = co_await m_service.extend(file, std::move(previous), onProgress);
    // A followed file may have grown during the wait without a new generation. Each round extends
    // the finished statistics to the file now displayed, until that file is the one counted.
    while (statistics && isCurrent() && s.m_displayFile != file) {
        file = s.m_displayFile;
        statistics = co_await m_service.extend(file, *statistics);
    }
    if (!statistics || !isCurrent())
        co_return;
    // Looked up before anything is published, so the count and the window's line number appear
    // together.
    const qint64 startLine = co_await currentWindowStartLine(file, *statistics);
    if (!isCurrent() || s.m_displayFile != file)
        co_return;

    s.m_statistics = statistics;
    s.m_windowStartLine = startLine;
    // Ended by hand so that the activity is over before changed() is emitted, not only when the
    // coroutine returns.
    counting.end();
    s.m_status = s.isShowingFilterResult() ? QStringLiteral("Filtered view analysis complete")
                 : isJson(file->path) ? QStringLiteral("JSON object count complete")
                                      : QStringLiteral("Line count complete");
    emit s.changed();
    s.setProgress(std::nullopt);
}

// The window may change while its line is looked up (a page load that found no
// statistics yet); the number must belong to the window on screen, so the
// lookup is repeated for the new one.
QCoro::Task<qint64> StatisticsSchedule::currentWindowStartLine(OpenedFilePtr file, FileStatistics statistics)
{
    QPointer state(&m_state);
    while (m_state.window()) {
        const qint64 start = m_state.window()->start;
        const qint64 line = co_await m_service.lineAtOffset(file, statistics, start);
        // A destroyed state must not be asked for its window, so isGone() is tested first; count()
        // then discards the line. If the window moved from offset 1000 to 5000 meanwhile, the loop
        // goes round and looks up 5000.
        if (isGone(state) || !m_state.window() || m_state.window()->start == start)
            co_return line;
    }
    co_return 1;
}
