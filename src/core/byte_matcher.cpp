#include "byte_matcher.h"

#include "text_encoding.h"

#include <cstring>

namespace internal {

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
        const auto *in = reinterpret_cast<const unsigned char *>(block.data());
        for (qsizetype i = 0; i < block.size(); ++i)
            out[i] = char(foldAscii(in[i]));
    }

    const char *at = window;
    const char *const end = window + size;
    while (end - at >= m) {
        const void *found = ::memmem(at, size_t(end - at), m_pattern.constData(), size_t(m));
        if (!found)
            break;
        const auto *start = static_cast<const char *>(found);
        ends.push_back(start - window + m - 1 - m_tailLength);
        at = start + 1;
    }

    const qsizetype tail = qMin(m - 1, size);
    std::memmove(window, end - tail, size_t(tail));
    m_tailLength = tail;
}

} // namespace internal
