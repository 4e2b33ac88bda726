#include "search_service.h"

#include "errors.h"
#include "regex_matcher.h"
#include "text_encoding.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent>

#include <algorithm>
#include <deque>
#include <utility>

using namespace std::chrono_literals;

namespace internal {

ChunkRequest forwardChunk(qint64 position, qint64 length, qint64 patternLength, qint64 chunkSize)
{
    // L - 1 bytes beyond the chunk's positions, so a match crossing into the
    // next chunk is found in this one.
    const qint64 count = qMin(patternLength + chunkSize - 1, length - position);
    return {position, count, qsizetype(count - patternLength), true};
}

ChunkRequest backwardChunk(qint64 end, qint64 bom, qint64 length, qint64 patternLength, qint64 chunkSize)
{
    // Reaches L - 1 bytes past the end, so a match that starts before it and
    // crosses it is found in this chunk.
    const qint64 start = qMax(bom, end - chunkSize);
    return {start, qMin(length, end + patternLength - 1) - start, qsizetype(end - start - 1), false};
}

bool ChunkPlan::hasChunkAt(qint64 position) const
{
    return forward ? position < length : position > bom;
}

ChunkRequest ChunkPlan::chunkAt(qint64 position) const
{
    return forward ? forwardChunk(position, length, patternLength, chunkSize)
                   : backwardChunk(position, bom, length, patternLength, chunkSize);
}

qint64 ChunkPlan::after(const ChunkRequest &chunk) const
{
    return forward ? chunk.offset + qMin(chunkSize, chunk.count) : chunk.offset;
}

ChunkReader::ChunkReader(const QString &path, QByteArrayView pattern, bool matchCase, qsizetype pieceSize)
    : m_file(RandomAccessFile::openForReading(path)), m_scanner(pattern, matchCase), m_pieceSize(pieceSize)
{
}

ChunkScan ChunkReader::scan(const ChunkRequest &request) const
{
    // Each call its own piece buffer: chunks in flight are scanned on several
    // threads at once.
    const auto buffer = std::make_unique_for_overwrite<char[]>(size_t(m_pieceSize + m_scanner.size() - 1));
    try {
        return request.forward ? scanForward(request, buffer.get()) : scanBackward(request, buffer.get());
    } catch (const FileSystemError &) {
        return {0, -1, std::current_exception()};
    }
}

// Each piece holds L - 1 bytes beyond its start positions, like a chunk, so the
// pieces together test exactly the chunk's positions.
ChunkScan ChunkReader::scanForward(const ChunkRequest &request, char *buffer) const
{
    const qint64 overlap = m_scanner.size() - 1;
    for (qint64 piece = 0; !m_stopped.load(std::memory_order_relaxed); piece += m_pieceSize) {
        const qint64 wanted = qMin(m_pieceSize + overlap, request.count - piece);
        const qint64 got = m_file->read(request.offset + piece, buffer, wanted);
        const qsizetype match = m_scanner.indexOf(QByteArrayView(buffer, got));
        if (match >= 0)
            return {piece + got, piece + match, {}};
        // A short read means the file ends here; the chunk is what could be read.
        if (got < wanted || piece + got == request.count)
            return {piece + got, -1, {}};
    }
    return {};
}

// The pieces from the highest start down, so the first match found is the last.
ChunkScan ChunkReader::scanBackward(const ChunkRequest &request, char *buffer) const
{
    const qint64 overlap = m_scanner.size() - 1;
    for (qint64 piece = request.highestStart / m_pieceSize * m_pieceSize;
         piece >= 0 && !m_stopped.load(std::memory_order_relaxed); piece -= m_pieceSize) {
        const qint64 wanted = qMin(m_pieceSize + overlap, request.count - piece);
        const qint64 got = m_file->read(request.offset + piece, buffer, wanted);
        const qsizetype match = m_scanner.lastIndexOf(QByteArrayView(buffer, got), request.highestStart - piece);
        if (match >= 0)
            return {0, piece + match, {}};
    }
    return {};
}

std::shared_ptr<ChunkReader> openChunkReader(const QString &path, const QByteArray &pattern, bool matchCase,
                                             qsizetype pieceSize)
{
    return std::make_shared<ChunkReader>(path, pattern, matchCase, pieceSize);
}

ChunkScan scanChunk(const std::shared_ptr<ChunkReader> &reader, const ChunkRequest &request)
{
    return reader->scan(request);
}

namespace {

// Lines are looked for this far from a chunk, so a long line is still matched
// whole while memory stays bounded; a longer one is matched in pieces.
constexpr qint64 lookBlock = 65'536;

qint64 alignDown(qint64 offset, const OpenedFile &file)
{
    return offset - (offset - file.bomLength) % unitWidth(file.encoding);
}

// The start of the line that holds `at`, looked for at most maxLineBytes back.
qint64 lineStartAt(const RandomAccessFile &file, const OpenedFile &opened, qint64 at, qint64 maxLineBytes)
{
    const qint64 lowest = alignDown(qMax(opened.bomLength, at - maxLineBytes), opened);
    // Mostly the chunk before ended a line: one unit says so.
    const qsizetype unit = unitWidth(opened.encoding);
    if (at - unit >= lowest && lineFeedAt(file.read(at - unit, unit), 0, opened.encoding) == 0)
        return at;
    for (qint64 end = at; end > lowest;) {
        const qint64 begin = alignDown(qMax(lowest, end - lookBlock), opened);
        const QByteArray block = file.read(begin, end - begin);
        const qsizetype start = lineStartBefore(block, block.size(), opened.encoding);
        if (start > 0)
            return begin + start;
        end = begin;
    }
    return lowest;
}

// Appends to text the rest of the line it ends in, up to maxLineBytes more.
void readToLineEnd(const RandomAccessFile &file, const OpenedFile &opened, qint64 textStart, QByteArray &text,
                   qint64 maxLineBytes)
{
    const qsizetype unit = unitWidth(opened.encoding);
    const qint64 limit = qMin(opened.length, textStart + text.size() + maxLineBytes);
    // Grown once: growing step by step leaves copies behind on the pool's threads.
    text.reserve(qsizetype(limit - textStart));
    qsizetype searchFrom = qMax<qsizetype>(0, text.size() - unit);
    while (textStart + text.size() < limit) {
        if (lineFeedAt(text, searchFrom, opened.encoding) >= 0)
            return;
        searchFrom = text.size() - text.size() % unit;
        const QByteArray more = file.read(textStart + text.size(), qMin(lookBlock, limit - textStart - text.size()));
        if (more.isEmpty())
            return;
        text.append(more);
    }
}

} // namespace

TextChunkScan scanTextForward(const RandomAccessFile &file, const RegexMatcher &matcher, const OpenedFile &opened,
                              qint64 from, qint64 chunkSize, qint64 maxLineBytes)
{
    const qsizetype unit = unitWidth(opened.encoding);
    const qint64 lineStart = lineStartAt(file, opened, from, maxLineBytes);
    const qint64 end = qMin(opened.length, from + chunkSize);
    // A look block more: mostly a line ends in it, which saves a second read
    // and the copy of the text that growing it takes.
    QByteArray text = file.read(lineStart, qMin(opened.length, end + lookBlock) - lineStart);
    if (lineStart + text.size() < opened.length) {
        if (lineFeedAt(text, end - lineStart, opened.encoding) < 0)
            readToLineEnd(file, opened, lineStart, text, maxLineBytes);
        const qsizetype wholeLines = lineStartBefore(text, text.size() - text.size() % unit, opened.encoding);
        if (wholeLines > from - lineStart)
            text.truncate(wholeLines);
    }
    text.truncate(text.size() - text.size() % unit);
    const qint64 next = qMax(from + unit, lineStart + text.size());
    const std::optional<ByteMatch> match = matcher.find(text, from - lineStart);
    if (!match)
        return {std::nullopt, next};
    return {SearchResult{lineStart + match->start, match->end - match->start}, next};
}

TextChunkScan scanTextBackward(const RandomAccessFile &file, const RegexMatcher &matcher, const OpenedFile &opened,
                               qint64 end, qint64 chunkSize, qint64 maxLineBytes)
{
    const qsizetype unit = unitWidth(opened.encoding);
    const qint64 chunkStart = alignDown(qMax(opened.bomLength, end - chunkSize), opened);
    QByteArray text = file.read(chunkStart, end - chunkStart);
    readToLineEnd(file, opened, chunkStart, text, maxLineBytes);
    text.truncate(text.size() - text.size() % unit);
    qint64 lineStart = chunkStart;
    qint64 textStart = chunkStart;
    if (chunkStart > opened.bomLength) {
        // The line cut by the chunk's start is the next chunk's, unless it is
        // the only one: then its start is read too.
        const qsizetype feed = lineFeedAt(text, 0, opened.encoding);
        if (feed >= 0 && chunkStart + feed + unit < end) {
            lineStart = chunkStart + feed + unit;
        } else {
            lineStart = lineStartAt(file, opened, chunkStart, maxLineBytes);
            text.prepend(file.read(lineStart, chunkStart - lineStart));
            text.truncate(text.size() - text.size() % unit);
            textStart = lineStart;
        }
    }
    const QByteArrayView lines = QByteArrayView(text).sliced(lineStart - textStart);
    const std::optional<ByteMatch> match = matcher.findLast(lines, end - lineStart);
    if (!match)
        return {std::nullopt, lineStart};
    return {SearchResult{lineStart + match->start, match->end - match->start}, lineStart};
}

} // namespace internal

namespace {

// Bytes read and scanned at a time: a piece is compared while it is still in
// the processor's cache.
constexpr qsizetype pieceSize = 256 * 1024;
// Chunks handed to the pool ahead of the one the search is at, so the pool
// threads keep reading while the coroutine reports progress and yields, even
// when the UI thread is slow to be scheduled on a busy machine.
constexpr size_t chunksAhead = 16;
// A search that has to wait wakes up when this many chunks are done rather
// than for each one.
constexpr size_t chunksPerWakeUp = 4;

struct PendingChunk
{
    internal::ChunkRequest request;
    QFuture<internal::ChunkScan> scan;
};

// The chunks on the pool, oldest first. They are planned as if every chunk is
// read whole; after a short read the rest are of no use and are dropped.
class PendingScans
{
public:
    PendingScans(const internal::ChunkPlan &plan, std::shared_ptr<internal::ChunkReader> reader)
        : m_plan(plan), m_reader(std::move(reader))
    {
    }

    // Whether the oldest chunk on the pool, if any, is the one at position.
    bool startsAt(qint64 position) const
    {
        return m_pending.empty() || m_pending.front().request == m_plan.chunkAt(position);
    }

    // Hands the pool the chunks that follow those it has, from position on.
    void fill(qint64 position)
    {
        if (!m_pending.empty())
            position = m_plan.after(m_pending.back().request);
        while (m_pending.size() < chunksAhead && m_plan.hasChunkAt(position)) {
            const internal::ChunkRequest chunk = m_plan.chunkAt(position);
            m_pending.push_back({chunk, QtConcurrent::run(&internal::scanChunk, m_reader, chunk)});
            position = m_plan.after(chunk);
        }
    }

    // What to wait for before the oldest chunk is taken.
    QFuture<internal::ChunkScan> wakeUp() const
    {
        if (m_pending.front().scan.isFinished())
            return m_pending.front().scan;
        return m_pending[qMin(m_pending.size(), chunksPerWakeUp) - 1].scan;
    }

    PendingChunk take()
    {
        PendingChunk chunk = std::move(m_pending.front());
        m_pending.pop_front();
        return chunk;
    }

    // Every chunk still on the pool, for the caller to wait for.
    std::deque<PendingChunk> takeAll() { return std::exchange(m_pending, {}); }

private:
    internal::ChunkPlan m_plan;
    std::shared_ptr<internal::ChunkReader> m_reader;
    std::deque<PendingChunk> m_pending;
};

} // namespace

QCoro::Task<std::optional<SearchResult>> SearchService::search(OpenedFilePtr file, QString query, qint64 startOffset,
                                                               bool forward, MatchOptions options,
                                                               ProgressCallback onProgress)
{
    if (options.isLiteral())
        return search(std::move(file), std::move(query), startOffset, forward, options.matchCase,
                      std::move(onProgress));
    return searchText(std::move(file), std::move(query), startOffset, forward, options, std::move(onProgress));
}

// Chunk by chunk like the literal search, one chunk at a time on the pool: the
// lines around a chunk are read whole, so no chunk border cuts a match.
QCoro::Task<std::optional<SearchResult>> SearchService::searchText(OpenedFilePtr file, QString query,
                                                                   qint64 startOffset, bool forward,
                                                                   MatchOptions options, ProgressCallback onProgress)
{
    m_cancelled = false;
    if (query.isEmpty() || !file->hasData())
        co_return std::nullopt;
    // A pattern the engine refuses fails here, before the file is opened.
    auto matcher = std::make_shared<internal::RegexMatcher>(query, options, file->encoding);
    const QString path = file->path;
    // Named first: g++ 12 destroys a lambda temporary created inside a co_await expression twice.
    auto opening = QtConcurrent::run(
        [path] { return std::make_shared<RandomAccessFile>(RandomAccessFile::openForReading(path)); });
    const std::shared_ptr<RandomAccessFile> reader = co_await opening;
    const qint64 bom = file->bomLength;
    const qint64 length = file->length;
    // Matches start on a code unit: the first one at or after the start offset.
    const qint64 unit = unitWidth(file->encoding);
    const qint64 start = qMin(length, bom + (std::clamp(startOffset, bom, length) - bom + unit - 1) / unit * unit);
    const qint64 chunkSize = m_chunkSize;
    const qint64 maxLineBytes = m_maxLineBytes;

    qint64 position = start;
    while ((forward ? position < length : position > bom) && !m_cancelled) {
        // Named first, for the lambda, as above.
        auto step = QtConcurrent::run([=] {
            return forward ? internal::scanTextForward(*reader, *matcher, *file, position, chunkSize, maxLineBytes)
                           : internal::scanTextBackward(*reader, *matcher, *file, position, chunkSize, maxLineBytes);
        });
        const internal::TextChunkScan scan = co_await step;
        if (scan.match)
            co_return scan.match;
        position = scan.next;
        const double progress = forward ? double(position - start) / double(qMax<qint64>(length - start, 1))
                                        : double(start - position) / double(qMax<qint64>(start - bom, 1));
        if (onProgress)
            onProgress(qMin(progress, 1.0));
        co_await QCoro::sleepFor(0ms);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<SearchResult>> SearchService::search(OpenedFilePtr file, QString query, qint64 startOffset,
                                                               bool forward, bool matchCase,
                                                               ProgressCallback onProgress)
{
    m_cancelled = false;
    if (query.isEmpty() || !file->hasData())
        co_return std::nullopt;
    const QByteArray pattern = TextEncoding::encode(query, file->encoding);
    if (pattern.isEmpty())
        co_return std::nullopt;

    const std::shared_ptr<internal::ChunkReader> reader = co_await QtConcurrent::run(
        &internal::openChunkReader, file->path, pattern, matchCase, qMin<qsizetype>(pieceSize, m_chunkSize));
    const qint64 bom = file->bomLength;
    const qint64 length = file->length;
    const qint64 start = std::clamp(startOffset, bom, length);
    const internal::ChunkPlan plan{forward, bom, length, pattern.size(), m_chunkSize};
    PendingScans ahead(plan, reader);

    std::optional<SearchResult> result;
    std::exception_ptr failure;
    // Forward, the start of the next chunk; backward, the end of its positions.
    qint64 position = start;
    while (plan.hasChunkAt(position) && !m_cancelled) {
        if (!ahead.startsAt(position)) {
            std::deque<PendingChunk> dropped = ahead.takeAll();
            for (PendingChunk &chunk : dropped)
                co_await chunk.scan;
        }
        ahead.fill(position);
        co_await ahead.wakeUp();
        const PendingChunk chunk = ahead.take();
        const internal::ChunkScan scan = co_await chunk.scan;
        if (scan.failure) {
            failure = scan.failure;
            break;
        }
        if (scan.match >= 0) {
            result = SearchResult{chunk.request.offset + scan.match, pattern.size()};
            break;
        }
        double progress = 0;
        if (forward) {
            const qint64 step = qMin(m_chunkSize, scan.bytesRead);
            if (step == 0)
                break;
            position += step;
            progress = double(position - start) / double(qMax<qint64>(length - start, 1));
        } else {
            position = chunk.request.offset;
            progress = double(start - position) / double(qMax<qint64>(start - bom, 1));
        }
        ahead.fill(position);
        if (onProgress)
            onProgress(progress);
        co_await QCoro::sleepFor(0ms);
    }
    // The file is closed once no chunk reads it any more.
    reader->stop();
    std::deque<PendingChunk> abandoned = ahead.takeAll();
    for (PendingChunk &chunk : abandoned)
        co_await chunk.scan;
    reader->close();
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}
