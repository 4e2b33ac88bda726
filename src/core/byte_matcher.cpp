/*
 * Finds a literal pattern in a byte stream, either one byte at a time or block by block. Both ways
 * carry state from call to call, so an occurrence may span calls. The bytes must therefore arrive
 * in stream order.
 */
#include "byte_matcher.h"

#include "text_encoding.h"

#include <algorithm>

namespace internal {

ByteMatcher::ByteMatcher(QByteArrayView pattern, bool matchCase)
    : m_pattern(matchCase ? pattern.toByteArray() : foldAscii(pattern)),
      m_failure(size_t(pattern.size()), 0),
      m_matchCase(matchCase)
{
    Q_ASSERT(!m_pattern.isEmpty());
    // Each entry is the length of the longest proper prefix that also ends there: abab gives 0, 0,
    // 1, 2.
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
    // Falling back instead of restarting at zero lets occurrences overlap: aa in aaa completes at
    // the second and third byte. It also keeps m_matched a valid index for the next call.
    m_matched = m_failure[size_t(m_matched - 1)];
    return true;
}

OccurrenceScanner::OccurrenceScanner(QByteArrayView pattern, bool matchCase) : m_scanner(pattern, matchCase)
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
        // With pattern abc, kept bytes ab and block cab, the joint abca matches at 0, which
        // becomes -2 below and then end index 0.
        const QByteArray joint = m_tail + block.first(qMin(m - 1, block.size())).toByteArray();
        m_scanner.appendAllIndexes(joint, ends);
        const auto startsInBlock = std::find_if(ends.begin() + qsizetype(first), ends.end(),
                                                [tailLength](qsizetype start) { return start >= tailLength; });
        ends.erase(startsInBlock, ends.end());
        for (size_t i = first; i < ends.size(); ++i)
            ends[i] -= tailLength;
    }
    m_scanner.appendAllIndexes(block, ends);
    // Starts become the ends ByteMatcher reports.
    for (size_t i = first; i < ends.size(); ++i)
        ends[i] += m - 1;

    if (block.size() >= m - 1) {
        m_tail = block.last(m - 1).toByteArray();
    } else {
        // A short block extends the tail instead of replacing it, since an occurrence may span
        // several blocks.
        m_tail += block;
        m_tail.remove(0, qMax<qsizetype>(0, m_tail.size() - (m - 1)));
    }
}

} // namespace internal
