#pragma once

#include "cpu_dispatch.h"
#include "models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <vector>

namespace internal {

// Finds a literal pattern (bytes of the encoding) in a buffer, many start
// positions at a time: a start is verified only where two probe bytes of the
// pattern both match, and those are compared a vector of positions per step.
// With matchCase false, the ASCII letters A-Z fold to a-z on both sides (in
// UTF-16 only the code units that are ASCII letters). In UTF-16 a match starts
// on a code unit: at an even index of the buffer, which starts on one.
class PatternScanner
{
public:
    // level must be one of supportedScanLevels().
    PatternScanner(QByteArrayView pattern, bool matchCase, TextFileEncoding encoding = TextFileEncoding::utf8,
                   ScanLevel level = fastestScanLevel());

    qsizetype size() const { return m_pattern.size(); }
    qsizetype indexOf(QByteArrayView bytes) const;
    qsizetype lastIndexOf(QByteArrayView bytes, qsizetype highestStart) const;
    // Appends every start position in bytes, in increasing order, in one pass.
    void appendAllIndexes(QByteArrayView bytes, std::vector<qsizetype> &starts) const;

    // The pieces the vector loops work with.
    const QByteArray &pattern() const { return m_pattern; }
    bool matchCase() const { return m_matchCase; }
    qsizetype firstProbe() const { return m_firstProbe; }
    qsizetype secondProbe() const { return m_secondProbe; }
    // The bit each byte is ORed with before it is compared (asciiCaseBits).
    const QByteArray &caseBits() const { return m_caseBits; }
    // Bit k set where start position at + k is on a code unit.
    quint64 unitStarts(qsizetype at) const
    {
        constexpr quint64 even = 0x5555'5555'5555'5555;
        return m_unit == 1 ? ~quint64(0) : (at & 1) ? ~even : even;
    }
    // The full comparison at a start where both probes matched.
    bool verifyAt(const char *at) const;

private:
    bool candidateAt(const char *at) const;
    // Offers each start in bytes, in increasing order, to onMatch until it
    // returns true.
    template <typename OnMatch>
    void scanForward(QByteArrayView bytes, OnMatch onMatch) const;

    QByteArray m_pattern; // folded when matching without case
    QByteArray m_caseBits;
    bool m_matchCase;
    qsizetype m_unit;
    ScanLevel m_level;
    qsizetype m_firstProbe = 0;
    qsizetype m_secondProbe = 0;
    // The first eight bytes of a longer pattern, matching case.
    quint64 m_head = 0;
};

// Where occurrences end in a stream that arrives block by block, for a scan
// that marks what holds them.
class OccurrenceFinder
{
public:
    virtual ~OccurrenceFinder() = default;
    // Appends to ends the index in block of the last byte of every occurrence
    // that ends in it, in increasing order. Blocks are consecutive pieces of one
    // stream.
    virtual void scan(QByteArrayView block, std::vector<qsizetype> &ends) = 0;
};

// The pattern scanner over a stream that arrives block by block: reports
// where each occurrence ends, including those that start in an earlier block.
// An occurrence ends at a byte exactly when the pattern's length of bytes
// ending there match the pattern, so a literal search over the block, plus a
// short look at the bytes kept from the previous block, finds them all. The
// stream starts on a code unit; blocks may be of any size.
class OccurrenceScanner final : public OccurrenceFinder
{
public:
    OccurrenceScanner(QByteArrayView pattern, bool matchCase, TextFileEncoding encoding = TextFileEncoding::utf8);

    void scan(QByteArrayView block, std::vector<qsizetype> &ends) override;

    qsizetype patternLength() const { return m_scanner.size(); }

private:
    // Appends the starts in bytes, which begin at stream offset `offset`.
    void appendStarts(QByteArrayView bytes, qint64 offset, std::vector<qsizetype> &starts) const;

    PatternScanner m_scanner;
    qsizetype m_unit;
    // The last pattern-length-minus-one bytes of the stream so far, as read.
    QByteArray m_tail;
    qint64 m_streamOffset = 0;
};

} // namespace internal
