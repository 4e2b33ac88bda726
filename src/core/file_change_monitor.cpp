#include "file_change_monitor.h"

#include "errors.h"
#include "file_stamp.h"
#include "random_access_file.h"

#include <QFileInfo>
#include <QtConcurrent>

namespace {

// A writer appending in small pieces sends an event for each; they are taken
// together and looked at once.
constexpr std::chrono::milliseconds settleTime(20);

} // namespace

FileChangeMonitor::FileChangeMonitor(OpenedFilePtr file, std::chrono::milliseconds pollInterval, QObject *parent)
    : QObject(parent), m_path(file->path), m_folder(QFileInfo(file->path).absolutePath()), m_stamp(file->stamp),
      m_tail(file->tail), m_head(file->head), m_watcher(this)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleTime);
    connect(&m_settle, &QTimer::timeout, this, &FileChangeMonitor::checkNow);
    connect(&m_poll, &QTimer::timeout, this, &FileChangeMonitor::checkNow);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FileChangeMonitor::scheduleCheck);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FileChangeMonitor::scheduleCheck);
    watch(statFile(m_path));
    m_poll.start(pollInterval);
    // The file may have changed between its opening and this watch.
    scheduleCheck();
}

void FileChangeMonitor::scheduleCheck()
{
    if (!m_settle.isActive())
        m_settle.start();
}

// The file's own watch while it exists; the folder's only while it is missing,
// to see a new file appear at the path. A busy folder (a /tmp where compilers
// write) would otherwise wake the viewer all the time. A watch on a file that
// is no longer the one at the path (renamed away, or unlinked while someone
// still holds it open) is moved to the file now there.
void FileChangeMonitor::watch(const std::optional<FileStamp> &now)
{
    const bool watchingFile = m_watcher.files().contains(m_path);
    const bool watchingFolder = m_watcher.directories().contains(m_folder);
    if (!now) {
        if (watchingFile)
            m_watcher.removePath(m_path);
        m_watchedFile.reset();
        if (!watchingFolder) {
            m_watcher.addPath(m_folder);
            // A file that appeared before the folder's watch began sends no event.
            if (statFile(m_path))
                scheduleCheck();
        }
        return;
    }
    if (watchingFolder)
        m_watcher.removePath(m_folder);
    if (watchingFile && m_watchedFile && m_watchedFile->isSameFile(*now))
        return;
    if (watchingFile)
        m_watcher.removePath(m_path);
    m_watcher.addPath(m_path);
    m_watchedFile = now;
}

void FileChangeMonitor::checkNow()
{
    if (m_sampling) {
        m_checkAgain = true;
        return;
    }
    const std::optional<FileStamp> now = statFile(m_path);
    watch(now);
    if (!m_stamp) {
        if (now)
            sampleThenReport(*now, FileChangeKind::replaced);
        return;
    }
    if (!now) {
        report(FileChangeKind::deleted, std::nullopt, {});
        return;
    }
    if (!now->isSameFile(*m_stamp)) {
        sampleThenReport(*now, FileChangeKind::replaced);
        return;
    }
    if (*now == *m_stamp)
        return;
    if (now->size < m_stamp->size) {
        sampleThenReport(*now, FileChangeKind::shrunk);
        return;
    }
    // Longer, or only a new time: whether the old bytes are still there decides.
    sampleThenReport(*now, std::nullopt);
}

// kind is what the stat already told, or nothing when the old tail decides.
void FileChangeMonitor::sampleThenReport(FileStamp now, std::optional<FileChangeKind> kind)
{
    m_sampling = true;
    const qint64 oldEnd = m_stamp ? m_stamp->size : 0;
    QtConcurrent::run(&FileChangeMonitor::readSamples, m_path, oldEnd, qint64(m_tail.size()), now.size)
        .then(this, [this, now, kind](const std::optional<Samples> &samples) { finishSampling(now, kind, samples); });
}

void FileChangeMonitor::finishSampling(const FileStamp &now, std::optional<FileChangeKind> kind,
                                       const std::optional<Samples> &samples)
{
    m_sampling = false;
    // The file went away, shrank again or cannot be read: looking again at
    // once could spin, so the next event or poll sees how it is then.
    if (!samples) {
        m_checkAgain = false;
        return;
    }
    // A rewrite in place at the same size shows only in the bytes: at the old
    // end, or at the start where most rewrites begin.
    if (!kind && (samples->atOldEnd != m_tail || !samples->head.startsWith(m_head)))
        kind = FileChangeKind::rewritten;
    else if (!kind && now.size > m_stamp->size)
        kind = FileChangeKind::grown;
    if (kind) {
        report(*kind, now, *samples);
    } else {
        // Touched, not changed: the content is what it was.
        m_stamp = now;
    }
    if (std::exchange(m_checkAgain, false))
        checkNow();
}

void FileChangeMonitor::report(FileChangeKind kind, std::optional<FileStamp> now, const Samples &samples)
{
    m_stamp = now;
    m_tail = samples.tail;
    m_head = samples.head;
    emit changed(FileChange{kind, now});
}

std::optional<FileChangeMonitor::Samples> FileChangeMonitor::readSamples(const QString &path, qint64 oldEnd,
                                                                         qint64 oldTailSize, qint64 newEnd)
{
    try {
        const RandomAccessFile file = RandomAccessFile::openForReading(path);
        Samples samples{file.read(oldEnd - oldTailSize, oldTailSize), readTail(file, newEnd), readHead(file, newEnd)};
        if (samples.tail.size() != qMin(newEnd, tailSampleBytes) || samples.head.size() != qMin(newEnd, headSampleBytes))
            return std::nullopt;
        return samples;
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
}
