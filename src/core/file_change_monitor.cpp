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
      m_tail(file->tail)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleTime);
    connect(&m_settle, &QTimer::timeout, this, &FileChangeMonitor::checkNow);
    connect(&m_poll, &QTimer::timeout, this, &FileChangeMonitor::checkNow);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FileChangeMonitor::scheduleCheck);
    // The folder tells when a file appears at the path again after a deletion
    // or a rotation, which the file's own watch cannot.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FileChangeMonitor::scheduleCheck);
    m_watcher.addPath(m_folder);
    watch(statFile(m_path).has_value());
    m_poll.start(pollInterval);
    // The file may have changed between its opening and this watch.
    scheduleCheck();
}

void FileChangeMonitor::scheduleCheck()
{
    if (!m_settle.isActive())
        m_settle.start();
}

// QFileSystemWatcher forgets a file that was deleted or renamed away; the new
// file at the path needs a watch of its own.
void FileChangeMonitor::watch(bool fileExists)
{
    if (fileExists && !m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
}

void FileChangeMonitor::checkNow()
{
    if (m_sampling) {
        m_checkAgain = true;
        return;
    }
    const std::optional<FileStamp> now = statFile(m_path);
    watch(now.has_value());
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
    if (!kind && samples->atOldEnd != m_tail)
        kind = FileChangeKind::replaced;
    else if (!kind && now.size > m_stamp->size)
        kind = FileChangeKind::grown;
    if (kind) {
        report(*kind, now, samples->tail);
    } else {
        // Touched, not changed: the content is what it was.
        m_stamp = now;
    }
    if (std::exchange(m_checkAgain, false))
        checkNow();
}

void FileChangeMonitor::report(FileChangeKind kind, std::optional<FileStamp> now, QByteArray tail)
{
    m_stamp = now;
    m_tail = std::move(tail);
    emit changed(FileChange{kind, now});
}

std::optional<FileChangeMonitor::Samples> FileChangeMonitor::readSamples(const QString &path, qint64 oldEnd,
                                                                         qint64 oldTailSize, qint64 newEnd)
{
    try {
        const RandomAccessFile file = RandomAccessFile::openForReading(path);
        Samples samples{file.read(oldEnd - oldTailSize, oldTailSize), readTail(file, newEnd)};
        if (samples.tail.size() != qMin(newEnd, tailSampleBytes))
            return std::nullopt;
        return samples;
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
}
