#include "search_service.h"

#include "text_encoding.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)
bool isLowerAscii(char byte)
{
    return byte >= 'a' && byte <= 'z';
}

__m128i foldVector(__m128i bytes)
{
    // Moves A-Z to the bottom of the signed range, so one compare finds them.
    const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(char(0x80 - 'A')));
    const __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(0x80 + 26)));
    return _mm_or_si128(bytes, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// Bit k is set when both probes match at start position k.
class ProbeMatcher
{
public:
    ProbeMatcher(const QByteArray &pattern, qsizetype first, qsizetype second, bool matchCase)
        : m_first(first), m_second(second), m_firstByte(_mm_set1_epi8(pattern[first])),
          m_secondByte(_mm_set1_epi8(pattern[second])),
          m_foldFirst(!matchCase && isLowerAscii(pattern[first])),
          m_foldSecond(!matchCase && isLowerAscii(pattern[second]))
    {
    }

    quint32 mask16(const char *at) const
    {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + m_first));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + m_second));
        if (m_foldFirst)
            first = foldVector(first);
        if (m_foldSecond)
            second = foldVector(second);
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(first, m_firstByte), _mm_cmpeq_epi8(second, m_secondByte));
        return quint32(_mm_movemask_epi8(both));
    }

    quint32 mask32(const char *at) const { return mask16(at) | (mask16(at + 16) << 16); }

private:
    qsizetype m_first;
    qsizetype m_second;
    __m128i m_firstByte;
    __m128i m_secondByte;
    // Only a letter can be met by a byte of the other case.
    bool m_foldFirst;
    bool m_foldSecond;
};
#endif

} // namespace

PatternScanner::PatternScanner(QByteArrayView pattern, bool matchCase)
    : m_pattern(matchCase ? pattern.toByteArray() : foldAscii(pattern)), m_matchCase(matchCase)
{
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
    if (m_matchCase)
        return std::memcmp(at, m_pattern.constData(), size_t(m_pattern.size())) == 0;
    for (qsizetype i = 0; i < m_pattern.size(); ++i) {
        if (foldAscii(static_cast<unsigned char>(at[i])) != static_cast<unsigned char>(m_pattern[i]))
            return false;
    }
    return true;
}

qsizetype PatternScanner::indexOf(QByteArrayView bytes) const
{
    if (m_pattern.isEmpty() || bytes.size() < m_pattern.size())
        return -1;
    const char *data = bytes.data();
    const qsizetype positions = bytes.size() - m_pattern.size() + 1;
    qsizetype p = 0;
#if defined(__SSE2__)
    const ProbeMatcher probes(m_pattern, m_firstProbe, m_secondProbe, m_matchCase);
    for (; p + 32 <= positions; p += 32) {
        for (quint32 mask = probes.mask32(data + p); mask != 0; mask &= mask - 1) {
            const qsizetype start = p + std::countr_zero(mask);
            if (verifyAt(data + start))
                return start;
        }
    }
#endif
    for (; p < positions; ++p) {
        if (candidateAt(data + p) && verifyAt(data + p))
            return p;
    }
    return -1;
}

void PatternScanner::appendAllIndexes(QByteArrayView bytes, std::vector<qsizetype> &starts) const
{
    if (m_pattern.isEmpty() || bytes.size() < m_pattern.size())
        return;
    const char *data = bytes.data();
    const qsizetype positions = bytes.size() - m_pattern.size() + 1;
    qsizetype p = 0;
#if defined(__SSE2__)
    const ProbeMatcher probes(m_pattern, m_firstProbe, m_secondProbe, m_matchCase);
    for (; p + 32 <= positions; p += 32) {
        for (quint32 mask = probes.mask32(data + p); mask != 0; mask &= mask - 1) {
            const qsizetype start = p + std::countr_zero(mask);
            if (verifyAt(data + start))
                starts.push_back(start);
        }
    }
#endif
    for (; p < positions; ++p) {
        if (candidateAt(data + p) && verifyAt(data + p))
            starts.push_back(p);
    }
}

qsizetype PatternScanner::lastIndexOf(QByteArrayView bytes, qsizetype highestStart) const
{
    if (m_pattern.isEmpty())
        return -1;
    const char *data = bytes.data();
    qsizetype end = qMin(highestStart, bytes.size() - m_pattern.size()) + 1;
#if defined(__SSE2__)
    const ProbeMatcher probes(m_pattern, m_firstProbe, m_secondProbe, m_matchCase);
    for (; end >= 32; end -= 32) {
        const qsizetype p = end - 32;
        for (quint32 mask = probes.mask32(data + p); mask != 0;) {
            const int bit = 31 - std::countl_zero(mask);
            if (verifyAt(data + p + bit))
                return p + bit;
            mask &= ~(quint32(1) << bit);
        }
    }
#endif
    for (qsizetype p = end - 1; p >= 0; --p) {
        if (candidateAt(data + p) && verifyAt(data + p))
            return p;
    }
    return -1;
}

ChunkReader::ChunkReader(const QString &path, QByteArrayView pattern, bool matchCase, qint64 chunkSize)
    : m_file(RandomAccessFile::openForReading(path)), m_scanner(pattern, matchCase),
      m_buffer(qsizetype(chunkSize + pattern.size() - 1), Qt::Uninitialized)
{
}

ChunkScan ChunkReader::scan(const ChunkRequest &request)
{
    const qint64 bytesRead = m_file->read(request.offset, m_buffer.data(), qMin<qint64>(request.count, m_buffer.size()));
    const QByteArrayView bytes(m_buffer.constData(), bytesRead);
    return {bytesRead, request.forward ? m_scanner.indexOf(bytes) : m_scanner.lastIndexOf(bytes, request.highestStart)};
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

ChunkScan scanChunk(const std::shared_ptr<ChunkReader> &reader, const ChunkRequest &request)
{
    return reader->scan(request);
}

std::shared_ptr<ChunkReader> openChunkReader(const QString &path, const QByteArray &pattern, bool matchCase,
                                             qint64 chunkSize)
{
    return std::make_shared<ChunkReader>(path, pattern, matchCase, chunkSize);
}

} // namespace internal

namespace {

// The last pool task may still hold the reader for a moment; the file is closed
// as soon as the search is over, on every way out.
struct CloseOnExit
{
    std::shared_ptr<internal::ChunkReader> reader;
    ~CloseOnExit() { reader->close(); }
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

    auto opening = QtConcurrent::run(&internal::openChunkReader, file->path, pattern, matchCase, m_chunkSize);
    const std::shared_ptr<internal::ChunkReader> reader = co_await opening;
    const CloseOnExit closer{reader};
    const qint64 bom = file->bomLength;
    const qint64 length = file->length;
    const qint64 start = std::clamp(startOffset, bom, length);
    // Forward, the start of the next chunk; backward, the end of its positions.
    qint64 position = start;
    while ((forward ? position < length : position > bom) && !m_cancelled) {
        const internal::ChunkRequest chunk = forward
            ? internal::forwardChunk(position, length, pattern.size(), m_chunkSize)
            : internal::backwardChunk(position, bom, length, pattern.size(), m_chunkSize);
        auto scanning = QtConcurrent::run(&internal::scanChunk, reader, chunk);
        const internal::ChunkScan scan = co_await scanning;
        if (scan.match >= 0)
            co_return SearchResult{chunk.offset + scan.match, pattern.size()};
        double progress = 0;
        if (forward) {
            const qint64 step = qMin(m_chunkSize, scan.bytesRead);
            if (step == 0)
                break;
            position += step;
            progress = double(position - start) / double(qMax<qint64>(length - start, 1));
        } else {
            position = chunk.offset;
            progress = double(start - position) / double(qMax<qint64>(start - bom, 1));
        }
        if (onProgress)
            onProgress(progress);
        co_await QCoro::sleepFor(0ms);
    }
    co_return std::nullopt;
}
