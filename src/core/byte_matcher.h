#pragma once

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

// foldAscii over a block, vectorised; in and out may be the same.
void foldAsciiBlock(const char *in, char *out, qsizetype size);

// First index at or after from where haystack holds pattern (not empty), or -1.
qsizetype findPattern(const char *haystack, qsizetype size, QByteArrayView pattern, qsizetype from);

// Finds every position at which ByteMatcher::add would return true, block by
// block: an occurrence ends at a byte exactly when the pattern's length of bytes
// ending there equal the (folded) pattern, so a substring search over the block
// plus the last pattern-length-minus-one bytes of history gives the same answer.
class OccurrenceScanner
{
public:
    OccurrenceScanner(QByteArrayView pattern, bool matchCase);

    // Appends to ends the index in block of the last byte of every occurrence
    // that ends in it, in increasing order. Blocks are consecutive pieces of one
    // stream.
    void scan(QByteArrayView block, std::vector<qsizetype> &ends);

    qsizetype patternLength() const { return m_pattern.size(); }

private:
    QByteArray m_pattern;
    bool m_matchCase;
    QByteArray m_window;
    qsizetype m_tailLength = 0;
};

} // namespace internal
