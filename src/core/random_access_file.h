#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <mutex>
#include <optional>

// An owned file handle with positioned 64-bit I/O. Every failure throws
// FileSystemError naming the path; the destructor closes and ignores errors, so
// a handle is released on every way out of a worker.
//
// Reads never map the file: a file truncated under a mapping kills the process,
// while a positioned read merely comes back short.
//
// What calls the operating system is in platform/<os>_file.cpp, one unit per
// system; the rest is in random_access_file.cpp.
class RandomAccessFile
{
public:
    // Read-only, and only a regular file: a FIFO or device would block the worker
    // forever or never end, a directory has no bytes to show.
    static RandomAccessFile openForReading(const QString &path);
    // A new file, owner-only, that must not exist yet and must not be a link, so
    // nobody can plant a link at a predictable temporary name.
    static RandomAccessFile createExclusive(const QString &path);
    // As createExclusive, but a name that is already taken gives nothing, so the
    // caller can pick another name.
    static std::optional<RandomAccessFile> tryCreateExclusive(const QString &path);
    // Creates the file when missing; every write lands at its end in one piece.
    // Only a regular file, and the open never waits for a FIFO's reader.
    static RandomAccessFile openForAppend(const QString &path);

    RandomAccessFile(RandomAccessFile &&other) noexcept;
    RandomAccessFile &operator=(RandomAccessFile &&other) noexcept;
    RandomAccessFile(const RandomAccessFile &) = delete;
    RandomAccessFile &operator=(const RandomAccessFile &) = delete;
    ~RandomAccessFile();

    const QString &path() const { return m_path; }
    qint64 size() const;

    // Reads up to count bytes at offset; fewer only at the end of the file.
    qint64 read(qint64 offset, char *buffer, qint64 count) const;
    QByteArray read(qint64 offset, qint64 count) const;
    // The byte at offset, or -1 past the end of the file.
    int readByte(qint64 offset) const;

    void write(qint64 offset, const char *data, qint64 count);
    void write(qint64 offset, const QByteArray &data) { write(offset, data.constData(), data.size()); }
    void append(const char *data, qint64 count);
    void append(const QByteArray &data) { append(data.constData(), data.size()); }
    void truncate(qint64 length);
    // Forces written data to the disk (fsync), so a full disk shows up here and
    // not later.
    void syncToDisk();
    // Starts writing the range to the disk without waiting for it, so that a
    // later syncToDisk() finds little left to wait for.
    void startWriteBack(qint64 offset, qint64 count);
    // Closes now and reports a failure; the destructor would swallow it.
    void close();

private:
    friend class FileReplacement;

    RandomAccessFile(qintptr handle, QString path) : m_handle(handle), m_path(std::move(path)) {}
    // error: the operating system's code for the failure.
    [[noreturn]] void fail(const char *operation, int error) const;

    // The operating system's handle (a descriptor on POSIX), -1 when closed.
    qintptr m_handle = -1;
    QString m_path;
};

// Whether two paths name one file: the same path once links and relative parts
// are resolved (also for a file that does not exist yet), or the same existing
// file under two names (device and inode agree, as for a hard link).
bool isSameFile(const QString &first, const QString &second);

// A new file that takes the place of a destination only once it is complete:
// it is written beside the destination and renamed over it by commit(), so a
// failed or abandoned write leaves the old file as it was and nothing new.
// (QSaveFile does the same for one thread; here the writes, a flush on the side
// and an abandon from the UI thread each run on threads of their own.)
class FileReplacement
{
public:
    // Refuses a destination that exists and is not a regular file, without ever
    // opening it, and one the effective user could not write, with the system's
    // message. A link is followed, so the file it leads to is replaced, or
    // created when missing.
    explicit FileReplacement(const QString &destinationPath);
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;
    ~FileReplacement() { discard(); }

    RandomAccessFile &file() { return m_file; }

    // Syncs to disk, gives the new file the old one's permissions and moves it over
    // the destination. False when discard() came first.
    bool commit();
    // Removes the new file unless it has been committed. Safe from any thread,
    // also while a write is under way: the bytes then go to a file without a name.
    void discard();

private:
    QString m_destination;
    QString m_target; // where the rename goes: the file a link leads to
    // The replaced file's permissions and owner, which the new file takes over.
    bool m_replacesFile = false;
    unsigned m_mode = 0;
    unsigned m_owner = 0;
    unsigned m_group = 0;
    RandomAccessFile m_file;
    std::mutex m_mutex;
    bool m_settled = false; // committed or discarded
};

// Deletes a file if it exists; a failure is ignored because every caller is
// cleaning up on a path that already has a result or an error to report.
void removeFileQuietly(const QString &path);

// From now on the calling thread's reads wait while anything else reads the
// disk (the idle I/O class), where the system and its I/O scheduler have one;
// nothing elsewhere. For a background worker's own thread, which ends with it.
void useIdleIoPriority();
