#pragma once

#include "models.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

class FileStatisticsService;
class ViewerScreenState;

// When the displayed file is counted: a while after it is shown, retried as
// long as a command runs, or at once on request. A count that completes brings
// the line number of the window on screen with it. A source that grows while
// it is counted (followed) is shown as new files of the same content; the
// count goes on to the one shown last.
class StatisticsSchedule
{
public:
    StatisticsSchedule(ViewerScreenState &state, FileStatisticsService &service, std::chrono::milliseconds delay);

    void schedule(OpenedFilePtr file);
    // Counts the file, or only its bytes after what previous counted of it.
    QCoro::Task<void> start(OpenedFilePtr file, FileStatistics previous = {});
    // The next count of file continues from the statistics of its first bytes
    // that a scan to a line counted, rather than from its start.
    void continueFrom(OpenedFilePtr file, FileStatistics counted);
    std::optional<FileStatistics> countedHead(const OpenedFilePtr &file) const;

private:
    void check(qint64 generation);
    QCoro::Task<void> count(OpenedFilePtr file, FileStatistics previous);
    QCoro::Task<qint64> currentWindowStartLine(OpenedFilePtr file, FileStatistics statistics);

    ViewerScreenState &m_state;
    FileStatisticsService &m_service;
    std::chrono::milliseconds m_delay;
    OpenedFilePtr m_headFile;
    FileStatistics m_head;
};
