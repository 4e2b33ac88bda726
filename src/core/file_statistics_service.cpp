#include "file_statistics_service.h"

#include "errors.h"
#include "file_window_service.h"
#include "random_access_file.h"
#include "text_encoding.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QtConcurrent>

#include <algorithm>
#include <vector>

namespace {

constexpr qint64 progressIntervalMs = 350;
// A lookup far past the last checkpoint still reads a bounded piece at a time.
constexpr qint64 lookupPieceBytes = 1'048'576;

} // namespace

namespace internal {

void JsonObjectCounter::addBytes(QByteArrayView bytes, TextFileEncoding encoding)
{
    if (!isUtf16(encoding)) {
        for (const char byte : bytes)
            addCodeUnit(static_cast<unsigned char>(byte));
        return;
    }
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        addCodeUnit(utf16UnitAt(bytes.data(), i, encoding));
}

void statisticsWorker(WorkerChannel<FileStatistics> &channel, const StatisticsRequest &request)
{
    const RandomAccessFile file = RandomAccessFile::openForReading(request.path);
    std::optional<JsonObjectCounter> json;
    if (request.countJson)
        json.emplace();
    FileStatistics statistics;
    std::vector<char> buffer(size_t(qMax<qint64>(request.chunkSize, 1)));
    QElapsedTimer sinceProgress;
    sinceProgress.start();

    qint64 position = request.bomLength;
    qint64 line = request.bomLength < request.length ? 1 : 0;
    while (position < request.length) {
        statistics.checkpoints.append(LineCheckpoint{position, line});
        const qint64 bytesRead =
            file.read(position, buffer.data(), qMin<qint64>(qint64(buffer.size()), request.length - position));
        if (bytesRead == 0)
            break;
        const QByteArrayView chunk(buffer.data(), bytesRead);
        if (json)
            json->addBytes(chunk, request.encoding);
        line += countLineFeeds(chunk, request.encoding);
        position += bytesRead;

        const bool last = position >= request.length;
        if (last || sinceProgress.elapsed() >= progressIntervalMs) {
            channel.progress(double(position) / double(qMax<qint64>(request.length, 1)));
            sinceProgress.restart();
        }
        if (!last && !channel.pause(request.pause))
            return;
    }
    statistics.lineCount = line;
    if (json)
        statistics.jsonObjectCount = json->count;
    channel.result(std::move(statistics));
}

qint64 lineAtOffsetWorker(const LineLookupRequest &request)
{
    const RandomAccessFile file = RandomAccessFile::openForReading(request.path);
    std::vector<char> buffer(size_t(qMin(qMax<qint64>(request.endOffset - request.startOffset, 0), lookupPieceBytes)));
    qint64 line = request.startLine;
    qint64 position = request.startOffset;
    while (position < request.endOffset) {
        // Pieces are even, so UTF-16 units never straddle two of them.
        const qint64 bytesRead =
            file.read(position, buffer.data(), qMin<qint64>(qint64(buffer.size()), request.endOffset - position));
        if (bytesRead == 0)
            break;
        line += countLineFeeds(QByteArrayView(buffer.data(), bytesRead), request.encoding);
        position += bytesRead;
    }
    return line;
}

LineCheckpoint nearestCheckpoint(const QList<LineCheckpoint> &checkpoints, qint64 offset)
{
    const auto after = std::upper_bound(checkpoints.cbegin(), checkpoints.cend(), offset,
                                        [](qint64 value, const LineCheckpoint &c) { return value < c.byteOffset; });
    return after == checkpoints.cbegin() ? checkpoints.first() : *std::prev(after);
}

} // namespace internal

FileStatisticsService::FileStatisticsService(qint64 chunkSize, std::chrono::microseconds pause)
    : m_chunkSize(chunkSize), m_pause(pause)
{
}

QCoro::Task<std::optional<FileStatistics>> FileStatisticsService::analyze(OpenedFilePtr file,
                                                                          ProgressCallback onProgress)
{
    const internal::StatisticsRequest request{file->path,
                                              file->length,
                                              file->encoding,
                                              file->bomLength,
                                              m_chunkSize,
                                              internal::fileKind(file->path) == internal::FileKind::json,
                                              m_pause};
    return m_worker.run([request](WorkerChannel<FileStatistics> &channel) { internal::statisticsWorker(channel, request); },
                        std::move(onProgress));
}

QCoro::Task<qint64> FileStatisticsService::lineAtOffset(OpenedFilePtr file, FileStatistics statistics,
                                                        qint64 offset) const
{
    if (statistics.lineCount == 0)
        co_return 0;
    // Statistics always carry a checkpoint when they count lines; without one the
    // count simply starts at the first data byte.
    const LineCheckpoint from = statistics.checkpoints.isEmpty()
        ? LineCheckpoint{file->bomLength, 1}
        : internal::nearestCheckpoint(statistics.checkpoints, offset);
    const internal::LineLookupRequest request{file->path, file->encoding, from.byteOffset, offset, from.lineNumber};
    auto reply = QtConcurrent::run(&internal::lineAtOffsetWorker, request);
    co_return co_await reply;
}

void FileStatisticsService::cancel()
{
    m_worker.cancel();
}
