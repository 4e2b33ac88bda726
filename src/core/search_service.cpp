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

ChunkReader::ChunkReader(const QString &path, QByteArrayView pattern, bool matchCase, TextFileEncoding encoding,
                         qsizetype pieceSize)
    : m_file(RandomAccessFile::openForReading(path)), m_scanner(pattern, matchCase, encoding), m_pieceSize(pieceSize)
{
}

ChunkScan ChunkReader::scan(const ChunkRequest &request) const
{
    // Each call its own piece buffer: chunks in flight are scanned on several
    // threads at once.
    const auto buffer = std::make_unique_for_overwrite<char[]>(size_t(m_pieceSize + m_scanner.size() - 1));
    try {
        ChunkScan scan = request.forward ? scanForward(request, buffer.get()) : scanBackward(request, buffer.get());
        scan.matchLength = m_scanner.size();
        return scan;
    } catch (const FileSystemError &) {
        return {0, -1, 0, std::current_exception()};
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
            return {piece + got, piece + match, 0, {}};
        // A short read means the file ends here; the chunk is what could be read.
        if (got < wanted || piece + got == request.count)
            return {piece + got, -1, 0, {}};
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
            return {0, piece + match, 0, {}};
    }
    return {};
}

std::shared_ptr<ChunkReader> openChunkReader(const QString &path, const QByteArray &pattern, bool matchCase,
                                             TextFileEncoding encoding, qsizetype pieceSize)
{
    return std::make_shared<ChunkReader>(path, pattern, matchCase, encoding, pieceSize);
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

qint64 readChunkLines(const RandomAccessFile &file, const OpenedFile &opened, const ChunkRequest &request,
                      qint64 maxLineBytes, QByteArray &text)
{
    const qsizetype unit = unitWidth(opened.encoding);
    const qint64 lineStart = lineStartAt(file, opened, request.offset, maxLineBytes);
    const qint64 last = request.offset + (request.count - 1) / unit * unit;
    // A look block more: mostly the last line ends in it, which saves a
    // second read and the copy of the text that growing it takes.
    const qint64 wanted = qMin(opened.length, last + unit + lookBlock) - lineStart;
    text.resize(qsizetype(wanted));
    text.truncate(qsizetype(file.read(lineStart, text.data(), wanted)));
    if (text.size() <= last - lineStart)
        return lineStart;
    qsizetype feed = lineFeedAt(text, last - lineStart, opened.encoding);
    if (feed < 0) {
        readToLineEnd(file, opened, lineStart, text, maxLineBytes);
        feed = lineFeedAt(text, last - lineStart, opened.encoding);
    }
    text.truncate(feed >= 0 ? feed + unit : text.size() - text.size() % unit);
    return lineStart;
}

TextChunkReader::TextChunkReader(OpenedFilePtr file, std::unique_ptr<RegexMatcher> matcher, QString query,
                                 MatchOptions options, qint64 maxLineBytes, std::shared_ptr<const std::atomic<bool>> stop)
    : m_opened(std::move(file)), m_file(RandomAccessFile::openForReading(m_opened->path)), m_query(std::move(query)),
      m_options(options), m_maxLineBytes(maxLineBytes), m_cancelled(std::move(stop))
{
    matcher->setStopRequest(stopRequest());
    m_idle.push_back({std::move(matcher), {}});
}

ChunkScan TextChunkReader::scan(const ChunkRequest &request) const
{
    if (m_stopped.load(std::memory_order_relaxed))
        return {};
    Workspace workspace = take();
    ChunkScan scan;
    try {
        const qint64 lineStart = readChunkLines(*m_file, *m_opened, request, m_maxLineBytes, workspace.text);
        // A short read means the file ends here; the chunk is what could be read.
        scan.bytesRead = std::clamp(lineStart + workspace.text.size() - request.offset, qint64(0), request.count);
        const std::optional<ByteMatch> match =
            scan.bytesRead > 0 ? workspace.matcher->find(workspace.text, request.offset - lineStart) : std::nullopt;
        if (match) {
            scan.match = lineStart + match->start - request.offset;
            scan.matchLength = match->end - match->start;
        }
        const std::vector<qsizetype> skipped = workspace.matcher->takeSkippedLines();
        if (!skipped.empty())
            scan.skippedLine = lineStart + skipped.front();
    } catch (const FileSystemError &) {
        scan = {0, -1, 0, std::current_exception(), -1};
    }
    giveBack(std::move(workspace));
    return scan;
}

std::function<bool()> stopRequest(std::shared_ptr<const std::atomic<bool>> stop)
{
    return [stop = std::move(stop)] { return stop->load(std::memory_order_relaxed); };
}

// A chunk no longer needed, or a cancelled search, ends its matching between lines.
std::function<bool()> TextChunkReader::stopRequest() const
{
    return [this] { return m_stopped.load(std::memory_order_relaxed) || m_cancelled->load(std::memory_order_relaxed); };
}

TextChunkReader::Workspace TextChunkReader::take() const
{
    {
        const std::lock_guard lock(m_idleMutex);
        if (!m_idle.empty()) {
            Workspace workspace = std::move(m_idle.back());
            m_idle.pop_back();
            return workspace;
        }
    }
    // The first matcher compiled, so this one compiles too.
    auto matcher = std::make_unique<RegexMatcher>(m_query, m_options, m_opened->encoding);
    matcher->setStopRequest(stopRequest());
    return {std::move(matcher), {}};
}

void TextChunkReader::giveBack(Workspace workspace) const
{
    const std::lock_guard lock(m_idleMutex);
    m_idle.push_back(std::move(workspace));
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
    const std::vector<qsizetype> skipped = matcher.takeSkippedLines();
    const qint64 skippedLine = skipped.empty() ? -1 : lineStart + skipped.back();
    if (!match)
        return {std::nullopt, lineStart, skippedLine};
    return {SearchResult{lineStart + match->start, match->end - match->start}, lineStart, skippedLine};
}

} // namespace internal

namespace {

// Bytes read and scanned at a time: a piece is compared while it is still in
// the processor's cache.
constexpr qsizetype pieceSize = 256 * 1024;
// Chunks handed to the pool ahead of the one the search is at, so the pool
// threads keep reading while the coroutine reports progress and yields, even
// when the UI thread is slow to be scheduled on a busy machine. A search starts
// with one and doubles it after each chunk without a match: a near match costs
// one read on a cold or network disk, a far one soon gets the full read-ahead.
constexpr size_t firstChunksAhead = 1;
constexpr size_t mostChunksAhead = 16;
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
template <typename Reader>
class PendingScans
{
public:
    PendingScans(const internal::ChunkPlan &plan, std::shared_ptr<Reader> reader)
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
        while (m_pending.size() < m_chunksAhead && m_plan.hasChunkAt(position)) {
            const internal::ChunkRequest chunk = m_plan.chunkAt(position);
            m_pending.push_back({chunk, QtConcurrent::run([reader = m_reader, chunk] { return reader->scan(chunk); })});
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

    // The chunk taken last held no match: the search is going far.
    void readFurtherAhead() { m_chunksAhead = qMin(m_chunksAhead * 2, mostChunksAhead); }

    // Every chunk still on the pool, for the caller to wait for.
    std::deque<PendingChunk> takeAll() { return std::exchange(m_pending, {}); }

private:
    internal::ChunkPlan m_plan;
    std::shared_ptr<Reader> m_reader;
    std::deque<PendingChunk> m_pending;
    size_t m_chunksAhead = firstChunksAhead;
};

} // namespace

void SearchService::cancel()
{
    m_cancelled = true;
    if (m_textStop)
        m_textStop->store(true, std::memory_order_relaxed);
}

// Matching still on the pool ends between two lines rather than holding up the pool.
SearchService::~SearchService()
{
    cancel();
}

QCoro::Task<std::optional<SearchResult>> SearchService::search(OpenedFilePtr file, QString query, qint64 startOffset,
                                                               bool forward, MatchOptions options,
                                                               ProgressCallback onProgress)
{
    if (options.isLiteral())
        return search(std::move(file), std::move(query), startOffset, forward, options.matchCase,
                      std::move(onProgress));
    return searchText(std::move(file), std::move(query), startOffset, forward, options, std::move(onProgress));
}

// Forward chunk by chunk like the literal search; the lines around a chunk are
// read whole, so no chunk border cuts a match.
QCoro::Task<std::optional<SearchResult>> SearchService::searchText(OpenedFilePtr file, QString query,
                                                                   qint64 startOffset, bool forward,
                                                                   MatchOptions options, ProgressCallback onProgress)
{
    m_cancelled = false;
    m_skippedLine.reset();
    if (query.isEmpty() || !file->hasData())
        co_return std::nullopt;
    const ForegroundGate::Guard waiting = ForegroundGate::hold(m_foreground);
    // A pattern the engine refuses fails here, before the file is opened.
    auto matcher = std::make_unique<internal::RegexMatcher>(query, options, file->encoding);
    // A search of its own: one cancelled before must not stop this one.
    m_textStop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const std::atomic<bool>> stop = m_textStop;
    matcher->setStopRequest(internal::stopRequest(stop));
    const qint64 bom = file->bomLength;
    const qint64 length = file->length;
    // Matches start on a code unit: the first one at or after the start offset.
    const qint64 unit = unitWidth(file->encoding);
    const qint64 start = qMin(length, bom + (std::clamp(startOffset, bom, length) - bom + unit - 1) / unit * unit);
    if (!forward) {
        std::shared_ptr<internal::RegexMatcher> shared = std::move(matcher);
        co_return co_await searchTextBackward(std::move(file), std::move(shared), start, std::move(onProgress));
    }
    const qint64 maxLineBytes = m_maxLineBytes;
    // Named first: g++ 12 destroys a lambda temporary created inside a co_await expression twice.
    auto opening = QtConcurrent::run([file, &matcher, query, options, maxLineBytes, stop] {
        return std::make_shared<internal::TextChunkReader>(file, std::move(matcher), query, options, maxLineBytes,
                                                           stop);
    });
    std::shared_ptr<internal::TextChunkReader> reader = co_await opening;
    // Chunks start on a code unit too.
    const qint64 chunkSize = qMax(unit, m_chunkSize / unit * unit);
    co_return co_await searchChunks(std::move(reader), internal::ChunkPlan{true, bom, length, 1, chunkSize}, start,
                                    std::move(onProgress));
}

// One chunk at a time on the pool, back to the file's start.
QCoro::Task<std::optional<SearchResult>> SearchService::searchTextBackward(
    OpenedFilePtr file, std::shared_ptr<internal::RegexMatcher> matcher, qint64 start, ProgressCallback onProgress)
{
    const QString path = file->path;
    // Named first, as above.
    auto opening = QtConcurrent::run(
        [path] { return std::make_shared<RandomAccessFile>(RandomAccessFile::openForReading(path)); });
    const std::shared_ptr<RandomAccessFile> reader = co_await opening;
    const qint64 bom = file->bomLength;
    const qint64 chunkSize = m_chunkSize;
    const qint64 maxLineBytes = m_maxLineBytes;

    qint64 position = start;
    while (position > bom && !m_cancelled) {
        // Named first, for the lambda, as above.
        auto step = QtConcurrent::run([=] {
            return internal::scanTextBackward(*reader, *matcher, *file, position, chunkSize, maxLineBytes);
        });
        const internal::TextChunkScan scan = co_await step;
        if (scan.skippedLine >= 0 && !m_skippedLine)
            m_skippedLine = scan.skippedLine;
        if (scan.match)
            co_return scan.match;
        position = scan.next;
        if (onProgress)
            onProgress(qMin(double(start - position) / double(qMax<qint64>(start - bom, 1)), 1.0));
        co_await QCoro::sleepFor(0ms);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<SearchResult>> SearchService::search(OpenedFilePtr file, QString query, qint64 startOffset,
                                                               bool forward, bool matchCase,
                                                               ProgressCallback onProgress)
{
    m_cancelled = false;
    m_skippedLine.reset();
    if (query.isEmpty() || !file->hasData())
        co_return std::nullopt;
    const QByteArray pattern = TextEncoding::encode(query, file->encoding);
    if (pattern.isEmpty())
        co_return std::nullopt;
    const ForegroundGate::Guard waiting = ForegroundGate::hold(m_foreground);

    // Matches start on a code unit, and so do chunks and pieces: forward from
    // the first unit at or after the start offset; backward below the first
    // one after it, and never past the file's last whole unit.
    const qint64 unit = unitWidth(file->encoding);
    const qint64 chunkSize = qMax(unit, m_chunkSize / unit * unit);
    std::shared_ptr<internal::ChunkReader> reader =
        co_await QtConcurrent::run(&internal::openChunkReader, file->path, pattern, matchCase, file->encoding,
                                   qMin<qsizetype>(pieceSize, chunkSize));
    const qint64 bom = file->bomLength;
    const qint64 length = file->length;
    const qint64 lastUnitEnd = bom + (length - bom) / unit * unit;
    const qint64 start = qMin(lastUnitEnd, bom + (std::clamp(startOffset, bom, length) - bom + unit - 1) / unit * unit);
    co_return co_await searchChunks(std::move(reader),
                                    internal::ChunkPlan{forward, bom, length, pattern.size(), chunkSize}, start,
                                    std::move(onProgress));
}

template <typename Reader>
QCoro::Task<std::optional<SearchResult>> SearchService::searchChunks(std::shared_ptr<Reader> reader,
                                                                     internal::ChunkPlan plan, qint64 start,
                                                                     ProgressCallback onProgress)
{
    const bool forward = plan.forward;
    const qint64 bom = plan.bom;
    const qint64 length = plan.length;
    PendingScans<Reader> ahead(plan, reader);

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
        if (scan.skippedLine >= 0 && !m_skippedLine)
            m_skippedLine = scan.skippedLine;
        if (scan.match >= 0) {
            result = SearchResult{chunk.request.offset + scan.match, scan.matchLength};
            break;
        }
        double progress = 0;
        if (forward) {
            const qint64 step = qMin(plan.chunkSize, scan.bytesRead);
            if (step == 0)
                break;
            position += step;
            progress = double(position - start) / double(qMax<qint64>(length - start, 1));
        } else {
            position = chunk.request.offset;
            progress = double(start - position) / double(qMax<qint64>(start - bom, 1));
        }
        ahead.readFurtherAhead();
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
