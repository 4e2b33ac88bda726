#pragma once

#include "search_service.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <vector>

namespace internal {

// Incremental literal matcher over single bytes (Knuth-Morris-Pratt). With
// matchCase false, bytes A-Z fold to a-z on both sides, whatever the encoding.
// This is the byte-at-a-time reference; OccurrenceScanner is the fast path and
// must report exactly the same occurrence ends.
class ByteMatcher
{
public:
    // pattern must not be empty.
    ByteMatcher(QByteArrayView pattern, bool matchCase);

    // True when this byte completes an occurrence of the pattern.
    bool add(unsigned char byte);
    void reset() { m_matched = 0; }

    const QByteArray &pattern() const { return m_pattern; }

private:
    QByteArray m_pattern;
    std::vector<qsizetype> m_failure;
    qsizetype m_matched = 0;
    bool m_matchCase;
};

// Finds every position at which ByteMatcher::add would return true, block by
// block: an occurrence ends at a byte exactly when the pattern's length of bytes
// ending there equal the (folded) pattern, so a literal search over the block,
// plus a short look at the bytes kept from the previous block, gives the same
// answer.
class OccurrenceScanner
{
public:
    OccurrenceScanner(QByteArrayView pattern, bool matchCase);

    // Appends to ends the index in block of the last byte of every occurrence
    // that ends in it, in increasing order. Blocks are consecutive pieces of one
    // stream.
    void scan(QByteArrayView block, std::vector<qsizetype> &ends);

    qsizetype patternLength() const { return m_scanner.size(); }

private:
    PatternScanner m_scanner;
    // The last pattern-length-minus-one bytes of the stream so far, as read.
    QByteArray m_tail;
};

} // namespace internal
