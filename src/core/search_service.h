#pragma once

#include "models.h"
#include "random_access_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Finds the next or previous occurrence of a literal text by streaming through
// the file's bytes one chunk at a time, without an index. The coroutine runs on
// the UI thread and only sequences: each chunk is read and scanned on the worker
// pool, and between chunks it reports progress, yields to the event loop and
// looks at the cancel flag.
class SearchService
{
public:
    using ProgressCallback = std::function<void(double)>;

    // The default is the screen's chunk of 1 MiB of start positions per step.
    explicit SearchService(qint64 chunkSize = 1'048'576) : m_chunkSize(chunkSize) {}

    qint64 chunkSize() const { return m_chunkSize; }

    // Forward: the first occurrence starting at or after startOffset. Backward:
    // the last one starting before it. Nothing when there is none or the search
    // was cancelled; a FileSystemError when the file cannot be read.
    QCoro::Task<std::optional<SearchResult>> search(OpenedFilePtr file, QString query, qint64 startOffset,
                                                    bool forward, bool matchCase, ProgressCallback onProgress = {});
    // Stops every running search at its next chunk border.
    void cancel() { m_cancelled = true; }

private:
    qint64 m_chunkSize;
    bool m_cancelled = false;
};

namespace internal {

// True when pattern matches bytes at position, folding A-Z to a-z in both when
// matchCase is false. The reference every faster scan is held to.
bool matchesAt(QByteArrayView bytes, QByteArrayView pattern, qsizetype position, bool matchCase);
// Tests the start positions 0 .. size - L in increasing order; -1 when none.
qsizetype naiveIndexOf(QByteArrayView bytes, QByteArrayView pattern, bool matchCase);
// Tests the start positions min(highestStart, size - L) down to 0; -1 when none.
qsizetype naiveLastIndexOf(QByteArrayView bytes, QByteArrayView pattern, qsizetype highestStart, bool matchCase);

// The same answers as the naive scans, many positions at a time: a start is
// verified only where two probe bytes of the pattern both match, and those are
// compared sixteen positions per step.
class PatternScanner
{
public:
    PatternScanner(QByteArrayView pattern, bool matchCase);

    qsizetype size() const { return m_pattern.size(); }
    qsizetype indexOf(QByteArrayView bytes) const;
    qsizetype lastIndexOf(QByteArrayView bytes, qsizetype highestStart) const;
    // Appends every start position in bytes, in increasing order, in one pass.
    void appendAllIndexes(QByteArrayView bytes, std::vector<qsizetype> &starts) const;

private:
    bool candidateAt(const char *at) const;
    bool verifyAt(const char *at) const;

    QByteArray m_pattern; // folded when matching without case
    bool m_matchCase;
    qsizetype m_firstProbe = 0;
    qsizetype m_secondProbe = 0;
};

// One chunk of a search: the bytes to read, and the highest start position to
// test when scanning backward.
struct ChunkRequest
{
    qint64 offset = 0;
    qint64 count = 0;
    qsizetype highestStart = 0;
    bool forward = true;
};

ChunkRequest forwardChunk(qint64 position, qint64 length, qint64 patternLength, qint64 chunkSize);
ChunkRequest backwardChunk(qint64 end, qint64 bom, qint64 length, qint64 patternLength, qint64 chunkSize);

struct ChunkScan
{
    qint64 bytesRead = 0;
    qsizetype match = -1;
};

// One search's file handle, chunk buffer and scanner. Its calls run on the
// worker pool one after another, never at once.
class ChunkReader
{
public:
    ChunkReader(const QString &path, QByteArrayView pattern, bool matchCase, qint64 chunkSize);

    // Reads the chunk and finds its first start, or its last one at or below
    // highestStart.
    ChunkScan scan(const ChunkRequest &request);
    // Releases the handle at once, whoever still holds the reader.
    void close() { m_file.reset(); }

private:
    std::optional<RandomAccessFile> m_file;
    PatternScanner m_scanner;
    QByteArray m_buffer;
};

std::shared_ptr<ChunkReader> openChunkReader(const QString &path, const QByteArray &pattern, bool matchCase,
                                             qint64 chunkSize);
ChunkScan scanChunk(const std::shared_ptr<ChunkReader> &reader, const ChunkRequest &request);

} // namespace internal
