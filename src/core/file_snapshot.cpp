/*
 * Copies a file into a temporary one on a pool thread, in one forward pass that relies on what
 * each read returns, not on a reported size.
 */
#include "file_snapshot.h"

#include "random_access_file.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <vector>

namespace {

constexpr qint64 pieceBytes = 1024 * 1024;

} // namespace

namespace internal {

FileSnapshot snapshotWorker(const QString &path, qint64 limit)
{
    const RandomAccessFile source = RandomAccessFile::openForReading(path);
    std::vector<CreatedTemporaryFile> created = createTemporaryFiles({QStringLiteral("moorglass_%1.snapshot.txt")});
    CreatedTemporaryFile &copy = created.front();
    std::vector<char> buffer(static_cast<size_t>(pieceBytes));
    qint64 copied = 0;
    // One byte past the limit tells a file of exactly the limit from a longer one.
    while (copied <= limit) {
        const qint64 got = source.read(copied, buffer.data(), qMin(pieceBytes, limit + 1 - copied));
        // A short read is not the end; the next one resumes at the new offset.
        if (got == 0)
            break;
        // With a limit of 10, a first read of 11 bytes writes 10, and copied becomes 11, which
        // marks the copy as cut.
        copy.file.write(copied, buffer.data(), qMin(got, limit - copied));
        copied += got;
    }
    // Closed before sharing, so a late write error surfaces here and no result is returned.
    copy.file.close();
    const bool cut = copied > limit;
    return FileSnapshot{shareTemporaryFile(std::move(copy.owner)), cut};
}

} // namespace internal

QCoro::Task<FileSnapshot> takeSnapshot(QString path)
{
    auto taken = QtConcurrent::run(&internal::snapshotWorker, path, snapshotLimitBytes);
    co_return co_await taken;
}
