#pragma once

#include "background_worker.h"
#include "models.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// Counts the lines of a file (and, for JSON files, the objects in it) on a
// background worker, recording a checkpoint every chunk, and later finds the line
// that holds any byte offset by counting only from the nearest checkpoint.
class FileStatisticsService
{
public:
    using ProgressCallback = std::function<void(double)>;

    // The defaults are the screen's: 1 MiB chunks and checkpoint spacing, and a
    // 4 ms pause between chunks that leaves the disk to window loads.
    explicit FileStatisticsService(qint64 chunkSize = 1'048'576,
                                   std::chrono::microseconds pause = std::chrono::milliseconds(4));

    qint64 chunkSize() const { return m_chunkSize; }
    std::chrono::microseconds pause() const { return m_pause; }

    // Completes with nothing when cancelled or superseded by another analysis;
    // rethrows a FileSystemError of the worker.
    QCoro::Task<std::optional<FileStatistics>> analyze(OpenedFilePtr file, ProgressCallback onProgress = {});
    // The statistics of a file that grew, with the bytes it had kept, from the
    // statistics of its shorter self: only the bytes from the last checkpoint on
    // are read, and the outcome equals analyze of the whole file. The caller has
    // made sure that the encoding and the byte-order mark did not change.
    QCoro::Task<std::optional<FileStatistics>> extend(OpenedFilePtr file, FileStatistics previous,
                                                      ProgressCallback onProgress = {});
    // The 1-based line holding the byte at offset, or 0 for a file without lines.
    // Independent of analyze: each call has its own one-shot worker.
    QCoro::Task<qint64> lineAtOffset(OpenedFilePtr file, FileStatistics statistics, qint64 offset) const;
    void cancel();

private:
    QCoro::Task<std::optional<FileStatistics>> count(OpenedFilePtr file, std::optional<FileStatistics> previous,
                                                     ProgressCallback onProgress);

    qint64 m_chunkSize;
    std::chrono::microseconds m_pause;
    BackgroundWorker<FileStatistics> m_worker;
};

namespace internal {

// Counts opening braces outside JSON string literals, at any depth. Its state
// carries across chunk borders, so one counter serves a whole file.
struct JsonObjectCounter : JsonCounterState
{
    void addCodeUnit(quint16 unit)
    {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (unit == u'\\')
                escaped = true;
            else if (unit == u'"')
                inString = false;
            return;
        }
        if (unit == u'"')
            inString = true;
        else if (unit == u'{')
            ++count;
    }

    void addBytes(QByteArrayView bytes, TextFileEncoding encoding);
};

struct StatisticsRequest
{
    QString path;
    qint64 length = 0;
    TextFileEncoding encoding = TextFileEncoding::utf8;
    qint64 bomLength = 0;
    qint64 chunkSize = 1'048'576;
    bool countJson = false;
    std::chrono::microseconds pause{0};
    // Statistics of the file's first bytes to continue from, if any.
    std::optional<FileStatistics> previous{};
};

// The counting worker: posts progress at most every 350 ms and after the last
// chunk, then the statistics; returns early without a result when stopped.
// Fails when the file ends before the length it was opened with.
void statisticsWorker(WorkerChannel<FileStatistics> &channel, const StatisticsRequest &request);

struct LineLookupRequest
{
    QString path;
    TextFileEncoding encoding = TextFileEncoding::utf8;
    qint64 startOffset = 0;
    qint64 endOffset = 0;
    qint64 startLine = 1;
};

qint64 lineAtOffsetWorker(const LineLookupRequest &request);

// The checkpoint to count from: the last one at or before offset, else the first.
LineCheckpoint nearestCheckpoint(const QList<LineCheckpoint> &checkpoints, qint64 offset);

} // namespace internal
