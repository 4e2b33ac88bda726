#pragma once

#include "file_change_monitor.h"
#include "following.h"
#include "models.h"

#include <QElapsedTimer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class CommandContext;
class FilterSession;
class OpenCommand;
class StatisticsSchedule;
class ViewerScroll;

// The source file as it changes on disk: the watch on its path, the notice of a
// change the screen has not taken yet, Reload, and following the file's end.
//
// Following keeps the last window of the source on screen and takes each
// append as it comes: the file is reopened, the end window loaded and the
// statistics extended from their last checkpoint, so nothing grows with the
// number of appends. A file replaced or truncated at the path is followed
// anew; a deleted one stays on screen until a file appears at the path again.
class LiveSource
{
public:
    LiveSource(CommandContext &context, OpenCommand &open, FilterSession &filter, StatisticsSchedule &statistics,
               ViewerScroll &scroll);
    ~LiveSource();

    // A source newly shown from its opening: watched from what it was then,
    // with no notice and following off.
    void watch(OpenedFilePtr source);
    void stop();

    Following following() const { return m_following; }
    // The change since the source was shown, summed up, while following is off.
    std::optional<FileChangeKind> pendingChange() const { return m_pending; }
    static QString noticeText(FileChangeKind kind);

    QCoro::Task<void> reload();
    QCoro::Task<void> setFollowing(bool on);
    // The user looked away from the end (scrolled up, searched, moved the
    // slider); the end comes back with resume.
    void pause();
    void resume();

private:
    void takeChange(const FileChange &change);
    QCoro::Task<void> reloadSteps();
    QCoro::Task<void> followSteps();
    QCoro::Task<void> catchUp();
    QCoro::Task<void> catchUpSteps();
    // One step of following: whatever the path holds now, shown from its end.
    QCoro::Task<void> catchUpOnce();
    void waitForNewFile();

    CommandContext &m_context;
    OpenCommand &m_open;
    FilterSession &m_filter;
    StatisticsSchedule &m_statistics;
    ViewerScroll &m_scroll;
    std::unique_ptr<FileChangeMonitor> m_monitor;
    std::optional<FileChangeKind> m_pending;
    Following m_following = Following::off;
    bool m_catchingUp = false;
    bool m_catchUpAgain = false;
    QElapsedTimer m_lastStep;
};

// Whether file shows the same bytes as before it grew to its new length: the
// same file, no shorter, read the same way. Whether the old bytes are in place
// is the change monitor's to tell.
bool grewFrom(const OpenedFile &before, const OpenedFile &file);
