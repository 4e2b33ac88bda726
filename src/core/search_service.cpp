#include "search_service.h"

#include "errors.h"
#include "text_encoding.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace std::chrono_literals;

namespace internal {

bool matchesAt(QByteArrayView bytes, QByteArrayView pattern, qsizetype position, bool matchCase)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        auto fileByte = static_cast<unsigned char>(bytes[position + i]);
        auto patternByte = static_cast<unsigned char>(pattern[i]);
        if (!matchCase) {
            fileByte = foldAscii(fileByte);
            patternByte = foldAscii(patternByte);
        }
        if (fileByte != patternByte)
            return false;
    }
    return true;
}

qsizetype naiveIndexOf(QByteArrayView bytes, QByteArrayView pattern, bool matchCase)
{
    for (qsizetype i = 0; i + pattern.size() <= bytes.size(); ++i) {
        if (matchesAt(bytes, pattern, i, matchCase))
            return i;
    }
    return -1;
}

qsizetype naiveLastIndexOf(QByteArrayView bytes, QByteArrayView pattern, qsizetype highestStart, bool matchCase)
{
    for (qsizetype i = qMin(highestStart, bytes.size() - pattern.size()); i >= 0; --i) {
        if (matchesAt(bytes, pattern, i, matchCase))
            return i;
    }
    return -1;
}

namespace {

// A rough guess of how common a byte is in text and logs: the rarer of the
// pattern's bytes make the probes, so few positions need a full comparison.
int commonness(unsigned char byte)
{
    if (byte == ' ' || byte == 0 || std::strchr("etaoinsrhl", byte))
        return 5;
    if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))
        return 4;
    if (std::strchr("\n\r\t.,:;-_/=\"", byte))
        return 3;
    if (byte >= 'A' && byte <= 'Z')
        return 2;
    return byte < 0x80 ? 1 : 0;
}

// One probe of the vector scans: where it sits in the pattern, the byte it
// must equal, and the bit a file byte is ORed with first. Without case a
// letter probe gets the case bit: b | 0x20 equals a lower-case letter exactly
// when b is that letter in either case, and no other byte changes under
// folding, so the other probes compare as they are.
struct Probe
{
    Probe(const PatternScanner &scanner, qsizetype offset)
        : offset(offset), byte(scanner.pattern()[offset]),
          caseBit(!scanner.matchCase() && byte >= 'a' && byte <= 'z' ? char(0x20) : char(0))
    {
    }

    qsizetype offset;
    char byte;
    char caseBit;
};

#if defined(__SSE2__)
#define MOORGLASS_SSE2 1

// Bit k is set when both probes match at start position k.
class Sse2Probes
{
public:
    explicit Sse2Probes(const PatternScanner &scanner)
        : m_first(scanner, scanner.firstProbe()), m_second(scanner, scanner.secondProbe()),
          m_firstByte(_mm_set1_epi8(m_first.byte)), m_secondByte(_mm_set1_epi8(m_second.byte)),
          m_firstCase(_mm_set1_epi8(m_first.caseBit)), m_secondCase(_mm_set1_epi8(m_second.caseBit))
    {
    }

    quint32 mask16(const char *at) const
    {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + m_first.offset));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + m_second.offset));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(first, m_firstCase), m_firstByte),
                                           _mm_cmpeq_epi8(_mm_or_si128(second, m_secondCase), m_secondByte));
        return quint32(_mm_movemask_epi8(both));
    }

    quint32 mask32(const char *at) const { return mask16(at) | (mask16(at + 16) << 16); }

private:
    Probe m_first;
    Probe m_second;
    __m128i m_firstByte;
    __m128i m_secondByte;
    __m128i m_firstCase;
    __m128i m_secondCase;
};

// Offers each match among the starts from next up to positions, in blocks of
// 32, to onMatch until it returns true, leaving next at the first block not
// tested; whether onMatch stopped the scan.
template <typename OnMatch>
bool forwardSse2(const PatternScanner &scanner, const char *data, qsizetype positions, qsizetype &next,
                 OnMatch &onMatch)
{
    const Sse2Probes probes(scanner);
    for (qsizetype p = next; p + 32 <= positions; p += 32) {
        for (quint32 mask = probes.mask32(data + p); mask != 0; mask &= mask - 1) {
            const qsizetype start = p + std::countr_zero(mask);
            if (scanner.verifyAt(data + start) && onMatch(start))
                return true;
        }
        next = p + 32;
    }
    return false;
}

// Tests the starts below end downward in blocks of 32, leaving end above the
// starts not tested; the match, or -1.
qsizetype backwardSse2(const PatternScanner &scanner, const char *data, qsizetype &end)
{
    const Sse2Probes probes(scanner);
    for (qsizetype p = end - 32; p >= 0; p -= 32) {
        for (quint32 mask = probes.mask32(data + p); mask != 0;) {
            const int bit = 31 - std::countl_zero(mask);
            if (scanner.verifyAt(data + p + bit))
                return p + bit;
            mask &= ~(quint32(1) << bit);
        }
        end = p;
    }
    return -1;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MOORGLASS_AVX2 1
#define AVX2_FUNCTION __attribute__((target("avx2")))

// As Sse2Probes, 64 start positions at a time.
class Avx2Probes
{
public:
    AVX2_FUNCTION explicit Avx2Probes(const PatternScanner &scanner)
        : m_first(scanner, scanner.firstProbe()), m_second(scanner, scanner.secondProbe()),
          m_firstByte(_mm256_set1_epi8(m_first.byte)), m_secondByte(_mm256_set1_epi8(m_second.byte)),
          m_firstCase(_mm256_set1_epi8(m_first.caseBit)), m_secondCase(_mm256_set1_epi8(m_second.caseBit))
    {
    }

    AVX2_FUNCTION quint64 mask32(const char *at) const
    {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + m_first.offset));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + m_second.offset));
        const __m256i both =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(first, m_firstCase), m_firstByte),
                             _mm256_cmpeq_epi8(_mm256_or_si256(second, m_secondCase), m_secondByte));
        return quint32(_mm256_movemask_epi8(both));
    }

    AVX2_FUNCTION quint64 mask64(const char *at) const { return mask32(at) | (mask32(at + 32) << 32); }

private:
    Probe m_first;
    Probe m_second;
    __m256i m_firstByte;
    __m256i m_secondByte;
    __m256i m_firstCase;
    __m256i m_secondCase;
};

// As forwardSse2, in blocks of 64.
template <typename OnMatch>
AVX2_FUNCTION bool forwardAvx2(const PatternScanner &scanner, const char *data, qsizetype positions, qsizetype &next,
                               OnMatch &onMatch)
{
    const Avx2Probes probes(scanner);
    for (qsizetype p = next; p + 64 <= positions; p += 64) {
        for (quint64 mask = probes.mask64(data + p); mask != 0; mask &= mask - 1) {
            const qsizetype start = p + std::countr_zero(mask);
            if (scanner.verifyAt(data + start) && onMatch(start))
                return true;
        }
        next = p + 64;
    }
    return false;
}

// As backwardSse2, in blocks of 64.
AVX2_FUNCTION qsizetype backwardAvx2(const PatternScanner &scanner, const char *data, qsizetype &end)
{
    const Avx2Probes probes(scanner);
    for (qsizetype p = end - 64; p >= 0; p -= 64) {
        for (quint64 mask = probes.mask64(data + p); mask != 0;) {
            const int bit = 63 - std::countl_zero(mask);
            if (scanner.verifyAt(data + p + bit))
                return p + bit;
            mask &= ~(quint64(1) << bit);
        }
        end = p;
    }
    return -1;
}
#endif

} // namespace

ScanLevel fastestScanLevel()
{
    return supportedScanLevels().constLast();
}

QList<ScanLevel> supportedScanLevels()
{
    static const QList<ScanLevel> levels = [] {
        QList<ScanLevel> supported{ScanLevel::portable};
#if defined(MOORGLASS_SSE2)
        supported.append(ScanLevel::sse2);
#endif
#if defined(MOORGLASS_AVX2)
        if (__builtin_cpu_supports("avx2"))
            supported.append(ScanLevel::avx2);
#endif
        return supported;
    }();
    return levels;
}

PatternScanner::PatternScanner(QByteArrayView pattern, bool matchCase, ScanLevel level)
    : m_pattern(matchCase ? pattern.toByteArray() : foldAscii(pattern)), m_matchCase(matchCase), m_level(level)
{
    Q_ASSERT(supportedScanLevels().contains(level));
    if (m_pattern.size() >= qsizetype(sizeof(m_head)))
        std::memcpy(&m_head, m_pattern.constData(), sizeof(m_head));
    const auto rarer = [this](qsizetype a, qsizetype b) {
        return commonness(uchar(m_pattern[a])) < commonness(uchar(m_pattern[b]));
    };
    for (qsizetype i = 1; i < m_pattern.size(); ++i) {
        if (rarer(i, m_firstProbe))
            m_firstProbe = i;
    }
    // The second probe is the rarest of the rest, as far from the first as ties
    // allow: distant bytes are less often correlated.
    m_secondProbe = m_firstProbe;
    qint64 bestDistance = -1;
    for (qsizetype i = 0; i < m_pattern.size(); ++i) {
        if (i == m_firstProbe)
            continue;
        const qint64 distance = qAbs(i - m_firstProbe);
        if (m_secondProbe == m_firstProbe || rarer(i, m_secondProbe)
            || (!rarer(m_secondProbe, i) && distance > bestDistance)) {
            m_secondProbe = i;
            bestDistance = distance;
        }
    }
}

bool PatternScanner::candidateAt(const char *at) const
{
    const auto probe = [this, at](qsizetype i) {
        const auto byte = static_cast<unsigned char>(at[i]);
        return (m_matchCase ? byte : foldAscii(byte)) == static_cast<unsigned char>(m_pattern[i]);
    };
    return probe(m_firstProbe) && probe(m_secondProbe);
}

bool PatternScanner::verifyAt(const char *at) const
{
    if (m_matchCase) {
        const size_t size = size_t(m_pattern.size());
        if (size < sizeof(m_head))
            return std::memcmp(at, m_pattern.constData(), size) == 0;
        // Most candidates differ in the first eight bytes, settled by one
        // compare without a call.
        quint64 head;
        std::memcpy(&head, at, sizeof(head));
        return head == m_head
            && std::memcmp(at + sizeof(head), m_pattern.constData() + sizeof(head), size - sizeof(head)) == 0;
    }
    for (qsizetype i = 0; i < m_pattern.size(); ++i) {
        if (foldAscii(static_cast<unsigned char>(at[i])) != static_cast<unsigned char>(m_pattern[i]))
            return false;
    }
    return true;
}

template <typename OnMatch>
void PatternScanner::scanForward(QByteArrayView bytes, OnMatch onMatch) const
{
    if (m_pattern.isEmpty() || bytes.size() < m_pattern.size())
        return;
    const char *data = bytes.data();
    const qsizetype positions = bytes.size() - m_pattern.size() + 1;
    qsizetype p = 0;
    bool stopped = false;
    switch (m_level) {
    case ScanLevel::portable:
        break;
    case ScanLevel::sse2:
#if defined(MOORGLASS_SSE2)
        stopped = forwardSse2(*this, data, positions, p, onMatch);
#endif
        break;
    case ScanLevel::avx2:
#if defined(MOORGLASS_AVX2)
        stopped = forwardAvx2(*this, data, positions, p, onMatch);
#endif
        break;
    }
    for (; !stopped && p < positions; ++p) {
        if (candidateAt(data + p) && verifyAt(data + p))
            stopped = onMatch(p);
    }
}

qsizetype PatternScanner::indexOf(QByteArrayView bytes) const
{
    qsizetype found = -1;
    scanForward(bytes, [&found](qsizetype start) {
        found = start;
        return true;
    });
    return found;
}

void PatternScanner::appendAllIndexes(QByteArrayView bytes, std::vector<qsizetype> &starts) const
{
    scanForward(bytes, [&starts](qsizetype start) {
        starts.push_back(start);
        return false;
    });
}

qsizetype PatternScanner::lastIndexOf(QByteArrayView bytes, qsizetype highestStart) const
{
    if (m_pattern.isEmpty())
        return -1;
    const char *data = bytes.data();
    qsizetype end = qMin(highestStart, bytes.size() - m_pattern.size()) + 1;
    qsizetype found = -1;
    switch (m_level) {
    case ScanLevel::portable:
        break;
    case ScanLevel::sse2:
#if defined(MOORGLASS_SSE2)
        found = backwardSse2(*this, data, end);
#endif
        break;
    case ScanLevel::avx2:
#if defined(MOORGLASS_AVX2)
        found = backwardAvx2(*this, data, end);
#endif
        break;
    }
    if (found >= 0)
        return found;
    for (qsizetype p = end - 1; p >= 0; --p) {
        if (candidateAt(data + p) && verifyAt(data + p))
            return p;
    }
    return -1;
}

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
class ReadAhead
{
public:
    ReadAhead(const internal::ChunkPlan &plan, std::shared_ptr<internal::ChunkReader> reader)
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
                                                               bool forward, bool matchCase,
                                                               ProgressCallback onProgress)
{
    m_cancelled = false;
    if (query.isEmpty() || !file->hasData())
        co_return std::nullopt;
    const QByteArray pattern = encode(query, file->encoding);
    if (pattern.isEmpty())
        co_return std::nullopt;

    auto opening = QtConcurrent::run(&internal::openChunkReader, file->path, pattern, matchCase,
                                     qMin<qsizetype>(pieceSize, m_chunkSize));
    const std::shared_ptr<internal::ChunkReader> reader = co_await opening;
    const qint64 bom = file->bomLength;
    const qint64 length = file->length;
    const qint64 start = std::clamp(startOffset, bom, length);
    const internal::ChunkPlan plan{forward, bom, length, pattern.size(), m_chunkSize};
    ReadAhead ahead(plan, reader);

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
        auto wakeUp = ahead.wakeUp();
        co_await wakeUp;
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
