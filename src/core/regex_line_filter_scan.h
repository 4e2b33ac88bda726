#pragma once

#include "filter_sink.h"
#include "models.h"
#include "random_access_file.h"
#include "regex_matcher.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace internal {

// Which whole lines of a chunk hold a match: the part of a line filter's
// work that needs no other chunk, so it can be done on any thread.
struct JudgedLines
{
    struct Line
    {
        // Byte offsets in the chunk; end is just past the line feed.
        qsizetype start = 0;
        qsizetype end = 0;
        // The lines before it from `from` on.
        qint64 linesBefore = 0;
    };

    // The chunk's whole lines: from just past its first line feed to just
    // past its last (both 0 when it holds none).
    qsizetype from = 0;
    qsizetype to = 0;
    std::vector<Line> matched;
    qint64 lines = 0;
    // The lines the engine gave up on, as the number of lines before each from `from` on.
    std::vector<qint64> skipped;
};

// Chunks hold whole code units.
JudgedLines judgeWholeLines(QByteArrayView chunk, const RegexMatcher &matcher, TextFileEncoding encoding);

// The line filter for a query matched on the text (a regular expression or a
// whole word): hands every line that matches (with invert, every line that
// does not) to the sink, byte-exact, with its line number. Lines are those of
// the text: a UTF-16 line feed is a whole code unit. A line is held in memory
// until it ends; one longer than maxLineBytes (wholeLineLimit for the
// screen's filter) is judged piece by piece, its pieces parked in the spill
// file until one matches or the line ends.
class RegexLineFilterScan
{
public:
    RegexLineFilterScan(const RegexMatcher &matcher, bool invert, TextFileEncoding encoding, qint64 maxLineBytes,
                        qint64 copyChunkSize, RandomAccessFile &spill, FilterSink &sink);

    // Chunks hold whole code units.
    void addChunk(QByteArrayView chunk);
    // A chunk whose whole lines were judged already, with a matcher like this one's.
    void addChunk(QByteArrayView chunk, const JudgedLines &judged);
    // The last line, when the source does not end with a line feed.
    void finish();
    // The lines the engine gave up on and left out: the first one's number (0
    // for none) and how many.
    qint64 firstSkippedLine() const { return m_firstSkippedLine; }
    qint64 skippedLineCount() const { return m_skippedLineCount; }

private:
    void addWholeLines(QByteArrayView chunk, const JudgedLines &judged);
    void keepLines(QByteArrayView chunk, qsizetype from, qsizetype to);
    void keepLine(QByteArrayView line);
    void addToPendingLine(QByteArrayView bytes);
    void judgePendingPiece();
    void endPendingLine();
    QByteArrayView pendingText() const;
    void copySpill();
    void emptySpill();
    void noteSkipped(qint64 lineNumber);
    void noteSkippedByMatcher();

    const RegexMatcher &m_matcher;
    bool m_invert;
    TextFileEncoding m_encoding;
    qsizetype m_unit;
    qint64 m_maxLineBytes;
    qint64 m_copyChunkSize;
    RandomAccessFile &m_spillFile;
    SyncBufferedWriter m_spill;
    FilterSink &m_sink;
    // The line that began in an earlier chunk: its bytes not yet judged, and
    // what its earlier pieces decided.
    QByteArray m_pending;
    bool m_pendingStarted = false;
    bool m_spilled = false;
    bool m_decided = false;
    bool m_kept = false;
    qint64 m_lineNumber = 1;
    qint64 m_firstSkippedLine = 0;
    qint64 m_skippedLineCount = 0;
    qint64 m_lastSkippedLine = 0;
};

} // namespace internal
