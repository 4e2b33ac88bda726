/*
 * Wraps POSIX descriptor calls so that failures surface as FileSystemError with the path, and
 * builds a safe file replacement on top of them. Regular files are checked by the opened
 * descriptor, so the check and the later I/O concern the same file. Reads and writes loop over
 * short transfers and signal interruptions. A FileReplacement creates a temporary file beside its
 * target, the caller writes through file(), and then commit() renames it or discard() deletes it.
 * Those two share m_settled under a mutex, and whichever sets it first decides the outcome.
 */
#include "random_access_file.h"

#include "errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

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

// Being noreturn lets callers end a branch here without a return value. Note that FileSystemError
// takes the message first and the path second.
[[noreturn]] void throwError(const QString &path, const QString &message)
{
    throw FileSystemError(message, path);
}

// A FIFO or device would block a read or write forever or never end; a
// directory has no bytes.
void requireRegularFile(const QString &path, mode_t mode)
{
    // Directories are tested first so that they get the system's own wording; every other
    // non-regular type shares one message.
    if (S_ISDIR(mode))
        throwError(path, errorText(EISDIR));
    if (!S_ISREG(mode))
        throwError(path, QStringLiteral("Not a regular file"));
}

// Which file a name leads to, links followed; a hard link has a path of its own.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// Gives nothing for an empty path and for any stat failure, not only for a missing file.
std::optional<FileIdentity> fileIdentity(const QString &path)
{
    struct stat status {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// The path itself when nothing exists there yet.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    // A missing file has no canonical path, so only its folder is resolved and the name is put
    // back. If /a links to /b, "/a/new.log" becomes "/b/new.log". If the folder is missing too,
    // the plain absolute path has to do.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

} // namespace

// Shared by the throwing open functions. O_CLOEXEC is added here so that a program started by this
// process does not inherit the descriptor.
RandomAccessFile RandomAccessFile::openDescriptor(const QString &path, int flags, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        throwError(path, errorText(ENOENT));
    int descriptor;
    // A signal can interrupt the open before it has done anything, so EINTR means try again.
    do {
        descriptor = ::open(name.constData(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        throwError(path, errorText(errno));
    return RandomAccessFile(descriptor, path);
}

RandomAccessFile RandomAccessFile::openRegularFile(const QString &path, int flags, int mode)
{
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's other end; the
    // type check below then refuses it before any read or write could block.
    RandomAccessFile file = openDescriptor(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    struct stat status {};
    // The handle already owns the descriptor, so a throw from here or from the type check closes
    // it.
    if (::fstat(file.m_descriptor, &status) != 0)
        file.fail("Cannot inspect file", errno);
    requireRegularFile(path, status.st_mode);
    // The flags are read first so that only O_NONBLOCK is cleared and the others, such as
    // O_APPEND, stay.
    const int current = ::fcntl(file.m_descriptor, F_GETFL);
    if (current >= 0)
        ::fcntl(file.m_descriptor, F_SETFL, current & ~O_NONBLOCK);
    return file;
}

RandomAccessFile RandomAccessFile::openForReading(const QString &path)
{
    return openRegularFile(path, O_RDONLY, 0);
}

RandomAccessFile RandomAccessFile::createExclusive(const QString &path)
{
    // No type check is needed: O_EXCL means the file was made by this very call. Read access lets
    // the owner read back what it wrote.
    return openDescriptor(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

// Has its own open loop because openDescriptor would turn EEXIST into an exception. A link at the
// name counts as taken too; any other error still throws.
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
    // The umask narrows 0666, and it matters only when the file is created here.
    return openRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
}

// The source is left with -1, which the destructor skips, so the descriptor has one owner.
RandomAccessFile::RandomAccessFile(RandomAccessFile &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_path(std::move(other.m_path))
{
}

RandomAccessFile &RandomAccessFile::operator=(RandomAccessFile &&other) noexcept
{
    // Without this test a self-move would close the descriptor and lose it.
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
    // Both values go in with one arg() call, so a percent sign in the system's text is not taken
    // for a placeholder.
    throwError(m_path, QStringLiteral("%1: %2").arg(QLatin1String(operation), errorText(error)));
}

qint64 RandomAccessFile::size() const
{
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0)
        fail("Cannot inspect file", errno);
    return status.st_size;
}

// A single pread may deliver less than asked, so only a result of 0 counts as the end. For 100
// bytes at offset 950 of a 1000-byte file, the first call gives 50, the next gives 0, and 50 is
// returned. The descriptor's own position is neither used nor moved.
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
    // A negative count is taken as 0. The buffer may start uninitialized because truncate cuts off
    // whatever the read did not fill.
    QByteArray bytes(qsizetype(qMax<qint64>(count, 0)), Qt::Uninitialized);
    bytes.truncate(qsizetype(read(offset, bytes.data(), bytes.size())));
    return bytes;
}

int RandomAccessFile::readByte(qint64 offset) const
{
    // Unsigned, so that a byte of 0xFF comes back as 255 and not as the -1 that means no byte.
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

// Writes at the descriptor's own position, which is the end of the file only under O_APPEND. On
// other handles it starts at 0 and moves with each append, while write() leaves it alone.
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

// A length beyond the current end extends the file with zero bytes. The position that append()
// uses does not move.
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
    // EINVAL and EROFS say that this kind of file cannot be synced, not that data was lost, so
    // they pass.
    if (::fsync(m_descriptor) != 0 && errno != EINVAL && errno != EROFS)
        fail("Flush failed", errno);
}

void RandomAccessFile::close()
{
    // The descriptor is given up before the close. Even if that fails, the destructor will not
    // close the same number again, which another open may have received by then. A second close()
    // does nothing.
    const int descriptor = std::exchange(m_descriptor, -1);
    if (descriptor >= 0 && ::close(descriptor) != 0 && errno != EINTR)
        fail("Close failed", errno);
}

bool isSameFile(const QString &first, const QString &second)
{
    if (resolvedPath(first) == resolvedPath(second))
        return true;
    const std::optional<FileIdentity> a = fileIdentity(first);
    // The test of a comes first because two empty optionals compare equal, which would make two
    // missing files the same one.
    return a && a == fileIdentity(second);
}

FileReplacement::FileReplacement(const QString &destinationPath)
    : m_destination(destinationPath), m_file(-1, QString())
{
    struct stat status {};
    if (::stat(QFile::encodeName(destinationPath).constData(), &status) == 0) {
        requireRegularFile(destinationPath, status.st_mode);
        m_replacesFile = true;
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
        // becomes 0644.
        m_mode = status.st_mode & 07777;
        m_owner = status.st_uid;
        m_group = status.st_gid;
    } else if (errno != ENOENT) {
        throwError(destinationPath, errorText(errno));
    }
    // The new file must lie on the destination's file system for the rename,
    // so beside the file that a link leads to.
    m_target = m_replacesFile ? QFileInfo(destinationPath).canonicalFilePath() : destinationPath;
    const QFileInfo target(m_target);
    // Owner-only until it is complete: the replaced file may be private. A new
    // destination gets the usual mode (umask applied) from the start.
    const int mode = m_replacesFile ? 0600 : 0666;
    // A taken name or an interrupted open leads to another random name; any other error ends the
    // search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "notes.txt" and the random value 0x2a the name is ".notes.txt.0000002a.part".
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
    // Flushing can take long, so it runs before the lock is taken and discard() need not wait for
    // it. If it throws, nothing is settled yet and the destructor still removes the new file.
    m_file.flush();
    const std::lock_guard lock(m_mutex);
    if (m_settled)
        return false;
    // Set before the work that can fail: from here on discard() does nothing, so the catch block
    // below has to delete the file itself.
    m_settled = true;
    try {
        if (m_replacesFile) {
            // A file of another user stays that user's where we may give it away.
            [[maybe_unused]] const int ownerKept = ::fchown(m_file.m_descriptor, m_owner, m_group);
            // Comes after fchown, since a change of owner can clear the setuid and setgid bits.
            if (::fchmod(m_file.m_descriptor, m_mode) != 0)
                m_file.fail("Cannot set permissions", errno);
        }
        // Closed before the rename so that an error reported by the close leaves the destination
        // untouched.
        m_file.close();
        if (::rename(QFile::encodeName(m_file.path()).constData(), QFile::encodeName(m_target).constData()) != 0)
            throwError(m_destination, errorText(errno));
    } catch (...) {
        removeFileQuietly(m_file.path());
        throw;
    }
    return true;
}

void FileReplacement::discard()
{
    const std::lock_guard lock(m_mutex);
    // Only the first call to settle goes on, so the destructor can call this after a commit or an
    // earlier discard. The descriptor stays open for a writer still at work.
    if (std::exchange(m_settled, true))
        return;
    removeFileQuietly(m_file.path());
}

void removeFileQuietly(const QString &path)
{
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}
