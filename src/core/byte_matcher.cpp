#include "byte_matcher.h"

#include "text_encoding.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace internal {

void foldAsciiBlock(const char *in, char *out, qsizetype size)
{
    qsizetype i = 0;
#ifdef __SSE2__
    // Moves 'A'..'Z' to the bottom of the signed range, where one compare finds them.
    const __m128i shift = _mm_set1_epi8(char(0x80 - 'A'));
    const __m128i limit = _mm_set1_epi8(char(-128 + 26));
    const __m128i caseBit = _mm_set1_epi8(0x20);
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i capitals = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), limit);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         _mm_add_epi8(bytes, _mm_and_si128(capitals, caseBit)));
    }
#endif
    for (; i < size; ++i)
        out[i] = char(foldAscii(static_cast<unsigned char>(in[i])));
}

qsizetype findPattern(const char *haystack, qsizetype size, QByteArrayView pattern, qsizetype from)
{
    const qsizetype m = pattern.size();
    const char *p = pattern.data();
    if (m == 1) {
        if (from >= size)
            return -1;
        const void *found = std::memchr(haystack + from, p[0], size_t(size - from));
        return found ? static_cast<const char *>(found) - haystack : -1;
    }
    qsizetype i = from;
#ifdef __SSE2__
    // Candidates are where both the first and the last byte of the pattern fit.
    const __m128i first = _mm_set1_epi8(p[0]);
    const __m128i last = _mm_set1_epi8(p[m - 1]);
    for (; i + m - 1 + 16 <= size; i += 16) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + i));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + i + m - 1));
        unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
        while (mask != 0) {
            const qsizetype at = i + __builtin_ctz(mask);
            if (std::memcmp(haystack + at + 1, p + 1, size_t(m - 2)) == 0)
                return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i + m <= size; ++i) {
        if (haystack[i] == p[0] && std::memcmp(haystack + i, p, size_t(m)) == 0)
            return i;
    }
    return -1;
}

ByteMatcher::ByteMatcher(QByteArrayView pattern, bool matchCase)
    : m_pattern(matchCase ? pattern.toByteArray() : foldAscii(pattern)),
      m_failure(size_t(pattern.size()), 0),
      m_matchCase(matchCase)
{
    Q_ASSERT(!m_pattern.isEmpty());
    qsizetype k = 0;
    qsizetype j = 1;
    while (j < m_pattern.size()) {
        if (m_pattern[j] == m_pattern[k]) {
            m_failure[size_t(j++)] = ++k;
        } else if (k > 0) {
            k = m_failure[size_t(k - 1)];
        } else {
            m_failure[size_t(j++)] = 0;
        }
    }
}

bool ByteMatcher::add(unsigned char byte)
{
    const char b = char(m_matchCase ? byte : foldAscii(byte));
    while (m_matched > 0 && b != m_pattern[m_matched])
        m_matched = m_failure[size_t(m_matched - 1)];
    if (b == m_pattern[m_matched])
        ++m_matched;
    if (m_matched < m_pattern.size())
        return false;
    m_matched = m_failure[size_t(m_matched - 1)];
    return true;
}

OccurrenceScanner::OccurrenceScanner(QByteArrayView pattern, bool matchCase)
    : m_pattern(matchCase ? pattern.toByteArray() : foldAscii(pattern)), m_matchCase(matchCase)
{
    Q_ASSERT(!m_pattern.isEmpty());
}

void OccurrenceScanner::scan(QByteArrayView block, std::vector<qsizetype> &ends)
{
    const qsizetype m = m_pattern.size();
    // The window is the carried tail followed by the (folded) block.
    const qsizetype size = m_tailLength + block.size();
    if (m_window.size() < size)
        m_window.resize(size);
    char *window = m_window.data();
    char *out = window + m_tailLength;
    if (m_matchCase) {
        if (!block.isEmpty())
            std::memcpy(out, block.data(), size_t(block.size()));
    } else {
        foldAsciiBlock(block.data(), out, block.size());
    }

    for (qsizetype at = findPattern(window, size, m_pattern, 0); at >= 0;
         at = findPattern(window, size, m_pattern, at + 1))
        ends.push_back(at + m - 1 - m_tailLength);

    const qsizetype tail = qMin(m - 1, size);
    std::memmove(window, window + size - tail, size_t(tail));
    m_tailLength = tail;
}

} // namespace internal
