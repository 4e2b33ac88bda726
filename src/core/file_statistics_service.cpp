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

namespace {

// Where a count begins: at the first data byte, or at the last checkpoint of
// the statistics it continues, the last place whose counter state is known.
// The bytes between that checkpoint and the old end are read again, so a line
// feed or an escape split at the old end needs no care.
struct CountStart
{
    qint64 position = 0;
    qint64 line = 0;
    QList<LineCheckpoint> checkpoints;
    std::optional<JsonObjectCounter> json;
};

CountStart countStart(const StatisticsRequest &request)
{
    const std::optional<FileStatistics> &previous = request.previous;
    const bool resumable = previous && !previous->checkpoints.isEmpty()
                           && previous->checkpoints.last().byteOffset <= request.length
                           && (!request.countJson || previous->jsonAtLastCheckpoint);
    CountStart start;
    if (request.countJson)
        start.json.emplace();
    if (!resumable) {
        start.position = request.bomLength;
        start.line = request.bomLength < request.length ? 1 : 0;
        return start;
    }
    start.checkpoints = previous->checkpoints;
    const LineCheckpoint last = start.checkpoints.takeLast();
    start.position = last.byteOffset;
    start.line = last.lineNumber;
    if (start.json)
        static_cast<JsonCounterState &>(*start.json) = *previous->jsonAtLastCheckpoint;
    return start;
}

} // namespace

void statisticsWorker(WorkerChannel<FileStatistics> &channel, const StatisticsRequest &request)
{
    const RandomAccessFile file = RandomAccessFile::openForReading(request.path);
    CountStart start = countStart(request);
    std::optional<JsonObjectCounter> &json = start.json;
    FileStatistics statistics;
    statistics.checkpoints = std::move(start.checkpoints);
    statistics.countedFrom = start.position;
    std::vector<char> buffer(size_t(qMax<qint64>(request.chunkSize, 1)));
    QElapsedTimer sinceProgress;
    sinceProgress.start();

    qint64 position = start.position;
    qint64 line = start.line;
    while (position < request.length) {
        statistics.checkpoints.append(LineCheckpoint{position, line});
        if (json)
            statistics.jsonAtLastCheckpoint = *json;
        const qint64 wanted = qMin<qint64>(qint64(buffer.size()), request.length - position);
        const qint64 bytesRead = file.read(position, buffer.data(), wanted);
        if (bytesRead < wanted)
            throw FileSystemError::changedWhileRead(request.path);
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
    return count(std::move(file), std::nullopt, std::move(onProgress));
}

QCoro::Task<std::optional<FileStatistics>> FileStatisticsService::extend(OpenedFilePtr file, FileStatistics previous,
                                                                         ProgressCallback onProgress)
{
    return count(std::move(file), std::move(previous), std::move(onProgress));
}

QCoro::Task<std::optional<FileStatistics>> FileStatisticsService::count(OpenedFilePtr file,
                                                                        std::optional<FileStatistics> previous,
                                                                        ProgressCallback onProgress)
{
    const internal::StatisticsRequest request{file->path,
                                              file->length,
                                              file->encoding,
                                              file->bomLength,
                                              m_chunkSize,
                                              internal::fileKind(file->path) == internal::FileKind::json,
                                              m_pause,
                                              std::move(previous)};
    return m_worker.run(
        [request](WorkerChannel<FileStatistics> &channel) { internal::statisticsWorker(channel, request); },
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
