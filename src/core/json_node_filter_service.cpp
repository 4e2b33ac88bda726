#include "json_node_filter_service.h"

#include "errors.h"
#include "json_pieces_ahead.h"
#include "random_access_file.h"
#include "regex_matcher.h"
#include "temporary_file.h"
#include "text_encoding.h"

#include <QElapsedTimer>
#include <QtConcurrent>

#include <QCoroFuture>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>

namespace internal {

namespace {

constexpr qint64 progressIntervalMs = 200;
// The source is read and objects are copied in pieces of at most this much,
// whatever the chunk size: a huge object does not double the memory of a run,
// and the pieces being read and scanned stay in the processor's caches (16 MiB
// pieces go through main memory, which halves the speed of reading them).
constexpr qint64 pieceLimit = 1'048'576;

// The JSON filter's result: a JSON array of the kept objects, in the order
// they close, behind the byte-order mark. The index gets each object's start
// in the result and in the source.
class JsonArraySink final : public FilterSink
{
public:
    JsonArraySink(RandomAccessFile &result, RandomAccessFile &index, TextFileEncoding encoding)
        : m_writer(result), m_index(index), m_separator(TextEncoding::encode(u",\n", encoding)),
          m_closing(TextEncoding::encode(u"\n]", encoding))
    {
        m_writer.addBytes(TextEncoding::bom(encoding));
        m_writer.addBytes(TextEncoding::encode(u"[\n", encoding));
    }

    void beginMatch(std::optional<qint64>) override
    {
        if (m_matchCount++ > 0)
            m_writer.addBytes(m_separator);
    }
    void beginObject(qint64 sourceOffset) override
    {
        beginMatch(std::nullopt);
        const ObjectIndexEntry entry{m_writer.offset(), sourceOffset};
        m_index.addBytes(reinterpret_cast<const char *>(&entry), sizeof entry);
    }
    void addBytes(QByteArrayView bytes) override { m_writer.addBytes(bytes); }

    void finish()
    {
        m_writer.addBytes(m_closing);
        m_writer.flush();
        m_index.flush();
    }
    qint64 matchCount() const { return m_matchCount; }

private:
    SyncBufferedWriter m_writer;
    SyncBufferedWriter m_index;
    QByteArray m_separator;
    QByteArray m_closing;
    qint64 m_matchCount = 0;
};

// Reads the source ahead of the scan on a thread of its own: while the scan
// works on one piece, the next is read into the other buffer, so the copying
// out of the file's cache overlaps the scan. The pieces are those the scan
// would read itself: from start to end, at most pieceSize bytes, whole UTF-16
// units except at the very end; the first empty read ends them.
class PieceReader
{
public:
    PieceReader(const RandomAccessFile &file, qint64 start, qint64 end, qint64 pieceSize, qint64 unit)
        : m_file(file), m_start(start), m_end(end), m_unit(unit),
          m_buffers{QByteArray(qsizetype(pieceSize), Qt::Uninitialized),
                    QByteArray(qsizetype(pieceSize), Qt::Uninitialized)},
          m_reader([this](std::stop_token stop) { readPieces(stop); })
    {
    }
    PieceReader(const PieceReader &) = delete;
    PieceReader &operator=(const PieceReader &) = delete;
    // Stops the reader after the read it is in, if any.
    ~PieceReader() = default;

    // The next piece, empty after the last; valid until the next call. A read
    // failure is thrown here, in order.
    QByteArrayView next()
    {
        std::unique_lock lock(m_mutex);
        if (m_handedOut >= 0) {
            m_filled[m_handedOut] = false;
            m_changed.notify_all();
        }
        const int slot = m_handedOut < 0 ? 0 : 1 - m_handedOut;
        m_changed.wait(lock, [this, slot] { return m_filled[slot]; });
        if (m_failures[slot])
            std::rethrow_exception(m_failures[slot]);
        m_handedOut = slot;
        return QByteArrayView(m_buffers[slot].constData(), qsizetype(m_sizes[slot]));
    }

private:
    void readPieces(std::stop_token stop)
    {
        int slot = 0;
        for (qint64 position = m_start;;) {
            {
                std::unique_lock lock(m_mutex);
                if (!m_changed.wait(lock, stop, [this, slot] { return !m_filled[slot]; }))
                    return;
            }
            qint64 got = 0;
            std::exception_ptr failure;
            try {
                qint64 size = qMin<qint64>(m_buffers[slot].size(), m_end - position);
                if (size % m_unit != 0 && position + size < m_end)
                    size -= 1;
                got = size > 0 ? m_file.read(position, m_buffers[slot].data(), size) : 0;
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(m_mutex);
            m_sizes[slot] = got;
            m_failures[slot] = failure;
            m_filled[slot] = true;
            m_changed.notify_all();
            if (got == 0)
                return;
            position += got;
            slot = 1 - slot;
        }
    }

    const RandomAccessFile &m_file;
    const qint64 m_start;
    const qint64 m_end;
    const qint64 m_unit;
    QByteArray m_buffers[2];
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    // Guarded by m_mutex: which buffers hold a piece (or the failure to read
    // it) not yet given back, their sizes, and the slot the scan holds (-1
    // before the first).
    bool m_filled[2] = {false, false};
    qint64 m_sizes[2] = {0, 0};
    std::exception_ptr m_failures[2];
    int m_handedOut = -1;
    // Last, so it starts when everything else is ready and stops first.
    std::jthread m_reader;
};

// The ends of the matches of a query matched on the text, found by the worker
// in whole lines before the structure scan reads them.
class TextOccurrences final : public OccurrenceFinder
{
public:
    // Stream offsets of the last byte of each match in the lines the scan reads next.
    void setEnds(std::vector<qint64> ends)
    {
        m_ends = std::move(ends);
        m_next = 0;
    }

    void scan(QByteArrayView block, std::vector<qsizetype> &ends) override
    {
        const qint64 blockEnd = m_position + block.size();
        for (; m_next < m_ends.size() && m_ends[m_next] < blockEnd; ++m_next)
            ends.push_back(qsizetype(m_ends[m_next] - m_position));
        m_position = blockEnd;
    }

private:
    std::vector<qint64> m_ends;
    size_t m_next = 0;
    qint64 m_position = 0;
};

// Hands the structure scan whole lines, each line's matches found first, so
// no chunk border cuts a match. A line longer than wholeLineLimit is matched
// in pieces of about that size.
class TextMatchFeed
{
public:
    TextMatchFeed(const RegexMatcher &matcher, TextFileEncoding encoding, JsonStructureScan &scan,
                  TextOccurrences &occurrences)
        : m_matcher(matcher), m_encoding(encoding), m_scan(scan), m_occurrences(occurrences)
    {
    }

    void addChunk(QByteArrayView chunk)
    {
        // Only the new bytes can hold a line feed: a long line is not searched again for each chunk.
        const qsizetype held = m_lines.size();
        m_lines.append(chunk);
        const qsizetype newLines = lineStartBefore(QByteArrayView(m_lines).sliced(held), chunk.size(), m_encoding);
        qsizetype wholeLines = newLines > 0 ? held + newLines : 0;
        if (wholeLines == 0 && m_lines.size() >= wholeLineLimit)
            wholeLines = m_lines.size();
        if (wholeLines == 0)
            return;
        addLines(QByteArrayView(m_lines).first(wholeLines));
        m_lines.remove(0, wholeLines);
        // After a long line, its memory goes back.
        if (m_lines.capacity() > 2 * pieceLimit)
            m_lines.squeeze();
    }

    void finish()
    {
        if (!m_lines.isEmpty())
            addLines(m_lines);
        m_lines.clear();
    }

    // The lines the engine gave up on: the first one's number (0 for none) and how many.
    qint64 firstSkippedLine() const { return m_firstSkippedLine; }
    qint64 skippedLineCount() const { return m_skippedLineCount; }

private:
    void addLines(QByteArrayView lines)
    {
        std::vector<qint64> ends;
        // One pass over the lines: finding each match from the line's start
        // again made a long minified line quadratic.
        m_matcher.forEachMatch(lines, 0, [&](qsizetype, const ByteMatch &match) {
            ends.push_back(m_position + (match.end > match.start ? match.end - 1 : match.start));
            return AfterMatch::nextMatch;
        });
        for (const qsizetype skipped : m_matcher.takeSkippedLines())
            noteSkipped(m_lineFeeds + countLineFeeds(lines.first(skipped), m_encoding) + 1);
        m_lineFeeds += countLineFeeds(lines, m_encoding);
        m_occurrences.setEnds(std::move(ends));
        m_scan.addChunk(lines);
        m_position += lines.size();
    }

    // A long line's pieces are matched one by one; it is skipped once.
    void noteSkipped(qint64 lineNumber)
    {
        if (lineNumber == m_lastSkippedLine)
            return;
        if (m_skippedLineCount++ == 0)
            m_firstSkippedLine = lineNumber;
        m_lastSkippedLine = lineNumber;
    }

    const RegexMatcher &m_matcher;
    TextFileEncoding m_encoding;
    JsonStructureScan &m_scan;
    TextOccurrences &m_occurrences;
    QByteArray m_lines;
    qint64 m_position = 0;
    qint64 m_lineFeeds = 0;
    qint64 m_firstSkippedLine = 0;
    qint64 m_skippedLineCount = 0;
    qint64 m_lastSkippedLine = 0;
};

QByteArrayView bytesOf(QByteArrayView piece)
{
    return piece;
}

QByteArrayView bytesOf(const JsonPiece *piece)
{
    return piece ? piece->bytes() : QByteArrayView();
}

// Hands the source's pieces to the feed in order, with progress. Returns
// false when the run was stopped.
template <typename Pieces, typename Feed>
bool feedSource(const FilterRequest &request, WorkerChannel<FilterOutput> &channel, Pieces &pieces,
                ForegroundGate *foreground, Feed &&feed)
{
    const qint64 unit = unitWidth(request.file->encoding);
    QElapsedTimer clock;
    clock.start();
    qint64 lastProgressMs = 0;
    for (qint64 position = request.file->bomLength; position < request.file->length;) {
        if (!channel.yieldTo(foreground))
            return false;
        const auto piece = pieces.next();
        const QByteArrayView chunk = bytesOf(piece);
        if (chunk.isEmpty())
            break;
        if (chunk.size() % unit != 0)
            throw FormatError(malformedJsonMessage);
        feed(piece);
        position += chunk.size();
        if (clock.elapsed() - lastProgressMs >= progressIntervalMs || position >= request.file->length) {
            channel.progress(double(position) / double(qMax<qint64>(request.file->length, 1)));
            lastProgressMs = clock.elapsed();
        }
    }
    return true;
}

} // namespace

void jsonFilterWorker(const FilterRequest &request, const JsonFilterSettings &settings,
                      WorkerChannel<FilterOutput> &channel)
{
    if (settings.foreground)
        useIdleIoPriority();
    try {
        const RandomAccessFile scanSource = RandomAccessFile::openForReading(request.file->path);
        const RandomAccessFile copySource = RandomAccessFile::openForReading(request.file->path);
        std::vector<CreatedTemporaryFile> files = createTemporaryFiles(
            {QStringLiteral("moorglass_json_%1.json"), QStringLiteral("moorglass_json_%1.index")});
        CreatedTemporaryFile &result = files[0];
        CreatedTemporaryFile &index = files[1];
        JsonArraySink sink(result.file, index.file, request.file->encoding);

        const MatchOptions &options = request.options;
        const QByteArray pattern = TextEncoding::encode(request.query, request.file->encoding);
        const qint64 unit = unitWidth(request.file->encoding);
        const qint64 pieceSize = qMax(qMin(settings.chunkSize, pieceLimit), unit);
        qint64 firstSkippedLine = 0;
        qint64 skippedLineCount = 0;
        if (options.isLiteral()) {
            // The pool's threads read and scan the pieces ahead of the scan.
            JsonStructureScan scan(pattern, options.matchCase, options.invert, request.file->encoding, copySource,
                                   request.file->bomLength, pieceSize, sink);
            JsonPiecesAhead pieces(scanSource, request.file->bomLength, request.file->length - request.file->bomLength,
                                   pieceSize - pieceSize % unit, pattern, options.matchCase, options.invert,
                                   request.file->encoding);
            if (!feedSource(request, channel, pieces, settings.foreground.get(),
                            [&scan](const JsonPiece *piece) { scan.addPiece(*piece); }))
                return;
            scan.finish();
        } else {
            RegexMatcher matcher(request.query, options, request.file->encoding);
            matcher.setStopRequest([&channel] { return channel.stopRequested(); });
            auto occurrences = std::make_unique<TextOccurrences>();
            TextOccurrences &ends = *occurrences;
            JsonStructureScan scan(std::move(occurrences), options.invert, request.file->encoding, copySource,
                                   request.file->bomLength, pieceSize, sink);
            TextMatchFeed feed(matcher, request.file->encoding, scan, ends);
            PieceReader pieces(scanSource, request.file->bomLength, request.file->length, pieceSize, unit);
            if (!feedSource(request, channel, pieces, settings.foreground.get(),
                            [&feed](QByteArrayView chunk) { feed.addChunk(chunk); }))
                return;
            feed.finish();
            scan.finish();
            firstSkippedLine = feed.firstSkippedLine();
            skippedLineCount = feed.skippedLineCount();
        }
        sink.finish();
        // No fsync: a temporary result is worthless after a crash, and a full
        // disk already fails the writes or the close.
        result.file.close();
        index.file.close();
        if (channel.stopRequested())
            return;
        channel.result(FilterOutput{std::move(result.owner), sink.matchCount(), std::move(index.owner),
                                    firstSkippedLine, skippedLineCount});
    } catch (const QException &) {
        throw;
    } catch (const std::exception &error) {
        throw FileSystemError(QString::fromLocal8Bit(error.what()), request.file->path);
    }
}

std::optional<qint64> sourceOffsetOfObjectWorker(const QString &indexPath, qint64 resultOffset)
{
    const RandomAccessFile index = RandomAccessFile::openForReading(indexPath);
    const auto entryAt = [&index](qint64 position) {
        ObjectIndexEntry entry;
        if (index.read(position * qint64(sizeof entry), reinterpret_cast<char *>(&entry), sizeof entry)
            != qint64(sizeof entry))
            throw FileSystemError(QStringLiteral("The object index is cut short"), index.path());
        return entry;
    };
    // The last object that starts at or before the offset holds it: objects
    // follow one another in the result, an outer one after those it holds.
    qint64 low = 0;
    qint64 high = index.size() / qint64(sizeof(ObjectIndexEntry));
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (entryAt(middle).resultOffset <= resultOffset)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return std::nullopt;
    return entryAt(low - 1).sourceOffset;
}

} // namespace internal

QCoro::Task<std::optional<qint64>>
JsonNodeFilterService::sourceOffsetOfObject(std::shared_ptr<const TemporaryFile> objectIndex, qint64 resultOffset)
{
    if (!objectIndex)
        co_return std::nullopt;
    // The index stays while the lookup reads it, whatever happens to the result
    // meanwhile. Named: g++ 12 destroys a temporary held across co_await twice.
    const QString path = objectIndex->path();
    co_return co_await QtConcurrent::run(&internal::sourceOffsetOfObjectWorker, path, resultOffset);
}

QCoro::Task<std::optional<FileFilterResult>> JsonNodeFilterService::filter(OpenedFilePtr file, QString query,
                                                                           bool matchCase,
                                                                           ProgressCallback onProgress)
{
    return filter(std::move(file), std::move(query), MatchOptions{.matchCase = matchCase}, std::move(onProgress));
}

QCoro::Task<std::optional<FileFilterResult>> JsonNodeFilterService::filter(OpenedFilePtr file, QString query,
                                                                           MatchOptions options,
                                                                           ProgressCallback onProgress)
{
    return internal::runFilter(
        m_worker, {std::move(file), std::move(query), options}, FilterResultKind::jsonObjects,
        [settings = m_settings](const internal::FilterRequest &request,
                                WorkerChannel<internal::FilterOutput> &channel) {
            internal::jsonFilterWorker(request, settings, channel);
        },
        std::move(onProgress));
}
