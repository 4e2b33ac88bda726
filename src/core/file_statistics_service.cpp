#include "file_statistics_service.h"

#include "errors.h"
#include "file_kind.h"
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

// The count's walk over a file, one chunk at a time. It begins at the first data
// byte, or where the statistics it continues stopped, or else at their last
// checkpoint: the last place whose counter state is known. A line feed or an
// escape split where the earlier count stopped needs no care, since the counter
// state there is whole (a UTF-16 unit split there is read again from the
// checkpoint). Every checkpoint falls where a count from the start puts it: a
// count resumed inside a chunk first finishes that chunk.
class ChunkCounter
{
public:
    explicit ChunkCounter(const StatisticsRequest &request)
        : m_request(request),
          m_file(RandomAccessFile::openForReading(request.file->path)),
          m_buffer(size_t(qMax<qint64>(request.chunkSize, 1)))
    {
        if (request.countJson)
            m_json.emplace();
        const FileStatistics &previous = request.previous;
        const bool resumable = !previous.checkpoints.isEmpty()
            && previous.checkpoints.last().byteOffset <= request.file->length
            && (!request.countJson || previous.jsonAtLastCheckpoint);
        if (!resumable) {
            m_byteOffset = request.file->bomLength;
            m_lineNumber = request.file->bomLength < request.file->length ? 1 : 0;
        } else if (resumableFromEnd(previous)) {
            m_statistics.checkpoints = previous.checkpoints;
            m_statistics.jsonAtLastCheckpoint = previous.jsonAtLastCheckpoint;
            m_chunkEnd = previous.checkpoints.last().byteOffset + qint64(m_buffer.size());
            m_byteOffset = previous.countedTo;
            m_lineNumber = previous.lineCount;
            if (m_json)
                static_cast<JsonCounterState &>(*m_json) = *previous.jsonAtEnd;
        } else {
            m_statistics.checkpoints = previous.checkpoints;
            const LineCheckpoint last = m_statistics.checkpoints.takeLast();
            m_byteOffset = last.byteOffset;
            m_lineNumber = last.lineNumber;
            if (m_json)
                static_cast<JsonCounterState &>(*m_json) = *previous.jsonAtLastCheckpoint;
        }
        m_statistics.countedFrom = m_byteOffset;
    }

    bool atEnd() const { return m_byteOffset >= m_request.file->length; }
    qint64 byteOffset() const { return m_byteOffset; }
    qint64 lineNumber() const { return m_lineNumber; }
    double fraction() const { return double(m_byteOffset) / double(qMax<qint64>(m_request.file->length, 1)); }

    // Records the next chunk's checkpoint and counts the chunk. Returns its
    // bytes, valid until the next call. A file that ends before the length it was
    // opened with fails the walk.
    QByteArrayView countNextChunk()
    {
        if (m_byteOffset >= m_chunkEnd) {
            m_statistics.checkpoints.append(LineCheckpoint{m_byteOffset, m_lineNumber});
            if (m_json)
                m_statistics.jsonAtLastCheckpoint = *m_json;
            m_chunkEnd = m_byteOffset + qint64(m_buffer.size());
        }
        const qint64 wanted = qMin(m_chunkEnd, m_request.file->length) - m_byteOffset;
        const qint64 bytesRead = m_file.read(m_byteOffset, m_buffer.data(), wanted);
        if (bytesRead < wanted)
            throw FileSystemError::changedWhileRead(m_request.file->path);
        const QByteArrayView chunk(m_buffer.data(), bytesRead);
        if (m_json)
            m_json->addBytes(chunk, m_request.file->encoding);
        m_lineNumber += countLineFeeds(chunk, m_request.file->encoding);
        m_byteOffset += bytesRead;
        return chunk;
    }

    // Hands what is counted so far to the analysis's record: only the newest
    // checkpoint is copied, so a long count pays nothing for its length.
    void record(CountSoFar &soFar) const
    {
        const std::optional<JsonCounterState> json = m_json ? std::optional<JsonCounterState>(*m_json) : std::nullopt;
        soFar.record(m_statistics, m_lineNumber, m_byteOffset, json);
    }

    // The statistics of the bytes counted so far, which a later walk can extend.
    FileStatistics takeStatistics()
    {
        m_statistics.lineCount = m_lineNumber;
        m_statistics.countedTo = m_byteOffset;
        if (m_json) {
            m_statistics.jsonObjectCount = m_json->count;
            m_statistics.jsonAtEnd = *m_json;
        }
        return std::move(m_statistics);
    }

private:
    const StatisticsRequest &m_request;
    RandomAccessFile m_file;
    std::vector<char> m_buffer;
    // The statistics stopped inside the chunk of their last checkpoint, with
    // whole units and the counter state known there.
    bool resumableFromEnd(const FileStatistics &previous) const
    {
        const qint64 lastCheckpoint = previous.checkpoints.last().byteOffset;
        return previous.countedTo >= lastCheckpoint && previous.countedTo <= m_request.file->length
               && previous.countedTo - lastCheckpoint <= qint64(m_buffer.size())
               && (previous.countedTo - m_request.file->bomLength) % unitWidth(m_request.file->encoding) == 0
               && (!m_json || previous.jsonAtEnd);
    }

    qint64 m_byteOffset = 0;
    // Where the chunk being counted ends; the next one begins with a checkpoint.
    qint64 m_chunkEnd = 0;
    qint64 m_lineNumber = 0;
    std::optional<JsonObjectCounter> m_json;
    FileStatistics m_statistics;
};

} // namespace

void statisticsWorker(WorkerChannel<FileStatistics> &channel, const StatisticsRequest &request)
{
    if (request.foreground)
        useIdleIoPriority();
    ChunkCounter counter(request);
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (!counter.atEnd()) {
        if (!channel.yieldTo(request.foreground.get()))
            return;
        counter.countNextChunk();
        if (request.soFar)
            counter.record(*request.soFar);
        const bool last = counter.atEnd();
        if (last || sinceProgress.elapsed() >= progressIntervalMs) {
            channel.progress(counter.fraction());
            sinceProgress.restart();
        }
        if (!last && !channel.pause(request.pause))
            return;
    }
    channel.result(counter.takeStatistics());
}

void lineScanWorker(WorkerChannel<LineScan> &channel, const StatisticsRequest &request, qint64 lineNumber)
{
    ChunkCounter counter(request);
    // Where the last line feed so far ends: the answer for a line past the end,
    // and for line 1.
    qint64 lastLineStart = request.file->bomLength;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (!counter.atEnd() && lineNumber > 1) {
        const qint64 chunkStart = counter.byteOffset();
        const qint64 chunkLine = counter.lineNumber();
        const QByteArrayView chunk = counter.countNextChunk();
        if (lineNumber <= counter.lineNumber()) {
            const qint64 lineStart = chunkStart + afterLineFeed(chunk, request.file->encoding, lineNumber - chunkLine);
            channel.result(LineScan{lineStart, counter.takeStatistics()});
            return;
        }
        if (counter.lineNumber() > chunkLine)
            lastLineStart = chunkStart + lastNewline(chunk, request.file->encoding) + unitWidth(request.file->encoding);
        if (sinceProgress.elapsed() >= scanProgressIntervalMs) {
            channel.progress(counter.fraction());
            sinceProgress.restart();
        }
        if (channel.stopRequested())
            return;
    }
    channel.progress(counter.fraction());
    channel.result(LineScan{lastLineStart, counter.takeStatistics()});
}

void CountSoFar::record(const FileStatistics &counted, qint64 lineNumber, qint64 byteOffset,
                        const std::optional<JsonCounterState> &json)
{
    const std::lock_guard lock(m_mutex);
    if (!m_statistics) {
        m_statistics = counted;
    } else {
        for (qsizetype i = m_statistics->checkpoints.size(); i < counted.checkpoints.size(); ++i)
            m_statistics->checkpoints.append(counted.checkpoints.at(i));
        m_statistics->jsonAtLastCheckpoint = counted.jsonAtLastCheckpoint;
    }
    m_statistics->lineCount = lineNumber;
    m_statistics->countedTo = byteOffset;
    if (json) {
        m_statistics->jsonObjectCount = json->count;
        m_statistics->jsonAtEnd = *json;
    }
}

std::optional<FileStatistics> CountSoFar::statistics() const
{
    const std::lock_guard lock(m_mutex);
    return m_statistics;
}

qint64 lineAtOffsetWorker(const LineLookupRequest &request)
{
    const RandomAccessFile file = RandomAccessFile::openForReading(request.file->path);
    std::vector<char> buffer(size_t(qMin(qMax<qint64>(request.endOffset - request.startOffset, 0), lookupPieceBytes)));
    qint64 line = request.startLine;
    qint64 position = request.startOffset;
    while (position < request.endOffset) {
        // Pieces are even, so UTF-16 units never straddle two of them.
        const qint64 bytesRead =
            file.read(position, buffer.data(), qMin<qint64>(qint64(buffer.size()), request.endOffset - position));
        if (bytesRead == 0)
            break;
        line += countLineFeeds(QByteArrayView(buffer.data(), bytesRead), request.file->encoding);
        position += bytesRead;
    }
    return line;
}

qint64 lineStartWorker(const LineStartRequest &request)
{
    const RandomAccessFile file = RandomAccessFile::openForReading(request.file->path);
    std::vector<char> buffer(size_t(qMax<qint64>(request.endOffset - request.startOffset, 0)));
    const qint64 bytesRead = file.read(request.startOffset, buffer.data(), qint64(buffer.size()));
    const qsizetype found = afterLineFeed(QByteArrayView(buffer.data(), bytesRead), request.file->encoding,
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

FileStatisticsService::FileStatisticsService(qint64 chunkSize, std::chrono::microseconds pause,
                                             std::shared_ptr<ForegroundGate> foreground)
    : m_chunkSize(chunkSize), m_pause(pause), m_foreground(std::move(foreground))
{
}

internal::StatisticsRequest FileStatisticsService::request(OpenedFilePtr file, FileStatistics previous) const
{
    return {file, m_chunkSize, isJson(file->path), m_pause, m_foreground, std::move(previous)};
}

QCoro::Task<std::optional<FileStatistics>> FileStatisticsService::analyze(OpenedFilePtr file,
                                                                          ProgressCallback onProgress)
{
    return extend(std::move(file), FileStatistics{}, std::move(onProgress));
}

QCoro::Task<std::optional<FileStatistics>> FileStatisticsService::extend(OpenedFilePtr file, FileStatistics previous,
                                                                         ProgressCallback onProgress)
{
    internal::StatisticsRequest request = this->request(file, std::move(previous));
    m_countedFile = std::move(file);
    m_soFar = std::make_shared<internal::CountSoFar>();
    request.soFar = m_soFar;
    return m_worker.run(
        [request](WorkerChannel<FileStatistics> &channel) { internal::statisticsWorker(channel, request); },
        std::move(onProgress));
}

QCoro::Task<qint64> FileStatisticsService::lineAtOffset(OpenedFilePtr file, FileStatistics statistics,
                                                        qint64 offset) const
{
    if (statistics.lineCount == 0)
        co_return 0;
    const ForegroundGate::Guard waiting = ForegroundGate::hold(m_foreground);
    // Statistics always carry a checkpoint when they count lines; without one the
    // count simply starts at the first data byte.
    const LineCheckpoint from = statistics.checkpoints.isEmpty()
        ? LineCheckpoint{file->bomLength, 1}
        : internal::nearestCheckpoint(statistics.checkpoints, offset);
    const internal::LineLookupRequest request{file, from.byteOffset, offset, from.lineNumber};
    co_return co_await QtConcurrent::run(&internal::lineAtOffsetWorker, request);
}

void FileStatisticsService::cancel()
{
    m_worker.cancel();
}

std::optional<InterruptedCount> FileStatisticsService::interrupt()
{
    const bool running = m_worker.isRunning();
    m_worker.cancel();
    const std::optional<FileStatistics> counted = running && m_soFar ? m_soFar->statistics() : std::nullopt;
    if (!counted)
        return std::nullopt;
    return InterruptedCount{m_countedFile, *counted};
}

QCoro::Task<qint64> FileStatisticsService::lineStart(OpenedFilePtr file, FileStatistics statistics,
                                                     qint64 lineNumber) const
{
    if (lineNumber <= 1 || statistics.lineCount <= 1)
        co_return file->bomLength;
    const ForegroundGate::Guard waiting = ForegroundGate::hold(m_foreground);
    const qint64 line = qMin(lineNumber, statistics.lineCount);
    // The last checkpoint on an earlier line: the line feed that ends that line
    // lies between it and the next checkpoint, which is on the line or later.
    const auto after = std::lower_bound(statistics.checkpoints.cbegin(), statistics.checkpoints.cend(), line,
                                        [](const LineCheckpoint &c, qint64 value) { return c.lineNumber < value; });
    const LineCheckpoint from =
        after == statistics.checkpoints.cbegin() ? LineCheckpoint{file->bomLength, 1} : *std::prev(after);
    const qint64 end = after == statistics.checkpoints.cend() ? file->length : after->byteOffset;
    const internal::LineStartRequest request{file, from.byteOffset, end, from.lineNumber, line};
    auto reply = QtConcurrent::run(&internal::lineStartWorker, request);
    co_return co_await reply;
}

QCoro::Task<std::optional<LineScan>> FileStatisticsService::scanToLine(OpenedFilePtr file, qint64 lineNumber,
                                                                       ProgressCallback onProgress)
{
    const ForegroundGate::Guard waiting = ForegroundGate::hold(m_foreground);
    const internal::StatisticsRequest request = this->request(std::move(file));
    BackgroundWorker<LineScan>::Work work = [request, lineNumber](WorkerChannel<LineScan> &channel) {
        internal::lineScanWorker(channel, request, lineNumber);
    };
    auto run = m_lineScan.run(std::move(work), std::move(onProgress));
    co_return co_await std::move(run);
}

void FileStatisticsService::cancelLineScan()
{
    m_lineScan.cancel();
}
