/*
 * Identifies a file by one stat and samples its tail.
 */
#include "file_stamp.h"

#include "random_access_file.h"

#include <QFile>

#include <sys/stat.h>

std::optional<FileStamp> statFile(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Time in nanoseconds: 2 s and 5 ns give 2'000'000'005.
    return FileStamp{qint64(status.st_size), quint64(status.st_dev), quint64(status.st_ino),
                     qint64(status.st_mtim.tv_sec) * 1'000'000'000 + qint64(status.st_mtim.tv_nsec)};
}

QByteArray readTail(const RandomAccessFile &file, qint64 end)
{
    // An end of 100 starts at 36; 10 is clamped to 0.
    const qint64 start = qMax<qint64>(end - tailSampleBytes, 0);
    return file.read(start, end - start);
}
