#pragma once

#include "models.h"
#include "shown_content.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <vector>

class CommandContext;
class FileStatisticsService;

// When the displayed file is counted: a while after it is shown, retried as
// long as a command runs, or at once on request. A count that completes brings
// the line number of the window on screen with it. A source that grows while
// it is counted (followed) is shown as new files of the same content; the
// count goes on to the one shown last.
class StatisticsSchedule
{
public:
    StatisticsSchedule(CommandContext &context, std::chrono::milliseconds delay);

    // Counts the displayed file a while from now, unless other content is
    // shown by then.
    void schedule(OpenedFilePtr file);
    // Listens to the content shown: a document shown without its count is
    // counted once it settled. Its other windows and its growth come with
    // what is known of its lines.
    void scheduleNew(const NewContent &content);
    // Counts the file, or only its bytes after what previous counted of it.
    QCoro::Task<void> start(OpenedFilePtr file, FileStatistics previous = {});
    // The next count of file continues from the statistics of its first bytes
    // that a scan to a line or an interrupted count counted, rather than from
    // its start. Kept for the files still shown or to come back to.
    void continueFrom(OpenedFilePtr file, FileStatistics counted);
    std::optional<FileStatistics> countedHead(const OpenedFilePtr &file) const;
    // Stops the count for a command that needs the disk or shows another file
    // (a filter run, an export), keeping what it counted for the next count.
    void interrupt();

private:
    void check(qint64 generation);
    QCoro::Task<void> count(OpenedFilePtr file, FileStatistics previous);
    QCoro::Task<qint64> currentWindowStartLine(OpenedFilePtr file, FileStatistics statistics);

    CommandContext &m_context;
    FileStatisticsService &m_service;
    std::chrono::milliseconds m_delay;
    struct CountedHead
    {
        OpenedFilePtr file;
        FileStatistics counted;
    };
    std::vector<CountedHead> m_heads;
};
