#pragma once

#include "filter_sink.h"
#include "regex_matcher.h"
#include "models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <optional>
#include <vector>

// The plain byte-at-a-time definitions the fast scans of the core are held
// to, in tests and fuzz targets. None of them ships.
namespace Reference {

// True when pattern matches bytes at position, folding A-Z to a-z in both when
// matchCase is false. In UTF-16 the two are compared a code unit at a time
// (an odd last byte of the pattern as a byte), only a unit 0x0041-0x005A
// folds, and only an even position can match.
bool matchesAt(QByteArrayView bytes, QByteArrayView pattern, qsizetype position, bool matchCase,
               TextFileEncoding encoding = TextFileEncoding::utf8);
// Tests the start positions 0 .. size - L in increasing order; -1 when none.
qsizetype naiveIndexOf(QByteArrayView bytes, QByteArrayView pattern, bool matchCase,
                       TextFileEncoding encoding = TextFileEncoding::utf8);
// Tests the start positions min(highestStart, size - L) down to 0; -1 when none.
qsizetype naiveLastIndexOf(QByteArrayView bytes, QByteArrayView pattern, qsizetype highestStart, bool matchCase,
                           TextFileEncoding encoding = TextFileEncoding::utf8);
// Every start position, in increasing order.
std::vector<qsizetype> naiveAllIndexes(QByteArrayView bytes, QByteArrayView pattern, bool matchCase,
                                       TextFileEncoding encoding = TextFileEncoding::utf8);

// Line feeds counted a byte (UTF-8) or a complete unit (UTF-16) at a time.
qint64 plainLineFeedCount(QByteArrayView bytes, TextFileEncoding encoding);
// Index just past the count-th line feed, walking as plainLineFeedCount does; 0
// for a count below 1, -1 when there are fewer.
qsizetype plainAfterLineFeed(QByteArrayView bytes, TextFileEncoding encoding, qint64 count);
// Opening braces outside string literals, a complete unit at a time.
qint64 jsonObjectCount(QByteArrayView bytes, TextFileEncoding encoding);

// One kept line or object, as a filter's scan hands it to its sink.
struct Match
{
    std::optional<qint64> lineNumber;
    QByteArray bytes;

    bool operator==(const Match &) const = default;
};

// A sink that keeps what it is given, for comparing a scan with its definition.
class CollectingSink final : public internal::FilterSink
{
public:
    void beginMatch(std::optional<qint64> lineNumber) override { matches.append(Match{lineNumber, {}}); }
    void addBytes(QByteArrayView bytes) override { matches.last().bytes += bytes; }

    QList<Match> matches;
};

// Every line of the data bytes (after any byte-order mark), its line feed
// included, that holds the pattern as matchesAt says. A UTF-16 line feed is a
// whole unit; an odd last byte belongs to the last line.
QList<Match> lineFilterReference(QByteArrayView data, QByteArrayView pattern, bool matchCase,
                                 TextFileEncoding encoding);

// The objects the JSON filter keeps out of the data bytes (after any
// byte-order mark), in the order they close, fed unit by unit; a FormatError
// as the worker would raise it. With invert, the objects between whose
// opening and closing brace (both included) no occurrence ends.
QList<Match> jsonFilterReference(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern,
                                 bool matchCase, bool invert);

// The core's JsonStructureScan over the data fed in chunks of chunkSize, read
// back from a scratch file as the worker reads it from the source.
QList<Match> jsonStructureScan(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern,
                               bool matchCase, bool invert, qsizetype chunkSize);

// The same scan fed as the JSON filter feeds it: pieces of pieceSize bytes
// (rounded up to whole units) read and scanned on the thread pool ahead of
// it, each then added in order.
QList<Match> jsonPieceScan(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern, bool matchCase,
                           bool invert, qsizetype pieceSize);

// The lines of the data bytes, each [start, end) without its line feed: a
// final line without one counts, nothing after a final line feed does. A
// UTF-16 line feed is a whole unit.
std::vector<internal::ByteMatch> textLines(QByteArrayView data, TextFileEncoding encoding);
// Every match, line by line, each line on its own through findInLine: a line's
// successive matches, the next looked for where nextFrom says.
std::vector<internal::ByteMatch> regexMatches(QByteArrayView data, const internal::RegexMatcher &matcher,
                                              TextFileEncoding encoding);
// What a search on the text finds from `from`: forward, the first match in the
// line that holds from at or after it, else in the lines after; backward, the
// last of regexMatches that starts below from.
std::optional<internal::ByteMatch> regexSearch(QByteArrayView data, const internal::RegexMatcher &matcher,
                                               TextFileEncoding encoding, qsizetype from, bool forward);
// The lines that hold a match (with invert, those that do not), with their
// line feeds, behind their line numbers.
QList<Match> regexLineFilter(QByteArrayView data, const internal::RegexMatcher &matcher, TextFileEncoding encoding,
                             bool invert);

} // namespace Reference
