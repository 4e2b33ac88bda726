#pragma once

#include "models.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

enum class FileChangeKind : int {
    // The same file, longer, with the bytes before its old end still in place.
    grown = 0,
    shrunk = 1,
    // The same file, as long or longer, with other bytes at its start or where
    // it ended.
    rewritten = 2,
    // Another file at the path: a rotation, a new file after a deletion.
    replaced = 3,
    // Nothing at the path, or nothing that is a file (a folder, a FIFO, a device).
    deleted = 4,
};

struct FileChange
{
    FileChangeKind kind = FileChangeKind::grown;
    // The file now at the path; nothing after a deletion.
    std::optional<FileStamp> stamp;
};

// Watches the path of one opened file and tells, once per change, how the file
// there differs from what it was last seen as: first the opening, then the
// state of the last change reported. Kernel events come through
// QFileSystemWatcher; a stat poll covers the file systems that send none
// (network mounts). The UI thread only ever stats the path: the few bytes that
// tell an append from a rewrite are read on the thread pool.
class FileChangeMonitor : public QObject
{
    Q_OBJECT

public:
    explicit FileChangeMonitor(OpenedFilePtr file, std::chrono::milliseconds pollInterval = std::chrono::seconds(1),
                               QObject *parent = nullptr);

    const QString &path() const { return m_path; }

public slots:
    // Looks at the file now; a change found emits changed(), at once or after
    // the bytes at the old end have been read.
    void checkNow();

signals:
    void changed(const FileChange &change);

private:
    struct Samples
    {
        // The bytes now where the old tail was, the new tail and the new head.
        QByteArray atOldEnd;
        QByteArray tail;
        QByteArray head;
    };

    void scheduleCheck();
    void watch(const std::optional<FileStamp> &now);
    void sampleThenReport(FileStamp now, std::optional<FileChangeKind> kind);
    void finishSampling(const FileStamp &now, std::optional<FileChangeKind> kind,
                        const std::optional<Samples> &samples);
    void report(FileChangeKind kind, std::optional<FileStamp> now, const Samples &samples);
    static std::optional<Samples> readSamples(const QString &path, qint64 oldEnd, qint64 oldTailSize, qint64 newEnd);

    QString m_path;
    QString m_folder;
    // What the file was last seen as; nothing once it is gone.
    std::optional<FileStamp> m_stamp;
    QByteArray m_tail;
    QByteArray m_head;
    // The file the path watch was put on.
    std::optional<FileStamp> m_watchedFile;
    // A child, so that a test can see what is watched.
    QFileSystemWatcher m_watcher;
    QTimer m_poll;
    QTimer m_settle;
    bool m_sampling = false;
    bool m_checkAgain = false;
};
