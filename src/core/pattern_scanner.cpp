#include "pattern_scanner.h"

#include "text_encoding.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(MOORGLASS_SSE2)
#include <emmintrin.h>
#endif
#if defined(MOORGLASS_AVX2)
#include <immintrin.h>
#endif

namespace internal {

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
// probe on a letter that folds gets the case bit: b | 0x20 equals a lower-case
// letter exactly when b is that letter in either case, and no other byte
// changes under folding, so the other probes compare as they are.
struct Probe
{
    Probe(const PatternScanner &scanner, qsizetype offset)
        : offset(offset), byte(scanner.pattern()[offset]), caseBit(scanner.caseBits()[offset])
    {
    }

    qsizetype offset;
    char byte;
    char caseBit;
};

#if defined(MOORGLASS_SSE2)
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
    // Blocks step by an even count, so every block starts on the same side of a unit.
    const auto starts = quint32(scanner.unitStarts(next));
    for (qsizetype p = next; p + 32 <= positions; p += 32) {
        for (quint32 mask = probes.mask32(data + p) & starts; mask != 0; mask &= mask - 1) {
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
    const auto starts = quint32(scanner.unitStarts(end));
    for (qsizetype p = end - 32; p >= 0; p -= 32) {
        for (quint32 mask = probes.mask32(data + p) & starts; mask != 0;) {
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

#if defined(MOORGLASS_AVX2)
// As Sse2Probes, 64 start positions at a time.
class Avx2Probes
{
public:
    MOORGLASS_AVX2_FUNCTION explicit Avx2Probes(const PatternScanner &scanner)
        : m_first(scanner, scanner.firstProbe()), m_second(scanner, scanner.secondProbe()),
          m_firstByte(_mm256_set1_epi8(m_first.byte)), m_secondByte(_mm256_set1_epi8(m_second.byte)),
          m_firstCase(_mm256_set1_epi8(m_first.caseBit)), m_secondCase(_mm256_set1_epi8(m_second.caseBit))
    {
    }

    MOORGLASS_AVX2_FUNCTION quint64 mask32(const char *at) const
    {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + m_first.offset));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + m_second.offset));
        const __m256i both =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(first, m_firstCase), m_firstByte),
                             _mm256_cmpeq_epi8(_mm256_or_si256(second, m_secondCase), m_secondByte));
        return quint32(_mm256_movemask_epi8(both));
    }

    MOORGLASS_AVX2_FUNCTION quint64 mask64(const char *at) const { return mask32(at) | (mask32(at + 32) << 32); }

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
MOORGLASS_AVX2_FUNCTION bool forwardAvx2(const PatternScanner &scanner, const char *data, qsizetype positions,
                                         qsizetype &next, OnMatch &onMatch)
{
    const Avx2Probes probes(scanner);
    const quint64 starts = scanner.unitStarts(next);
    for (qsizetype p = next; p + 64 <= positions; p += 64) {
        for (quint64 mask = probes.mask64(data + p) & starts; mask != 0; mask &= mask - 1) {
            const qsizetype start = p + std::countr_zero(mask);
            if (scanner.verifyAt(data + start) && onMatch(start))
                return true;
        }
        next = p + 64;
    }
    return false;
}

// As backwardSse2, in blocks of 64.
MOORGLASS_AVX2_FUNCTION qsizetype backwardAvx2(const PatternScanner &scanner, const char *data, qsizetype &end)
{
    const Avx2Probes probes(scanner);
    const quint64 starts = scanner.unitStarts(end);
    for (qsizetype p = end - 64; p >= 0; p -= 64) {
        for (quint64 mask = probes.mask64(data + p) & starts; mask != 0;) {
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

PatternScanner::PatternScanner(QByteArrayView pattern, bool matchCase, TextFileEncoding encoding, ScanLevel level)
    : m_pattern(matchCase ? pattern.toByteArray() : foldAscii(pattern, encoding)),
      m_caseBits(matchCase ? QByteArray(pattern.size(), '\0') : asciiCaseBits(m_pattern, encoding)),
      m_matchCase(matchCase), m_unit(unitWidth(encoding)), m_level(level)
{
    Q_ASSERT(supportedScanLevels().contains(level));
    if (m_pattern.size() >= qsizetype(sizeof(m_head)))
        std::memcpy(&m_head, m_pattern.constData(), sizeof(m_head));
    // In UTF-16 text the zero high byte of every ASCII unit is the commonest byte of all.
    const auto rank = [this](qsizetype i) {
        const auto byte = uchar(m_pattern[i]);
        return m_unit == 2 && byte == 0 ? 6 : commonness(byte);
    };
    const auto rarer = [rank](qsizetype a, qsizetype b) { return rank(a) < rank(b); };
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
    const auto probe = [this, at](qsizetype i) { return (at[i] | m_caseBits[i]) == m_pattern[i]; };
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
        if ((at[i] | m_caseBits[i]) != m_pattern[i])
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
    // The vector loops end on a code unit.
    for (; !stopped && p < positions; p += m_unit) {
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
    if (found >= 0 || end <= 0)
        return found;
    for (qsizetype p = (end - 1) / m_unit * m_unit; p >= 0; p -= m_unit) {
        if (candidateAt(data + p) && verifyAt(data + p))
            return p;
    }
    return -1;
}

OccurrenceScanner::OccurrenceScanner(QByteArrayView pattern, bool matchCase, TextFileEncoding encoding)
    : m_scanner(pattern, matchCase, encoding), m_unit(unitWidth(encoding))
{
    Q_ASSERT(!pattern.isEmpty());
}

void OccurrenceScanner::scan(QByteArrayView block, std::vector<qsizetype> &ends)
{
    const qsizetype m = m_scanner.size();
    const qsizetype tailLength = m_tail.size();
    const size_t first = ends.size();
    // Occurrences that start in the kept bytes and end in this block; those
    // that start in the block itself are found again below.
    if (tailLength > 0 && !block.isEmpty()) {
        const QByteArray joint = m_tail + block.first(qMin(m - 1, block.size())).toByteArray();
        appendStarts(joint, m_streamOffset - tailLength, ends);
        const auto startsInBlock = std::find_if(ends.begin() + qsizetype(first), ends.end(),
                                                [tailLength](qsizetype start) { return start >= tailLength; });
        ends.erase(startsInBlock, ends.end());
        for (size_t i = first; i < ends.size(); ++i)
            ends[i] -= tailLength;
    }
    appendStarts(block, m_streamOffset, ends);
    // Starts become ends.
    for (size_t i = first; i < ends.size(); ++i)
        ends[i] += m - 1;

    if (block.size() >= m - 1) {
        m_tail = block.last(m - 1).toByteArray();
    } else {
        m_tail += block;
        m_tail.remove(0, qMax<qsizetype>(0, m_tail.size() - (m - 1)));
    }
    m_streamOffset += block.size();
}

void OccurrenceScanner::appendStarts(QByteArrayView bytes, qint64 offset, std::vector<qsizetype> &starts) const
{
    // The first byte of bytes that starts a code unit.
    const qsizetype skip = qsizetype((m_unit - offset % m_unit) % m_unit);
    if (bytes.size() <= skip)
        return;
    const size_t first = starts.size();
    m_scanner.appendAllIndexes(bytes.sliced(skip), starts);
    for (size_t i = first; i < starts.size(); ++i)
        starts[i] += skip;
}

} // namespace internal
