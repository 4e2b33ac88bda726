#include "random_access_file.h"

#include "file_stamp.h"

#include <QFileInfo>

// The operating system's part (opening, positioned I/O, syncing, renaming,
// removing, stat) lives in platform/<os>_file.cpp.

namespace {

// The path itself when nothing exists there yet.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

} // namespace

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

bool isSameFile(const QString &first, const QString &second)
{
    if (resolvedPath(first) == resolvedPath(second))
        return true;
    // Which file a name leads to, links followed; a hard link has a path of its own.
    const std::optional<FileStamp> a = first.isEmpty() ? std::nullopt : statFile(first);
    const std::optional<FileStamp> b = second.isEmpty() ? std::nullopt : statFile(second);
    return a && b && a->isSameFile(*b);
}

void FileReplacement::discard()
{
    const std::lock_guard lock(m_mutex);
    if (std::exchange(m_settled, true))
        return;
    removeFileQuietly(m_file.path());
}
