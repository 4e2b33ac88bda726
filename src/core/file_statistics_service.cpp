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
// A line scan is awaited by the user, who should see it move.
constexpr qint64 scanProgressIntervalMs = 100;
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

// The count's walk over a file, one chunk at a time, from any state a count
// stands in between chunks.
class ChunkCounter
{
public:
    ChunkCounter(const StatisticsRequest &request, PartialStatistics from)
        : m_request(request),
          m_file(RandomAccessFile::openForReading(request.path)),
          m_state(std::move(from)),
          m_buffer(size_t(qMax<qint64>(request.chunkSize, 1)))
    {
    }

    bool atEnd() const { return m_state.byteOffset >= m_request.length; }
    const PartialStatistics &state() const { return m_state; }
    PartialStatistics &&takeState() { return std::move(m_state); }
    double fraction() const { return double(m_state.byteOffset) / double(qMax<qint64>(m_request.length, 1)); }

    // Counts the next chunk and records its checkpoint. Returns its bytes, valid
    // until the next call; empty when nothing could be read (the file became
    // shorter), and then nothing is recorded.
    QByteArrayView countNextChunk()
    {
        const qint64 bytesRead = m_file.read(m_state.byteOffset, m_buffer.data(),
                                             qMin<qint64>(qint64(m_buffer.size()), m_request.length - m_state.byteOffset));
        if (bytesRead == 0)
            return {};
        const QByteArrayView chunk(m_buffer.data(), bytesRead);
        m_state.checkpoints.append(LineCheckpoint{m_state.byteOffset, m_state.lineNumber});
        if (m_state.json)
            m_state.json->addBytes(chunk, m_request.encoding);
        m_state.lineNumber += countLineFeeds(chunk, m_request.encoding);
        m_state.byteOffset += bytesRead;
        return chunk;
    }

private:
    const StatisticsRequest &m_request;
    RandomAccessFile m_file;
    PartialStatistics m_state;
    std::vector<char> m_buffer;
};

FileStatistics finished(PartialStatistics state)
{
    return FileStatistics{state.lineNumber, state.json ? std::optional(state.json->count) : std::nullopt,
                          std::move(state.checkpoints)};
}

} // namespace

PartialStatistics countStart(const StatisticsRequest &request)
{
    PartialStatistics start;
    start.byteOffset = request.bomLength;
    start.lineNumber = request.bomLength < request.length ? 1 : 0;
    if (request.countJson)
        start.json.emplace();
    return start;
}

void statisticsWorker(WorkerChannel<FileStatistics> &channel, const StatisticsRequest &request,
                      PartialStatistics from)
{
    ChunkCounter counter(request, std::move(from));
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (!counter.atEnd()) {
        if (counter.countNextChunk().isEmpty()) {
            // The file became shorter: what was counted stands, with the
            // checkpoint of the chunk that was no longer there.
            PartialStatistics state = counter.takeState();
            state.checkpoints.append(LineCheckpoint{state.byteOffset, state.lineNumber});
            channel.result(finished(std::move(state)));
            return;
        }
        const bool last = counter.atEnd();
        if (last || sinceProgress.elapsed() >= progressIntervalMs) {
            channel.progress(counter.fraction());
            sinceProgress.restart();
        }
        if (!last && !channel.pause(request.pause))
            return;
    }
    channel.result(finished(counter.takeState()));
}

void lineScanWorker(WorkerChannel<LineScan> &channel, const StatisticsRequest &request, qint64 lineNumber)
{
    ChunkCounter counter(request, countStart(request));
    // Where the last line feed so far ends: the answer for a line past the end,
    // and for line 1.
    qint64 lastLineStart = request.bomLength;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (!counter.atEnd() && lineNumber > 1) {
        const qint64 chunkStart = counter.state().byteOffset;
        const qint64 chunkLine = counter.state().lineNumber;
        const QByteArrayView chunk = counter.countNextChunk();
        if (chunk.isEmpty())
            break;
        if (lineNumber <= counter.state().lineNumber) {
            const qint64 lineStart = chunkStart + afterLineFeed(chunk, request.encoding, lineNumber - chunkLine);
            channel.result(LineScan{lineStart, counter.takeState()});
            return;
        }
        if (counter.state().lineNumber > chunkLine)
            lastLineStart = chunkStart + lastNewline(chunk, request.encoding) + unitWidth(request.encoding);
        if (sinceProgress.elapsed() >= scanProgressIntervalMs) {
            channel.progress(counter.fraction());
            sinceProgress.restart();
        }
        if (channel.stopRequested())
            return;
    }
    channel.progress(counter.fraction());
    channel.result(LineScan{lastLineStart, counter.takeState()});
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

qint64 lineStartWorker(const LineStartRequest &request)
{
    const RandomAccessFile file = RandomAccessFile::openForReading(request.path);
    std::vector<char> buffer(size_t(qMax<qint64>(request.endOffset - request.startOffset, 0)));
    const qint64 bytesRead = file.read(request.startOffset, buffer.data(), qint64(buffer.size()));
    const qsizetype found = afterLineFeed(QByteArrayView(buffer.data(), bytesRead), request.encoding,
                                          request.lineNumber - request.startLine);
    // Not found only when the file changed since it was counted.
    return found < 0 ? request.startOffset + bytesRead : request.startOffset + found;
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

internal::StatisticsRequest FileStatisticsService::request(const OpenedFile &file) const
{
    return {file.path,     file.length, file.encoding, file.bomLength, m_chunkSize,
            internal::fileKind(file.path) == internal::FileKind::json, m_pause};
}

QCoro::Task<std::optional<FileStatistics>> FileStatisticsService::analyze(OpenedFilePtr file,
                                                                          ProgressCallback onProgress,
                                                                          std::optional<PartialStatistics> resumeFrom)
{
    const internal::StatisticsRequest request = this->request(*file);
    // A scan of a JSON file counts its objects as the analysis does, so only a
    // state of another file (or another kind of count) can fail to fit.
    const bool fits = resumeFrom && resumeFrom->json.has_value() == request.countJson
        && resumeFrom->byteOffset >= request.bomLength && resumeFrom->byteOffset <= request.length;
    PartialStatistics from = fits ? std::move(*resumeFrom) : internal::countStart(request);
    return m_worker.run(
        [request, from = std::move(from)](WorkerChannel<FileStatistics> &channel) {
            internal::statisticsWorker(channel, request, from);
        },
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

QCoro::Task<qint64> FileStatisticsService::lineStart(OpenedFilePtr file, FileStatistics statistics,
                                                     qint64 lineNumber) const
{
    if (lineNumber <= 1 || statistics.lineCount <= 1)
        co_return file->bomLength;
    const qint64 line = qMin(lineNumber, statistics.lineCount);
    // The last checkpoint on an earlier line: the line feed that ends that line
    // lies between it and the next checkpoint, which is on the line or later.
    const auto after = std::lower_bound(statistics.checkpoints.cbegin(), statistics.checkpoints.cend(), line,
                                        [](const LineCheckpoint &c, qint64 value) { return c.lineNumber < value; });
    const LineCheckpoint from =
        after == statistics.checkpoints.cbegin() ? LineCheckpoint{file->bomLength, 1} : *std::prev(after);
    const qint64 end = after == statistics.checkpoints.cend() ? file->length : after->byteOffset;
    const internal::LineStartRequest request{file->path, file->encoding, from.byteOffset, end, from.lineNumber, line};
    auto reply = QtConcurrent::run(&internal::lineStartWorker, request);
    co_return co_await reply;
}

QCoro::Task<std::optional<LineScan>> FileStatisticsService::scanToLine(OpenedFilePtr file, qint64 lineNumber,
                                                                       ProgressCallback onProgress)
{
    const internal::StatisticsRequest request = this->request(*file);
    return m_lineScan.run(
        [request, lineNumber](WorkerChannel<LineScan> &channel) {
            internal::lineScanWorker(channel, request, lineNumber);
        },
        std::move(onProgress));
}

void FileStatisticsService::cancelLineScan()
{
    m_lineScan.cancel();
}
