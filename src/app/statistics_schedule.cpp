#include "statistics_schedule.h"

#include "file_kind.h"
#include "file_statistics_service.h"
#include "viewer_screen_state.h"

#include <QPointer>
#include <QTimer>

StatisticsSchedule::StatisticsSchedule(ViewerScreenState &state, FileStatisticsService &service,
                                       std::chrono::milliseconds delay)
    : m_state(state), m_service(service), m_delay(delay)
{
}

void StatisticsSchedule::schedule(OpenedFilePtr file)
{
    QTimer::singleShot(m_delay, &m_state, [this, file] { check(file); });
}

void StatisticsSchedule::check(const OpenedFilePtr &file)
{
    if (m_state.isDisposed() || m_state.displayFile() != file)
        return;
    if (m_state.isBusy()) {
        schedule(file);
        return;
    }
    if (!m_state.isAnalyzing() && !m_state.statistics())
        start(file);
}

QCoro::Task<void> StatisticsSchedule::start(OpenedFilePtr file)
{
    return m_state.reported(count(file), QStringLiteral("File analysis failed: "),
                            QStringLiteral("ViewerScreenState::startStatistics"),
                            [this, file] { return m_state.displayFile() == file; });
}

void StatisticsSchedule::continueFrom(OpenedFilePtr file, FileStatistics counted)
{
    m_headFile = std::move(file);
    m_head = std::move(counted);
}

std::optional<FileStatistics> StatisticsSchedule::countedHead(const OpenedFilePtr &file) const
{
    if (!file || file != m_headFile)
        return std::nullopt;
    return m_head;
}

QCoro::Task<void> StatisticsSchedule::count(OpenedFilePtr file)
{
    m_service.cancel();
    if (m_state.isDisposed())
        co_return;
    ViewerScreenState &s = m_state;
    QPointer state(&s);
    s.setProgress(0.0);
    Activities::Scope counting = s.m_activities.beginCounting();
    s.m_status = isJson(file->path) ? QStringLiteral("Counting JSON objects in background\u2026")
                                    : QStringLiteral("Counting lines in background\u2026");
    emit s.changed();

    const auto onProgress = [state, file](double fraction) {
        if (!isGone(state) && state->displayFile() == file)
            state->setProgress(fraction);
    };
    const std::optional<FileStatistics> head = countedHead(file);
    auto counted = head ? m_service.extend(file, *head, onProgress) : m_service.analyze(file, onProgress);
    const std::optional<FileStatistics> statistics = co_await counted;
    if (isGone(state) || !statistics || s.m_displayFile != file)
        co_return;
    const qint64 startLine = co_await currentWindowStartLine(file, *statistics);
    if (isGone(state) || s.m_displayFile != file)
        co_return;

    s.m_statistics = statistics;
    s.m_windowStartLine = startLine;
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
        if (isGone(state) || !m_state.window() || m_state.window()->start == start)
            co_return line;
    }
    co_return 1;
}
