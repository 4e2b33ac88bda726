#include "random_access_file.h"

#include "errors.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void throwError(const QString &path, const QString &message)
{
    throw FileSystemError(message, path);
}

} // namespace

RandomAccessFile RandomAccessFile::openDescriptor(const QString &path, int flags, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        throwError(path, errorText(ENOENT));
    int descriptor;
    do {
        descriptor = ::open(name.constData(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        throwError(path, errorText(errno));
    return RandomAccessFile(descriptor, path);
}

RandomAccessFile RandomAccessFile::openForReading(const QString &path)
{
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the
    // type check below then refuses it before any read could block.
    RandomAccessFile file = openDescriptor(path, O_RDONLY | O_NONBLOCK, 0);
    struct stat status {};
    if (::fstat(file.m_descriptor, &status) != 0)
        file.fail("Cannot inspect file", errno);
    if (S_ISDIR(status.st_mode))
        throwError(path, errorText(EISDIR));
    if (!S_ISREG(status.st_mode))
        throwError(path, QStringLiteral("Not a regular file"));
    const int flags = ::fcntl(file.m_descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(file.m_descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

RandomAccessFile RandomAccessFile::createExclusive(const QString &path)
{
    return openDescriptor(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

std::optional<RandomAccessFile> RandomAccessFile::tryCreateExclusive(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int descriptor;
    do {
        descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0 && errno == EEXIST)
        return std::nullopt;
    if (descriptor < 0)
        throwError(path, errorText(errno));
    return RandomAccessFile(descriptor, path);
}

RandomAccessFile RandomAccessFile::openForWriting(const QString &path)
{
    return openDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

RandomAccessFile RandomAccessFile::openForAppend(const QString &path)
{
    return openDescriptor(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
}

RandomAccessFile::RandomAccessFile(RandomAccessFile &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_path(std::move(other.m_path))
{
}

RandomAccessFile &RandomAccessFile::operator=(RandomAccessFile &&other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

RandomAccessFile::~RandomAccessFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void RandomAccessFile::fail(const char *operation, int error) const
{
    throwError(m_path, QStringLiteral("%1: %2").arg(QLatin1String(operation), errorText(error)));
}

qint64 RandomAccessFile::size() const
{
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0)
        fail("Cannot inspect file", errno);
    return status.st_size;
}

qint64 RandomAccessFile::read(qint64 offset, char *buffer, qint64 count) const
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = ::pread(m_descriptor, buffer + done, size_t(count - done), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail("Read failed", errno);
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

QByteArray RandomAccessFile::read(qint64 offset, qint64 count) const
{
    QByteArray bytes(qsizetype(qMax<qint64>(count, 0)), Qt::Uninitialized);
    bytes.truncate(qsizetype(read(offset, bytes.data(), bytes.size())));
    return bytes;
}

int RandomAccessFile::readByte(qint64 offset) const
{
    unsigned char byte = 0;
    return read(offset, reinterpret_cast<char *>(&byte), 1) == 1 ? byte : -1;
}

void RandomAccessFile::write(qint64 offset, const char *data, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(m_descriptor, data + done, size_t(count - done), off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail("Write failed", errno);
        }
        done += put;
    }
}

void RandomAccessFile::append(const char *data, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t put = ::write(m_descriptor, data + done, size_t(count - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail("Write failed", errno);
        }
        done += put;
    }
}

void RandomAccessFile::truncate(qint64 length)
{
    int result;
    do {
        result = ::ftruncate(m_descriptor, off_t(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        fail("Truncate failed", errno);
}

void RandomAccessFile::flush()
{
    if (::fsync(m_descriptor) != 0 && errno != EINVAL && errno != EROFS)
        fail("Flush failed", errno);
}

void RandomAccessFile::close()
{
    const int descriptor = std::exchange(m_descriptor, -1);
    if (descriptor >= 0 && ::close(descriptor) != 0 && errno != EINTR)
        fail("Close failed", errno);
}

void removeFileQuietly(const QString &path)
{
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}
