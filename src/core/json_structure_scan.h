#pragma once

#include "filter_sink.h"
#include "json_frame_stack.h"
#include "models.h"
#include "pattern_scanner.h"
#include "random_access_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <vector>

namespace internal {

inline const QString malformedJsonMessage = QStringLiteral("Malformed or incomplete JSON structure");
inline const QString emptyJsonQueryMessage = QStringLiteral("The JSON filter text is empty");

// Whether the units read so far end inside a string, and whether the next
// unit is escaped by a backslash.
struct JsonStringState
{
    bool inString = false;
    bool escape = false;
};

// A piece of the source read and scanned apart from the scan, on a thread of
// its own, before anyone knows what is open where it starts. From just after
// its first line feed, where valid JSON is never inside a string, it is
// scanned as if it began there with nothing open: the objects that open and
// close in it are decided there, and what it does to the brackets open before
// it (closing them, marking the innermost object) is kept as a list of steps,
// with the brackets it leaves open. The scan takes that when its own state at
// the line feed is outside a string, and else scans the rest itself, as it
// always scans the bytes up to the line feed.
class JsonPiece
{
public:
    // Reads size bytes at offset from the source (the stream's offset plus
    // dataStart), with the bytes before it that an occurrence ending in the
    // piece may start in, and scans it. A short read gives a shorter piece,
    // whose units need not be whole.
    void read(const RandomAccessFile &source, qint64 dataStart, qint64 offset, qint64 size, QByteArrayView pattern,
              bool matchCase, bool invert, TextFileEncoding encoding);

    qint64 offset() const { return m_offset; }
    QByteArrayView bytes() const { return QByteArrayView(m_bytes).sliced(m_lookback); }
    // Fewer bytes than asked for: the source ended early.
    bool isShort() const { return m_short; }

private:
    friend class JsonStructureScan;

    // What the rest of the piece does to the brackets open before it, in order.
    struct Step
    {
        enum class Kind : quint8 { closeArrays, closeObject, markInnermost, keep, malformed };
        Kind kind;
        // closeArrays: how many; closeObject: the stream offset just past its
        // brace; keep: the kept object's stream offsets [first, second).
        qint64 first = 0;
        qint64 second = 0;
    };

    void scanRest(int unitShift, bool invert);
    template<int unitShift>
    void scanRestBrackets(bool invert);
    void addStep(Step step);
    void markInnermost();
    void endMalformed();

    qint64 m_offset = 0;
    QByteArray m_bytes;
    qsizetype m_lookback = 0;
    bool m_short = false;
    // One byte per unit of a UTF-16 piece.
    QByteArray m_narrowed;
    // Piece offsets of the last byte of every occurrence that ends in the
    // piece; four bytes each, as a query of one byte may end at every byte.
    std::vector<quint32> m_occurrenceEnds;
    // Where the rest begins (the piece's size when it has no line feed), the
    // brackets outside strings from there, the string state at its end, and
    // whether its steps hold (not when they would take too much memory).
    qsizetype m_restStart = 0;
    std::vector<quint64> m_restBrackets;
    JsonStringState m_restEnd;
    bool m_restScanned = false;
    std::vector<Step> m_steps;
    // The piece's own open brackets: 1 to m_restDepth, innermost last; frame 0
    // stands for what was open before the piece.
    struct Frame
    {
        qint64 start = 0;
        // The frame of the piece's object around this one (0 for none).
        qint32 outerObject = 0;
        bool object = false;
        bool containsMatch = false;
    };
    std::vector<Frame> m_restFrames;
    qsizetype m_restDepth = 0;
    qsizetype m_restInnermost = 0;

    static constexpr qsizetype restFrameLimit = 16'384;
    static constexpr size_t restStepLimit = 65'536;
};

// The JSON structure scan: tracks the nesting of objects and arrays (brackets in
// strings do not count), marks the innermost open object whenever an occurrence
// of the pattern ends, and hands each marked object to the sink when it
// closes. With invert, the objects kept are instead those in which no
// occurrence ends at all, nested ones included (an occurrence marks every
// object open around it), each when it closes. Only quotation marks, backslashes in strings and the four brackets
// are read. An object that began in an earlier chunk is read back from the
// source in pieces of copyPieceSize bytes.
//
// Each block is read in two passes. The first classifies its units 64 at a
// time into bit masks (vector compares) and takes the string state of every
// unit from the quotation marks that are not escaped, as a running parity,
// which leaves the brackets outside strings. The parity holds while every
// backslash lies inside a string; a group with a backslash outside one is
// followed unit by unit, exactly like the plain loop. The second pass visits
// only those brackets, one by one.
class JsonStructureScan
{
public:
    // Stream offsets count from dataStart, the source's first data byte.
    JsonStructureScan(QByteArrayView pattern, bool matchCase, bool invert, TextFileEncoding encoding,
                      const RandomAccessFile &source, qint64 dataStart, qint64 copyPieceSize, FilterSink &sink);
    // With the occurrences another matcher finds.
    JsonStructureScan(std::unique_ptr<OccurrenceFinder> occurrences, bool invert, TextFileEncoding encoding,
                      const RandomAccessFile &source, qint64 dataStart, qint64 copyPieceSize, FilterSink &sink);

    // Chunks hold whole code units. Throws FormatError on a bracket that closes
    // nothing or the wrong kind.
    void addChunk(QByteArrayView chunk);
    // The same for a piece read at the scan's position with the scan's
    // pattern and invert; gives exactly what addChunk gives. A scan takes
    // chunks or pieces, never both.
    void addPiece(const JsonPiece &piece);
    // Throws FormatError when a string or a bracket is still open.
    void finish() const;

private:
    void addBlock(const char *data, qsizetype size);
    // Finds and visits the brackets of units that the scan has not classified.
    void classifyAndVisit(const char *units, qsizetype size, const std::vector<qsizetype> &ends);
    // units holds a byte per unit; ends are offsets in the block.
    void visitBlock(const char *units, const quint64 *brackets, qsizetype size, const std::vector<qsizetype> &ends);
    template<int unitShift>
    void visitBrackets(const char *units, const quint64 *brackets, qsizetype groups);
    void applySteps(const JsonPiece &piece);
    void markEnds(qsizetype blockOffset);
    // [start, end) in stream offsets.
    void keepObject(qint64 start, qint64 end);

    bool m_invert;
    TextFileEncoding m_encoding;
    // 0 for UTF-8, 1 for UTF-16: a unit is 1 << m_unitShift bytes.
    int m_unitShift;
    std::unique_ptr<OccurrenceFinder> m_occurrences;
    std::vector<qsizetype> m_occurrenceEnds;
    // The ends of the block being visited.
    const std::vector<qsizetype> *m_ends = nullptr;
    size_t m_nextEndIndex = 0;
    qsizetype m_nextEnd = 0;
    // One byte per unit of a UTF-16 block, and the brackets outside strings
    // of a block's groups of 64 units.
    QByteArray m_narrowed;
    std::vector<quint64> m_brackets;
    const RandomAccessFile &m_source;
    qint64 m_dataStart;
    qint64 m_copyPieceSize;
    FilterSink &m_sink;
    // The chunk being scanned and its stream offset; an object that closes in
    // it and also starts there is copied from memory, which saves a read.
    QByteArrayView m_chunk;
    qint64 m_chunkStart = 0;
    QByteArray m_copyPiece;
    JsonFrameStack m_frames;
    JsonStringState m_strings;
    qint64 m_position = 0;
};

// For count bytes, one per unit, in groups of 64: bit i of brackets[g] is set
// when byte 64 g + i is a bracket outside a string. The state carries from one
// call to the next. level must be one of supportedScanLevels().
void findBracketsOutsideStrings(const char *bytes, qsizetype count, JsonStringState &state, quint64 *brackets,
                                ScanLevel level = fastestScanLevel());

// For a group of units as if all were inside a string: escaped gets the units
// right after an escaping backslash, escapes the escaping backslashes
// themselves; carry says the first unit is escaped by the group before.
void escapeMasks(quint64 backslash, bool carry, quint64 &escaped, quint64 &escapes);

} // namespace internal
