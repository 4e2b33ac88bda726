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
    // Throws FormatError when a string or a bracket is still open.
    void finish() const;

private:
    void addBlock(const char *data, qsizetype size);
    template<int unitShift>
    void visitBrackets(const char *bytes, qsizetype groups);
    void markEnds(qsizetype blockOffset);
    // [start, end) in stream offsets.
    void keepObject(qint64 start, qint64 end);

    bool m_invert;
    TextFileEncoding m_encoding;
    // 0 for UTF-8, 1 for UTF-16: a unit is 1 << m_unitShift bytes.
    int m_unitShift;
    std::unique_ptr<OccurrenceFinder> m_occurrences;
    std::vector<qsizetype> m_occurrenceEnds;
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
