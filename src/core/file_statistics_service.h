#pragma once

#include "background_worker.h"
#include "models.h"

#include <QCoroTask>

#include <QByteArrayView>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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

// What a count has done so far, kept by its worker after every chunk, so that
// a count the user interrupts keeps its work for the next one to extend.
class CountSoFar
{
public:
    void record(const FileStatistics &counted, qint64 lineNumber, qint64 byteOffset,
                const std::optional<JsonCounterState> &json);
    std::optional<FileStatistics> statistics() const;

private:
    mutable std::mutex m_mutex;
    std::optional<FileStatistics> m_statistics;
};

struct StatisticsRequest
{
    OpenedFilePtr file;
    qint64 chunkSize = 1'048'576;
    bool countJson = false;
    std::chrono::microseconds pause{0};
    // With a gate, the count yields to it before every chunk and reads in the
    // idle I/O class.
    std::shared_ptr<ForegroundGate> foreground{};
    // Statistics of the file's first bytes to continue from; empty ones, without
    // a checkpoint, make the count start at the first data byte.
    FileStatistics previous{};
    // Where an analysis keeps what it has counted; none for a line scan.
    std::shared_ptr<CountSoFar> soFar{};
};

} // namespace internal

// A scan to a line before the file is counted: where the line starts, and the
// statistics of the bytes the scan counted on its way, for the count that
// follows to extend.
struct LineScan
{
    qint64 lineStart = 0;
    FileStatistics counted;
};

// An analysis stopped on the way: the statistics of the bytes it had counted,
// for a later count of the same file to extend.
struct InterruptedCount
{
    OpenedFilePtr file;
    FileStatistics counted;
};

// Counts the lines of a file (and, for JSON files, the objects in it) on a
// background worker, recording a checkpoint every chunk, and later finds the line
// that holds any byte offset by counting only from the nearest checkpoint.
class FileStatisticsService
{
public:
    using ProgressCallback = std::function<void(double)>;

    // A chunk is also the spacing of the checkpoints. Between chunks the count
    // pauses for a fixed time, or, given a foreground gate, yields to it: the
    // screen's lookups hold it while they run (each its own hold), so they are
    // never queued behind the count.
    explicit FileStatisticsService(qint64 chunkSize = 1'048'576,
                                   std::chrono::microseconds pause = std::chrono::milliseconds(4),
                                   std::shared_ptr<ForegroundGate> foreground = {});

    qint64 chunkSize() const { return m_chunkSize; }
    std::chrono::microseconds pause() const { return m_pause; }

    // Completes with nothing when cancelled or superseded by another analysis;
    // rethrows a FileSystemError of the worker.
    QCoro::Task<std::optional<FileStatistics>> analyze(OpenedFilePtr file, ProgressCallback onProgress = {});
    // The same count, continued from the statistics of the file's first bytes:
    // those of its shorter self before it grew, or what a line scan counted. Only
    // the bytes from their last checkpoint on are read, and the outcome equals
    // analyze of the whole file. The caller has made sure that the encoding and
    // the byte-order mark did not change.
    QCoro::Task<std::optional<FileStatistics>> extend(OpenedFilePtr file, FileStatistics previous,
                                                      ProgressCallback onProgress = {});
    // The 1-based line holding the byte at offset, or 0 for a file without lines.
    // Independent of analyze: each call has its own one-shot worker.
    QCoro::Task<qint64> lineAtOffset(OpenedFilePtr file, FileStatistics statistics, qint64 offset) const;
    // Abandons the analysis, not a line scan.
    void cancel();
    // The same, keeping what the analysis had counted; nothing when none ran
    // or it had not counted a chunk yet.
    std::optional<InterruptedCount> interrupt();

    // The byte offset of the first byte of a line, found from the checkpoint
    // before it by reading at most one checkpoint interval on a one-shot worker.
    // A line past the end is the last line; a file without lines answers its
    // first data offset.
    QCoro::Task<qint64> lineStart(OpenedFilePtr file, FileStatistics statistics, qint64 lineNumber) const;
    // The same before the file is counted: counts from the start, without the
    // analysis's pause because the user waits for it, and stops in the chunk that
    // holds the line. Completes with nothing when cancelled or superseded.
    QCoro::Task<std::optional<LineScan>> scanToLine(OpenedFilePtr file, qint64 lineNumber,
                                                    ProgressCallback onProgress = {});
    void cancelLineScan();

private:
    internal::StatisticsRequest request(OpenedFilePtr file, FileStatistics previous = {}) const;

    qint64 m_chunkSize;
    std::chrono::microseconds m_pause;
    std::shared_ptr<ForegroundGate> m_foreground;
    BackgroundWorker<FileStatistics> m_worker;
    // Of the analysis that runs, or ran last.
    OpenedFilePtr m_countedFile;
    std::shared_ptr<internal::CountSoFar> m_soFar;
    BackgroundWorker<LineScan> m_lineScan;
};

namespace internal {

// The counting worker: posts progress at most every 350 ms and after the last
// chunk, then the statistics; returns early without a result when stopped.
// Fails when the file ends before the length it was opened with.
void statisticsWorker(WorkerChannel<FileStatistics> &channel, const StatisticsRequest &request);

// The line scan worker: counts as the counting worker does, without pauses,
// until the chunk that holds the start of the line; posts progress at most every
// 100 ms.
void lineScanWorker(WorkerChannel<LineScan> &channel, const StatisticsRequest &request, qint64 lineNumber);

struct LineLookupRequest
{
    OpenedFilePtr file;
    qint64 startOffset = 0;
    qint64 endOffset = 0;
    qint64 startLine = 1;
};

qint64 lineAtOffsetWorker(const LineLookupRequest &request);

struct LineStartRequest
{
    OpenedFilePtr file;
    // A checkpoint before the line, and the next checkpoint's offset or the
    // file's length: the line starts in between.
    qint64 startOffset = 0;
    qint64 endOffset = 0;
    qint64 startLine = 1;
    qint64 lineNumber = 1;
};

qint64 lineStartWorker(const LineStartRequest &request);

// The checkpoint to count from: the last one at or before offset, else the first.
LineCheckpoint nearestCheckpoint(const QList<LineCheckpoint> &checkpoints, qint64 offset);

} // namespace internal
