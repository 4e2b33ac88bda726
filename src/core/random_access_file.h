#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// An owned file descriptor with positioned 64-bit I/O. Every failure throws
// FileSystemError naming the path; the destructor closes and ignores errors, so
// a handle is released on every way out of a worker.
//
// Reads never map the file: a file truncated under a mapping kills the process,
// while a positioned read merely comes back short.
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
    // Creates or truncates a file the user chose as a destination.
    static RandomAccessFile openForWriting(const QString &path);
    // Creates the file when missing; every write lands at its end in one piece.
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
    // Forces written data to the disk, so a full disk shows up here and not later.
    void flush();
    // Closes now and reports a failure; the destructor would swallow it.
    void close();

private:
    RandomAccessFile(int descriptor, QString path) : m_descriptor(descriptor), m_path(std::move(path)) {}
    static RandomAccessFile openDescriptor(const QString &path, int flags, int mode);
    [[noreturn]] void fail(const char *operation, int error) const;

    int m_descriptor = -1;
    QString m_path;
};

// Deletes a file if it exists; a failure is ignored because every caller is
// cleaning up on a path that already has a result or an error to report.
void removeFileQuietly(const QString &path);
