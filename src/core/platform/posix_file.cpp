// The POSIX part of random_access_file.h and file_stamp.h: every call into the
// operating system for files. Another system replaces this unit.

#include "errors.h"
#include "file_stamp.h"
#include "random_access_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

// Opens, reads, writes and replaces regular files through raw descriptors, turning each failure
// that matters into a FileSystemError that carries the path. The open functions hand a descriptor
// to a RandomAccessFile, which owns it until close, a move or destruction; a handle of -1 means it
// owns none. FileReplacement builds on that: its constructor creates a hidden sibling of the
// destination, the contents go into that sibling, and commit flushes it, restores owner and mode,
// closes it and renames it over the target. Errno is read straight after the call that set it,
// since later calls may overwrite it.
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void throwError(const QString &path, const QString &message)
{
    throw FileSystemError(message, path);
}

// A FIFO or device would block a read or write forever or never end; a
// directory has no bytes.
void requireRegularFile(const QString &path, mode_t mode)
{
    // A directory gets the system's own wording, while FIFOs, sockets and devices share the
    // general message below.
    if (S_ISDIR(mode))
        throwError(path, errorText(EISDIR));
    if (!S_ISREG(mode))
        throwError(path, QStringLiteral("Not a regular file"));
}

int descriptorOf(qintptr handle)
{
    return int(handle);
}

// mode counts only when flags contain O_CREAT, and the umask then narrows it. A signal that
// interrupts the open leads to another try, not to an error.
int openDescriptor(const QString &path, int flags, int mode)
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
    return descriptor;
}

// Opens without waiting for the other end of a FIFO, refuses anything but a
// regular file, then makes the descriptor blocking again for ordinary I/O.
int openRegularFile(const QString &path, int flags, int mode)
{
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's other end; the
    // type check below then refuses it before any read or write could block.
    const int descriptor = openDescriptor(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    struct stat status {};
    // The error is saved here because the close below may change errno before the message is
    // built.
    const int inspectError = ::fstat(descriptor, &status) == 0 ? 0 : errno;
    if (inspectError != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        if (inspectError != 0)
            throwError(path, QStringLiteral("Cannot inspect file: ") + errorText(inspectError));
        // This call always throws, as the branch is reached with a successful fstat only when the
        // type is not regular. The descriptor is already closed, so nothing leaks.
        requireRegularFile(path, status.st_mode);
    }
    // Only the O_NONBLOCK bit is cleared, so O_APPEND stays in force for files opened to append.
    const int current = ::fcntl(descriptor, F_GETFL);
    if (current >= 0)
        ::fcntl(descriptor, F_SETFL, current & ~O_NONBLOCK);
    return descriptor;
}

} // namespace

RandomAccessFile RandomAccessFile::openForReading(const QString &path)
{
    return RandomAccessFile(openRegularFile(path, O_RDONLY, 0), path);
}

RandomAccessFile RandomAccessFile::createExclusive(const QString &path)
{
    return RandomAccessFile(openDescriptor(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600), path);
}

// Differs from createExclusive only in that a name already taken gives an empty result, so a
// caller can try another name without catching an exception. Other failures still throw.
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

RandomAccessFile RandomAccessFile::openForAppend(const QString &path)
{
    return RandomAccessFile(openRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, 0666), path);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
RandomAccessFile::RandomAccessFile(RandomAccessFile &&other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_path(std::move(other.m_path))
{
}

RandomAccessFile &RandomAccessFile::operator=(RandomAccessFile &&other) noexcept
{
    if (this != &other) {
        if (m_handle >= 0)
            ::close(descriptorOf(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

RandomAccessFile::~RandomAccessFile()
{
    if (m_handle >= 0)
        ::close(descriptorOf(m_handle));
}

void RandomAccessFile::fail(const char *operation, int error) const
{
    // Both placeholders are filled in one call, so a percent sign in the system's text is not
    // taken for a placeholder.
    throwError(m_path, QStringLiteral("%1: %2").arg(QLatin1String(operation), errorText(error)));
}

qint64 RandomAccessFile::size() const
{
    struct stat status {};
    if (::fstat(descriptorOf(m_handle), &status) != 0)
        fail("Cannot inspect file", errno);
    return status.st_size;
}

// Returns fewer bytes than asked only at the end of the file: with 100 bytes, offset 90 and count
// 20, the first pread gives 10, the next gives 0, and the result is 10. pread leaves the
// descriptor's own position alone.
qint64 RandomAccessFile::read(qint64 offset, char *buffer, qint64 count) const
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(descriptorOf(m_handle), buffer + done, size_t(count - done), off_t(offset + done));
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

void RandomAccessFile::write(qint64 offset, const char *data, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t put =
            ::pwrite(descriptorOf(m_handle), data + done, size_t(count - done), off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail("Write failed", errno);
        }
        done += put;
    }
}

// Takes no offset: on a descriptor from openForAppend, O_APPEND puts each write at the end the
// file has at that moment. An entry that needs several writes can therefore be split by another
// writer's bytes.
void RandomAccessFile::append(const char *data, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t put = ::write(descriptorOf(m_handle), data + done, size_t(count - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail("Write failed", errno);
        }
        done += put;
    }
}

// A shorter length drops the bytes beyond it; a longer one extends the file with zeros.
void RandomAccessFile::truncate(qint64 length)
{
    int result;
    do {
        result = ::ftruncate(descriptorOf(m_handle), off_t(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        fail("Truncate failed", errno);
}

void RandomAccessFile::syncToDisk()
{
    // EINVAL and EROFS mean that the descriptor does not support syncing, which is not counted as
    // a failed write.
    if (::fsync(descriptorOf(m_handle)) != 0 && errno != EINVAL && errno != EROFS)
        fail("Flush failed", errno);
}

void RandomAccessFile::startWriteBack(qint64 offset, qint64 count)
{
    // Only a hint: a file system without it syncs everything at the end.
    [[maybe_unused]] const int started =
        ::sync_file_range(descriptorOf(m_handle), off_t(offset), off_t(count), SYNC_FILE_RANGE_WRITE);
}

void RandomAccessFile::close()
{
    // The handle is given up before the call, so the destructor cannot close the same number
    // again, even when fail throws. A second close does nothing.
    const qintptr handle = std::exchange(m_handle, -1);
    if (handle >= 0 && ::close(descriptorOf(handle)) != 0 && errno != EINTR)
        fail("Close failed", errno);
}

namespace {

// The file a name leads to once every link is followed, whether it exists or
// not: as with the shell's ">", a link whose file is missing creates that file
// rather than being replaced by one.
QString linkedFile(const QString &path)
{
    QString file = path;
    // The system's own limit on the links a path may pass through.
    for (int links = 0; links < 40; ++links) {
        const QFileInfo info(file);
        if (!info.isSymLink())
            return file;
        file = info.symLinkTarget();
    }
    throwError(path, errorText(ELOOP));
}

} // namespace

FileReplacement::FileReplacement(const QString &destinationPath)
    : m_destination(destinationPath), m_target(linkedFile(destinationPath)), m_file(-1, QString())
{
    struct stat status {};
    if (::stat(QFile::encodeName(m_target).constData(), &status) == 0) {
        requireRegularFile(destinationPath, status.st_mode);
        // The rename would replace a file whatever its permissions, where
        // writing into it is refused: ask as the effective user would write.
        if (::faccessat(AT_FDCWD, QFile::encodeName(m_target).constData(), W_OK, AT_EACCESS) != 0)
            throwError(destinationPath, errorText(errno));
        m_replacesFile = true;
        m_mode = status.st_mode & 07777;
        m_owner = status.st_uid;
        m_group = status.st_gid;
    } else if (errno != ENOENT) {
        throwError(destinationPath, errorText(errno));
    }
    const QFileInfo target(m_target);
    // Owner-only until it is complete: the replaced file may be private. A new
    // destination gets the usual mode (umask applied) from the start.
    const int mode = m_replacesFile ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".%1.%2.part")
                                 .arg(target.fileName())
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QString path = target.absolutePath() + QLatin1Char('/') + name;
        const int descriptor = ::open(QFile::encodeName(path).constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor >= 0) {
            m_file = RandomAccessFile(descriptor, path);
            return;
        }
        if (errno != EEXIST && errno != EINTR)
            throwError(destinationPath, errorText(errno));
    }
    throwError(destinationPath, QStringLiteral("No free name for the new file"));
}

bool FileReplacement::commit()
{
    // The contents must reach the disk before the rename, or a crash could leave the destination's
    // name on an incomplete file. This runs before the lock is taken, so a slow flush does not
    // hold the mutex.
    m_file.syncToDisk();
    const std::lock_guard lock(m_mutex);
    if (m_settled)
        return false;
    m_settled = true;
    try {
        if (m_replacesFile) {
            // A file of another user stays that user's where we may give it away.
            [[maybe_unused]] const int ownerKept = ::fchown(descriptorOf(m_file.m_handle), m_owner, m_group);
            // Must follow fchown, which can clear the set-id bits. Failure to change the owner is
            // accepted, but failure to set the mode abandons the replacement.
            if (::fchmod(descriptorOf(m_file.m_handle), m_mode) != 0)
                m_file.fail("Cannot set permissions", errno);
        }
        // Closing first lets a late write error surface while the old file is still in place.
        m_file.close();
        if (::rename(QFile::encodeName(m_file.path()).constData(), QFile::encodeName(m_target).constData()) != 0)
            throwError(m_destination, errorText(errno));
    } catch (...) {
        // The path outlives the closed handle, so the partial file can still be found and removed.
        removeFileQuietly(m_file.path());
        throw;
    }
    return true;
}


void removeFileQuietly(const QString &path)
{
    // The result is ignored, so during the cleanup in commit the original exception is the one
    // that reaches the caller.
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}

std::optional<FileStamp> statFile(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileStamp{qint64(status.st_size), quint64(status.st_dev), quint64(status.st_ino),
                     qint64(status.st_mtim.tv_sec) * 1'000'000'000 + qint64(status.st_mtim.tv_nsec)};
}

void useIdleIoPriority()
{
#ifdef __linux__
    // glibc has no wrapper; the values are those of <linux/ioprio.h>. The
    // thread is "who" 0 of the process kind. A refusal only leaves the class
    // as it was.
    constexpr int whoProcess = 1;
    constexpr int classIdle = 3;
    constexpr int classShift = 13;
    syscall(SYS_ioprio_set, whoProcess, 0, classIdle << classShift);
#endif
}
