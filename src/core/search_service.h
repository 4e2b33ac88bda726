#pragma once

#include "foreground_gate.h"
#include "match_options.h"
#include "models.h"
#include "pattern_scanner.h"
#include "random_access_file.h"
#include "regex_matcher.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QCoroTask>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace internal {
struct ChunkPlan;
}

// Finds the next or previous occurrence of a query (a literal text, or one
// matched on the text) by streaming through the file's bytes one chunk at a
// time, without an index. The coroutine runs on the UI thread and only
// sequences: each chunk is read and scanned on the worker pool, and between
// chunks it reports progress, yields to the event loop and looks at the cancel
// flag. The pool reads the next chunks ahead meanwhile (except for a backward
// search on the text, which reads one chunk after another); what they find is
// used only when the search gets to them, so the answers, the progress reports
// and the moments a cancel takes effect are those of reading one chunk after
// another.
class SearchService
{
public:
    using ProgressCallback = std::function<void(double)>;

    // The default is the screen's chunk of 1 MiB of start positions per step.
    // A line matched on its text is read whole up to maxLineBytes; a longer
    // one is matched in pieces of that size. A search holds the foreground
    // gate while it runs, so the paced background workers yield to it.
    explicit SearchService(qint64 chunkSize = 1'048'576, qint64 maxLineBytes = internal::wholeLineLimit,
                           std::shared_ptr<ForegroundGate> foreground = {})
        : m_chunkSize(chunkSize), m_maxLineBytes(maxLineBytes), m_foreground(std::move(foreground))
    {
    }

    qint64 chunkSize() const { return m_chunkSize; }

    // Forward: the first occurrence starting at or after startOffset. Backward:
    // the last one starting before it. Nothing when there is none or the search
    // was cancelled; a FileSystemError when the file cannot be read.
    QCoro::Task<std::optional<SearchResult>> search(OpenedFilePtr file, QString query, qint64 startOffset,
                                                    bool forward, bool matchCase, ProgressCallback onProgress = {});
    // As above, with the query matched as the options say (invert does not
    // apply). A match never holds a line feed. A regular expression the engine
    // refuses throws FormatError before the file is opened.
    QCoro::Task<std::optional<SearchResult>> search(OpenedFilePtr file, QString query, qint64 startOffset,
                                                    bool forward, MatchOptions options,
                                                    ProgressCallback onProgress = {});
    // Stops every running search at its next chunk border.
    // Also stops the matching of a chunk under way, between two lines.
    void cancel();
    ~SearchService();
    // Of the last search on the text: the file offset of the line nearest
    // its start that the expression was too complex for, and which the
    // search passed over.
    std::optional<qint64> skippedLine() const { return m_skippedLine; }

private:
    QCoro::Task<std::optional<SearchResult>> searchText(OpenedFilePtr file, QString query, qint64 startOffset,
                                                        bool forward, MatchOptions options,
                                                        ProgressCallback onProgress);
    QCoro::Task<std::optional<SearchResult>> searchTextBackward(OpenedFilePtr file,
                                                                std::shared_ptr<internal::RegexMatcher> matcher,
                                                                qint64 start, ProgressCallback onProgress);
    // The chunks of the plan from start on, read ahead on the pool.
    template <typename Reader>
    QCoro::Task<std::optional<SearchResult>> searchChunks(std::shared_ptr<Reader> reader, internal::ChunkPlan plan,
                                                          qint64 start, ProgressCallback onProgress);

    qint64 m_chunkSize;
    qint64 m_maxLineBytes;
    std::shared_ptr<ForegroundGate> m_foreground;
    bool m_cancelled = false;
    // The search on the text under way asks this between lines.
    std::shared_ptr<std::atomic<bool>> m_textStop;
    std::optional<qint64> m_skippedLine;
};

namespace internal {

// One chunk of a search: the bytes to read, and the highest start position to
// test when scanning backward.
struct ChunkRequest
{
    qint64 offset = 0;
    qint64 count = 0;
    qsizetype highestStart = 0;
    bool forward = true;

    bool operator==(const ChunkRequest &) const = default;
};

ChunkRequest forwardChunk(qint64 position, qint64 length, qint64 patternLength, qint64 chunkSize);
ChunkRequest backwardChunk(qint64 end, qint64 bom, qint64 length, qint64 patternLength, qint64 chunkSize);

// The chunks of one search. A forward position is where a chunk starts, a
// backward one where its start positions end.
struct ChunkPlan
{
    bool forward = true;
    qint64 bom = 0;
    qint64 length = 0;
    qint64 patternLength = 0;
    qint64 chunkSize = 0;

    bool hasChunkAt(qint64 position) const;
    ChunkRequest chunkAt(qint64 position) const;
    // The position of the next chunk when this one is read whole.
    qint64 after(const ChunkRequest &chunk) const;
};

struct ChunkScan
{
    // Forward: how much of the chunk the file still held.
    qint64 bytesRead = 0;
    qsizetype match = -1;
    qsizetype matchLength = 0;
    // A read failure, raised by the search when it gets to this chunk.
    std::exception_ptr failure;
    // The file offset of the first line the expression was too complex for, or -1.
    qint64 skippedLine = -1;
};

// One search's file handle and scanner. A chunk is read and scanned piece by
// piece, so each piece is compared while it is still in the processor's cache.
// Several chunks may be scanned at once, each on its own thread.
class ChunkReader
{
public:
    // Chunks and pieces start on a code unit of the encoding.
    ChunkReader(const QString &path, QByteArrayView pattern, bool matchCase, TextFileEncoding encoding,
                qsizetype pieceSize);

    // Reads the chunk and finds its first start, or its last one at or below
    // highestStart. A read failure comes back in the result.
    ChunkScan scan(const ChunkRequest &request) const;
    // Makes every scan still running or yet to run end at its next piece, with
    // no result: the search no longer needs them.
    void stop() { m_stopped = true; }
    // Releases the handle; no scan may be running.
    void close() { m_file.reset(); }

private:
    ChunkScan scanForward(const ChunkRequest &request, char *buffer) const;
    ChunkScan scanBackward(const ChunkRequest &request, char *buffer) const;

    std::optional<RandomAccessFile> m_file;
    PatternScanner m_scanner;
    qsizetype m_pieceSize;
    std::atomic<bool> m_stopped = false;
};

// Asks whether stop holds: a search on the text's matchers ask it between lines.
std::function<bool()> stopRequest(std::shared_ptr<const std::atomic<bool>> stop);

std::shared_ptr<ChunkReader> openChunkReader(const QString &path, const QByteArray &pattern, bool matchCase,
                                             TextFileEncoding encoding, qsizetype pieceSize);

// One forward search on the text, chunk by chunk like the literal search: the
// lines that hold a chunk's start positions are read whole (up to
// maxLineBytes of a line) and matched. Several chunks may be matched at once,
// each with a matcher and a buffer of its own, as a matcher is not shared
// between threads.
class TextChunkReader
{
public:
    // The matcher is the first of the search's; more are made as chunks
    // are matched at once.
    TextChunkReader(OpenedFilePtr file, std::unique_ptr<RegexMatcher> matcher, QString query, MatchOptions options,
                    qint64 maxLineBytes, std::shared_ptr<const std::atomic<bool>> stop);

    // The first match that starts at or after the chunk's first position. It
    // may start past the chunk, in the line that crosses its end, when the
    // chunk holds none. A read failure comes back in the result.
    ChunkScan scan(const ChunkRequest &request) const;
    // Chunks not yet begun are then not read.
    void stop() { m_stopped = true; }
    // Releases the handle; no scan may be running.
    void close() { m_file.reset(); }

private:
    struct Workspace
    {
        std::unique_ptr<RegexMatcher> matcher;
        QByteArray text;
    };

    Workspace take() const;
    std::function<bool()> stopRequest() const;
    void giveBack(Workspace workspace) const;

    OpenedFilePtr m_opened;
    std::optional<RandomAccessFile> m_file;
    QString m_query;
    MatchOptions m_options;
    qint64 m_maxLineBytes;
    std::shared_ptr<const std::atomic<bool>> m_cancelled;
    std::atomic<bool> m_stopped = false;
    mutable std::mutex m_idleMutex;
    mutable std::vector<Workspace> m_idle;
};

// The lines that hold a chunk's start positions, read into text (its capacity
// kept): from the start of the line of the first to the end of the line of the
// last, up to maxLineBytes of each. Returns where the text starts.
qint64 readChunkLines(const RandomAccessFile &file, const OpenedFile &opened, const ChunkRequest &request,
                      qint64 maxLineBytes, QByteArray &text);

// One step of a backward search on the text: the lines around a chunk are
// read whole (up to maxLineBytes of a line), so each is matched on its own.
struct TextChunkScan
{
    std::optional<SearchResult> match;
    // Where this chunk's lines start, below which the next chunk looks.
    qint64 next = 0;
    // The file offset of the last line the expression was too complex for, or -1.
    qint64 skippedLine = -1;
};

// Backward: the last match that starts below `end`, in the lines that start
// within chunkSize bytes before it.
TextChunkScan scanTextBackward(const RandomAccessFile &file, const RegexMatcher &matcher, const OpenedFile &opened,
                               qint64 end, qint64 chunkSize, qint64 maxLineBytes);

} // namespace internal
