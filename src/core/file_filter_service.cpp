#include "file_filter_service.h"

#include "errors.h"
#include "regex_line_filter_scan.h"
#include "regex_matcher.h"
#include "source_label.h"
#include "text_encoding.h"

#include <QElapsedTimer>
#include <QtConcurrent>

#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string_view>

namespace internal {

namespace {

// The occurrence scan and the line-end search work on blocks this large, so
// their scratch memory stays small whatever the chunk size.
constexpr qsizetype blockSize = 65'536;
constexpr qint64 progressIntervalMs = 100;

// Line ends inside one block: the index of the byte that completes each line
// feed. Found by searching for the 0x0A byte, which is rare in text; in UTF-16
// LE it is the first byte of the pair, so the pair may straddle the previous
// block (the byte before index 0 is carried in). The block starts at offset
// from the first data byte, which tells where the code units start.
class LineEnds
{
public:
    LineEnds(const char *data, qsizetype size, qint64 offset, int previous, TextFileEncoding encoding)
        : m_data(data), m_size(size), m_offset(offset), m_previous(previous), m_encoding(encoding),
          m_feedOffset(encoding == TextFileEncoding::utf16LittleEndian ? 1 : 0)
    {
    }

    // First line end at or after from, or -1.
    qsizetype next(qsizetype from) const
    {
        qsizetype feed = from - m_feedOffset;
        if (feed < 0) {
            if (endsAt(0))
                return 0;
            feed = 0;
        }
        while (feed < m_size) {
            const void *found = std::memchr(m_data + feed, 0x0A, size_t(m_size - feed));
            if (!found)
                return -1;
            feed = static_cast<const char *>(found) - m_data;
            const qsizetype end = feed + m_feedOffset;
            if (end < m_size && endsAt(end))
                return end;
            ++feed;
        }
        return -1;
    }

    // Last line end in [from, to), or -1.
    qsizetype last(qsizetype from, qsizetype to) const
    {
        const qsizetype low = qMax<qsizetype>(from - m_feedOffset, 0);
        qsizetype high = to - m_feedOffset;
        while (high > low) {
            const void *found = ::memrchr(m_data + low, 0x0A, size_t(high - low));
            if (!found)
                break;
            const qsizetype feed = static_cast<const char *>(found) - m_data;
            if (endsAt(feed + m_feedOffset))
                return feed + m_feedOffset;
            high = feed;
        }
        if (from == 0 && m_feedOffset == 1 && to > 0 && endsAt(0))
            return 0;
        return -1;
    }

    // Line ends in [from, to].
    qint64 countThrough(qsizetype from, qsizetype to) const
    {
        if (m_encoding == TextFileEncoding::utf8)
            return countLineFeeds(QByteArrayView(m_data + from, to + 1 - from), m_encoding);
        qint64 count = 0;
        for (qsizetype end = next(from); end >= 0 && end <= to; end = next(end + 1))
            ++count;
        return count;
    }

private:
    bool endsAt(qsizetype i) const
    {
        const int previous = i == 0 ? m_previous : static_cast<unsigned char>(m_data[i - 1]);
        return endsLine(m_offset + i, previous, static_cast<unsigned char>(m_data[i]), m_encoding);
    }

    const char *m_data;
    qsizetype m_size;
    qint64 m_offset;
    int m_previous;
    TextFileEncoding m_encoding;
    qsizetype m_feedOffset;
};

} // namespace

QByteArray sourceLabel(qint64 lineNumber, TextFileEncoding encoding)
{
    return TextEncoding::encode(formatSourceLabel(lineNumber), encoding);
}

LineResultSink::LineResultSink(RandomAccessFile &result, TextFileEncoding encoding)
    : m_writer(result), m_encoding(encoding)
{
    m_writer.addBytes(TextEncoding::bom(encoding));
}

void LineResultSink::beginMatch(std::optional<qint64> lineNumber)
{
    Q_ASSERT(lineNumber);
    ++m_matchCount;
    if (m_encoding != TextFileEncoding::utf8) {
        m_writer.addBytes(sourceLabel(*lineNumber, m_encoding));
        return;
    }
    // Formatted in place: a filter that keeps most lines writes millions of labels.
    static constexpr std::string_view prefix = sourceLabelPrefix;
    char label[prefix.size() + 24];
    std::memcpy(label, prefix.data(), prefix.size());
    char *end = std::to_chars(label + prefix.size(), label + sizeof label - 2, *lineNumber).ptr;
    *end++ = ']';
    *end++ = ' ';
    m_writer.addBytes(label, end - label);
}

LineFilterScan::LineFilterScan(QByteArrayView pattern, bool matchCase, TextFileEncoding encoding,
                               qint64 maxPendingLineBytes, qint64 copyChunkSize, RandomAccessFile &spill,
                               FilterSink &sink)
    : m_encoding(encoding), m_maxPendingLineBytes(maxPendingLineBytes), m_copyChunkSize(copyChunkSize),
      m_occurrences(pattern, matchCase, encoding), m_spillFile(spill), m_sink(sink), m_spill(spill)
{
}

void LineFilterScan::addChunk(QByteArrayView chunk)
{
    for (qsizetype at = 0; at < chunk.size(); at += blockSize)
        addBlock(chunk.data() + at, qMin(blockSize, chunk.size() - at));
}

// Equivalent to feeding every byte to an incremental matcher that is reset at
// each line end: a line matches when an occurrence ends inside it and no line end lies
// between the occurrence's first and last byte.
void LineFilterScan::addBlock(const char *data, qsizetype size)
{
    const LineEnds lineEnds(data, size, m_position, m_previousByte, m_encoding);
    qsizetype position = 0;
    if (m_matched) {
        const qsizetype end = lineEnds.next(0);
        if (end < 0) {
            m_sink.addBytes(QByteArrayView(data, size));
            position = size;
        } else {
            m_sink.addBytes(QByteArrayView(data, end + 1));
            endLine(end);
            position = end + 1;
        }
    }

    // Always scanned, even inside a matched line, so the scanner's history stays whole.
    m_occurrenceEnds.clear();
    m_occurrences.scan(QByteArrayView(data, size), m_occurrenceEnds);
    const qint64 patternLength = m_occurrences.patternLength();
    for (const qsizetype occurrenceEnd : m_occurrenceEnds) {
        if (occurrenceEnd < position)
            continue;
        const qsizetype lastEnd = lineEnds.last(position, occurrenceEnd);
        if (lastEnd >= 0) {
            skipLines(lineEnds.countThrough(position, lastEnd), lastEnd);
            position = lastEnd + 1;
        }
        if (m_position + occurrenceEnd - patternLength + 1 <= m_lastLineEnd)
            continue;
        startMatchedLine();
        const qsizetype end = lineEnds.next(occurrenceEnd);
        if (end < 0) {
            m_sink.addBytes(QByteArrayView(data + position, size - position));
            m_matched = true;
            position = size;
            break;
        }
        m_sink.addBytes(QByteArrayView(data + position, end + 1 - position));
        endLine(end);
        position = end + 1;
    }

    if (position < size) {
        const qsizetype lastEnd = lineEnds.last(position, size);
        if (lastEnd >= 0) {
            skipLines(lineEnds.countThrough(position, lastEnd), lastEnd);
            position = lastEnd + 1;
        }
        keepPending(data + position, size - position);
    }
    m_position += size;
    m_previousByte = static_cast<unsigned char>(data[size - 1]);
}

void LineFilterScan::endLine(qsizetype end)
{
    m_matched = false;
    m_lastLineEnd = m_position + end;
    ++m_lineNumber;
}

// Complete lines without a match leave no trace.
void LineFilterScan::skipLines(qint64 lineEnds, qsizetype lastEnd)
{
    discardPending();
    m_lineNumber += lineEnds;
    m_lastLineEnd = m_position + lastEnd;
}

// The label, then whatever of the line came before this block.
void LineFilterScan::startMatchedLine()
{
    m_sink.beginMatch(m_lineNumber);
    if (!m_spilling) {
        m_sink.addBytes(m_lineBuffer);
        m_lineBuffer.resize(0);
        return;
    }
    m_spill.flush();
    addFileContents(m_sink, m_spillFile, m_copyChunkSize);
    emptySpillFile();
}

void LineFilterScan::keepPending(const char *data, qsizetype size)
{
    if (size == 0)
        return;
    if (m_spilling) {
        m_spill.addBytes(data, size);
        return;
    }
    if (m_lineBuffer.size() + size < m_maxPendingLineBytes) {
        m_lineBuffer.append(data, size);
        return;
    }
    m_spill.addBytes(m_lineBuffer);
    m_spill.addBytes(data, size);
    m_lineBuffer.resize(0);
    m_spilling = true;
}

void LineFilterScan::discardPending()
{
    m_lineBuffer.resize(0);
    if (m_spilling)
        emptySpillFile();
}

void LineFilterScan::emptySpillFile()
{
    m_spill.restart();
    try {
        m_spillFile.truncate(0);
    } catch (const FileSystemError &) {
        throw FileSystemError(QStringLiteral("truncate failed"), m_spillFile.path());
    }
    m_spilling = false;
}

namespace {

// Feeds the source to a scan chunk by chunk, with progress and pacing:
// addChunkAt reads the chunk at a position into the scan and says how long it
// was. Returns false when the run was stopped.
template <typename AddChunkAt>
bool scanSource(const FilterRequest &request, const FileFilterSettings &settings,
                WorkerChannel<FilterOutput> &channel, AddChunkAt addChunkAt)
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastProgressMs = 0;
    for (qint64 position = request.file->bomLength; position < request.file->length;) {
        if (!channel.yieldTo(settings.foreground.get()))
            return false;
        position += addChunkAt(position);
        if (clock.elapsed() - lastProgressMs >= progressIntervalMs || position >= request.file->length) {
            channel.progress(double(position) / double(qMax<qint64>(request.file->length, 1)));
            lastProgressMs = clock.elapsed();
        }
        if (position < request.file->length && !channel.pause(settings.pause))
            return false;
    }
    return true;
}

// A chunk of the source read whole into a buffer; a short read means the file
// changed.
void readChunk(const RandomAccessFile &source, const FilterRequest &request, qint64 position, QByteArray &chunk,
               qint64 chunkSize)
{
    const qint64 wanted = qMin(chunkSize, request.file->length - position);
    chunk.resize(qsizetype(wanted));
    if (source.read(position, chunk.data(), wanted) < wanted)
        throw FileSystemError::changedWhileRead(request.file->path);
}

// The chunks of a line filter on the text, read and judged on the pool a few
// ahead of the scan, each slot with a matcher of its own: a thread matches a
// chunk while its bytes are still in that thread's cache, and the scan is left
// with the lines it keeps. A slot is taken again once the scan is past its chunk.
class JudgedChunks
{
public:
    struct Slot
    {
        std::unique_ptr<RegexMatcher> matcher;
        QByteArray bytes;
        JudgedLines judged;
        // Handed between the pool and the scan through this flag as well: the
        // pool's own hand-over is invisible to the thread sanitizer, which
        // would take every byte of a chunk for a race.
        std::atomic<bool> filled = false;
    };

    JudgedChunks(const FilterRequest &request, qint64 chunkSize, std::function<bool()> stopRequested)
        : m_source(RandomAccessFile::openForReading(request.file->path)), m_request(request),
          m_chunkSize(chunkSize), m_stopRequested(std::move(stopRequested)), m_slots(slotCount),
          m_nextPosition(request.file->bomLength)
    {
        for (size_t slot = 0; slot < slotCount; ++slot)
            startNext(slot);
    }

    // Waits for the chunks still on the pool: they use the file and the slots.
    ~JudgedChunks()
    {
        m_stopped = true;
        for (QFuture<void> &chunk : m_pending) {
            try {
                chunk.waitForFinished();
            } catch (const QException &) {
                // A chunk nobody wants any more: its failure is of no interest.
            }
        }
    }

    JudgedChunks(const JudgedChunks &) = delete;
    JudgedChunks &operator=(const JudgedChunks &) = delete;

    // The chunk at the next position, which the scan has not reached the end of.
    const Slot &next()
    {
        if (m_taken > 0)
            startNext((m_taken - 1) % slotCount);
        Q_ASSERT(!m_pending.empty());
        QFuture<void> chunk = std::move(m_pending.front());
        m_pending.pop_front();
        // A chunk not yet begun runs here, so a busy pool cannot stall the scan.
        chunk.waitForFinished();
        Slot &slot = m_slots[m_taken++ % slotCount];
        [[maybe_unused]] const bool filled = slot.filled.load(std::memory_order_acquire);
        Q_ASSERT(filled);
        return slot;
    }

private:
    // Enough for each pool thread to find a chunk waiting when it ends one.
    static constexpr size_t slotCount = 4;

    void startNext(size_t slot)
    {
        if (m_nextPosition >= m_request.file->length)
            return;
        const qint64 position = std::exchange(m_nextPosition, m_nextPosition + m_chunkSize);
        m_slots[slot].filled.store(false, std::memory_order_release);
        m_pending.push_back(QtConcurrent::run([this, slot, position] { readAndJudge(m_slots[slot], position); }));
    }

    void readAndJudge(Slot &slot, qint64 position) const
    {
        [[maybe_unused]] const bool filled = slot.filled.load(std::memory_order_acquire);
        Q_ASSERT(!filled);
        if (m_stopped.load(std::memory_order_relaxed))
            return;
        if (!slot.matcher) {
            slot.matcher =
                std::make_unique<RegexMatcher>(m_request.query, m_request.options, m_request.file->encoding);
            // A cancelled run, or one that ended, stops matching between two lines.
            slot.matcher->setStopRequest(
                [this] { return m_stopped.load(std::memory_order_relaxed) || m_stopRequested(); });
        }
        readChunk(m_source, m_request, position, slot.bytes, m_chunkSize);
        slot.judged = judgeWholeLines(slot.bytes, *slot.matcher, m_request.file->encoding);
        slot.filled.store(true, std::memory_order_release);
    }

    const RandomAccessFile m_source;
    const FilterRequest &m_request;
    const qint64 m_chunkSize;
    const std::function<bool()> m_stopRequested;
    std::vector<Slot> m_slots;
    std::deque<QFuture<void>> m_pending;
    qint64 m_nextPosition;
    size_t m_taken = 0;
    std::atomic<bool> m_stopped = false;
};

} // namespace

QCoro::Task<std::optional<FileFilterResult>> runFilter(BackgroundWorker<FilterOutput> &worker, FilterRequest request,
                                                       FilterResultKind kind, FilterWork work,
                                                       std::function<void(double)> onProgress)
{
    if (request.query.isEmpty())
        co_return std::nullopt;
    if (!request.options.isLiteral())
        [[maybe_unused]] const RegexMatcher check(request.query, request.options, request.file->encoding);
    auto run = worker.run(
        [request = std::move(request), work = std::move(work)](WorkerChannel<FilterOutput> &channel) {
            work(request, channel);
        },
        std::move(onProgress));
    std::optional<FilterOutput> output = co_await std::move(run);
    if (!output)
        co_return std::nullopt;
    std::shared_ptr<const TemporaryFile> objectIndex;
    if (!output->objectIndex.path().isEmpty())
        objectIndex = shareTemporaryFile(std::move(output->objectIndex));
    co_return FileFilterResult{shareTemporaryFile(std::move(output->file)), output->matchCount, kind,
                               std::move(objectIndex), output->firstSkippedLine, output->skippedLineCount};
}

void lineFilterWorker(const FilterRequest &request, const FileFilterSettings &settings,
                      WorkerChannel<FilterOutput> &channel)
{
    const MatchOptions &options = request.options;
    if (settings.foreground)
        useIdleIoPriority();
    try {
        std::vector<CreatedTemporaryFile> files = createTemporaryFiles(
            {QStringLiteral("moorglass_%1.filtered.txt"), QStringLiteral("moorglass_%1.line")});
        CreatedTemporaryFile &result = files[0];
        CreatedTemporaryFile &spill = files[1];
        LineResultSink sink(result.file, request.file->encoding);
        bool completed = false;
        qint64 firstSkippedLine = 0;
        qint64 skippedLineCount = 0;
        if (options.isLiteral() && !options.invert) {
            LineFilterScan scan(TextEncoding::encode(request.query, request.file->encoding), options.matchCase,
                                request.file->encoding, settings.maxPendingLineBytes, settings.chunkSize, spill.file,
                                sink);
            const RandomAccessFile source = RandomAccessFile::openForReading(request.file->path);
            QByteArray chunk;
            completed = scanSource(request, settings, channel, [&](qint64 position) {
                readChunk(source, request, position, chunk, settings.chunkSize);
                scan.addChunk(chunk);
                return chunk.size();
            });
        } else {
            const auto stopRequested = [&channel] { return channel.stopRequested(); };
            RegexMatcher matcher(request.query, options, request.file->encoding);
            matcher.setStopRequest(stopRequested);
            RegexLineFilterScan scan(matcher, options.invert, request.file->encoding, wholeLineLimit,
                                     settings.chunkSize, spill.file, sink);
            JudgedChunks chunks(request, settings.chunkSize, stopRequested);
            completed = scanSource(request, settings, channel, [&](qint64) {
                const JudgedChunks::Slot &chunk = chunks.next();
                scan.addChunk(chunk.bytes, chunk.judged);
                return chunk.bytes.size();
            });
            if (completed)
                scan.finish();
            firstSkippedLine = scan.firstSkippedLine();
            skippedLineCount = scan.skippedLineCount();
        }
        if (!completed)
            return;
        sink.finish();
        // No fsync: a temporary result is worthless after a crash, and a full
        // disk already fails the writes or the close.
        result.file.close();
        if (channel.stopRequested())
            return;
        channel.result(
            FilterOutput{std::move(result.owner), sink.matchCount(), {}, firstSkippedLine, skippedLineCount});
        // The spill file goes with `files`; a stopped or failed run takes the
        // result file along too.
    } catch (const QException &) {
        throw;
    } catch (const std::exception &error) {
        throw FileSystemError(QString::fromLocal8Bit(error.what()), request.file->path);
    }
}

} // namespace internal

QCoro::Task<std::optional<FileFilterResult>> FileFilterService::filter(OpenedFilePtr file, QString query,
                                                                       bool matchCase, ProgressCallback onProgress)
{
    return filter(std::move(file), std::move(query), MatchOptions{.matchCase = matchCase}, std::move(onProgress));
}

QCoro::Task<std::optional<FileFilterResult>> FileFilterService::filter(OpenedFilePtr file, QString query,
                                                                       MatchOptions options,
                                                                       ProgressCallback onProgress)
{
    return internal::runFilter(
        m_worker, {std::move(file), std::move(query), options}, FilterResultKind::lines,
        [settings = m_settings](const internal::FilterRequest &request,
                                WorkerChannel<internal::FilterOutput> &channel) {
            internal::lineFilterWorker(request, settings, channel);
        },
        std::move(onProgress));
}
