/*
 * Computes by plain loops what searches, line-feed walks and line or JSON filters should find in a
 * byte view, and runs the core's JSON scan on the same data for comparison. Literal searches and
 * filters rest on matchesAt, regex functions on textLines. Positions are byte offsets, in UTF-16
 * too, where walks step two bytes at a time. No state outlives a call. The two functions that
 * drive JsonStructureScan write the data to a scratch file first, then feed it in order, call
 * finish and only then read the sink.
 */
#include "reference_scans.h"

#include "errors.h"
#include "file_filter_service.h"
#include "json_pieces_ahead.h"
#include "json_structure_scan.h"
#include "random_access_file.h"
#include "text_encoding.h"

#include <QTemporaryFile>

#include <algorithm>

namespace Reference {

namespace {

// Units from 0x80 up must skip foldAscii, because the cast to uchar drops the high byte: 0x0141
// would become 0x41 and fold like an 'A'.
quint16 foldUnit(quint16 unit)
{
    return unit < 0x80 ? foldAscii(uchar(unit)) : unit;
}

// The scans read back what they keep, so they are given a file of the data.
void writeScratch(QTemporaryFile &scratch, QByteArrayView data)
{
    // The flush is needed because the callers read the file through a second handle opened by
    // name, which cannot see bytes still in this object's buffer.
    if (!scratch.open() || scratch.write(data.data(), data.size()) != data.size() || !scratch.flush())
        qFatal("cannot write the scratch file %s", qPrintable(scratch.fileName()));
}

} // namespace

// Bounds are the caller's duty: position must be at least 0 and position + pattern.size() at most
// bytes.size(). An empty pattern matches wherever the position is allowed.
bool matchesAt(QByteArrayView bytes, QByteArrayView pattern, qsizetype position, bool matchCase,
               TextFileEncoding encoding)
{
    if (isUtf16(encoding)) {
        if (position % 2 != 0)
            return false;
        qsizetype i = 0;
        for (; i + 1 < pattern.size(); i += 2) {
            // Both sides are decoded with the same encoding, so the pattern must already be in the
            // file's byte order. Folding then works on unit values, whichever byte comes first.
            quint16 fileUnit = utf16UnitAt(bytes.data(), position + i, encoding);
            quint16 patternUnit = utf16UnitAt(pattern.data(), i, encoding);
            if (!matchCase) {
                fileUnit = foldUnit(fileUnit);
                patternUnit = foldUnit(patternUnit);
            }
            if (fileUnit != patternUnit)
                return false;
        }
        // With a 3-byte pattern the loop leaves i at 2, and the third byte is compared raw,
        // without folding. With an even or empty pattern i equals the size and nothing is left to
        // compare.
        return i == pattern.size() || bytes[position + i] == pattern[i];
    }
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        auto fileByte = static_cast<unsigned char>(bytes[position + i]);
        auto patternByte = static_cast<unsigned char>(pattern[i]);
        if (!matchCase) {
            fileByte = foldAscii(fileByte);
            patternByte = foldAscii(patternByte);
        }
        if (fileByte != patternByte)
            return false;
    }
    return true;
}

qsizetype naiveIndexOf(QByteArrayView bytes, QByteArrayView pattern, bool matchCase, TextFileEncoding encoding)
{
    // A pattern longer than the data never enters the loop; an empty one matches at 0, even in
    // empty data. Odd starts in UTF-16 are tried too and left to matchesAt to reject.
    for (qsizetype i = 0; i + pattern.size() <= bytes.size(); ++i) {
        if (matchesAt(bytes, pattern, i, matchCase, encoding))
            return i;
    }
    return -1;
}

qsizetype naiveLastIndexOf(QByteArrayView bytes, QByteArrayView pattern, qsizetype highestStart, bool matchCase,
                           TextFileEncoding encoding)
{
    // The cap keeps the last try inside the data: with 10 bytes, a 3-byte pattern and highestStart
    // 9, the walk begins at 7. A pattern longer than the data makes the start negative, so the
    // loop is skipped.
    for (qsizetype i = qMin(highestStart, bytes.size() - pattern.size()); i >= 0; --i) {
        if (matchesAt(bytes, pattern, i, matchCase, encoding))
            return i;
    }
    return -1;
}

std::vector<qsizetype> naiveAllIndexes(QByteArrayView bytes, QByteArrayView pattern, bool matchCase,
                                       TextFileEncoding encoding)
{
    std::vector<qsizetype> starts;
    // Advancing by one byte after a hit keeps overlapping occurrences: "aa" in "aaaa" gives 0, 1
    // and 2.
    for (qsizetype i = 0; i + pattern.size() <= bytes.size(); ++i) {
        if (matchesAt(bytes, pattern, i, matchCase, encoding))
            starts.push_back(i);
    }
    return starts;
}

qint64 plainLineFeedCount(QByteArrayView bytes, TextFileEncoding encoding)
{
    qint64 count = 0;
    if (!isUtf16(encoding)) {
        for (const char byte : bytes)
            count += byte == '\n';
        return count;
    }
    // Whole units are compared, so a 0x0A byte that is half of another unit, such as 0x010A, does
    // not count. An odd last byte is left out.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        count += utf16UnitAt(bytes.data(), i, encoding) == 0x000A;
    return count;
}

qsizetype plainAfterLineFeed(QByteArrayView bytes, TextFileEncoding encoding, qint64 count)
{
    if (count < 1)
        return 0;
    const int width = unitWidth(encoding);
    for (qsizetype i = 0; i + width <= bytes.size(); i += width) {
        const bool lineFeed = width == 1 ? bytes[i] == '\n' : utf16UnitAt(bytes.data(), i, encoding) == 0x000A;
        // In UTF-8 "a\nb\n" with count 2, the feed at 1 lowers count to 1 and the one at 3 lowers
        // it to 0, giving 4. The result can thus equal bytes.size().
        if (lineFeed && --count == 0)
            return i + width;
    }
    return -1;
}

qint64 jsonObjectCount(QByteArrayView bytes, TextFileEncoding encoding)
{
    const qsizetype unit = unitWidth(encoding);
    qint64 count = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i + unit <= bytes.size(); i += unit) {
        const unsigned c = unit == 1 ? static_cast<unsigned char>(bytes[i]) : utf16UnitAt(bytes.data(), i, encoding);
        // This test comes first so that the unit after a backslash is passed over whatever it is.
        // An escaped quote then leaves the string open, and the second of two backslashes does not
        // escape the quote after it.
        if (escaped)
            escaped = false;
        else if (inString && c == '\\')
            escaped = true;
        else if (c == '"')
            inString = !inString;
        else if (!inString && c == '{')
            ++count;
    }
    return count;
}

QList<Match> lineFilterReference(QByteArrayView data, QByteArrayView pattern, bool matchCase,
                                 TextFileEncoding encoding)
{
    QList<Match> matches;
    qint64 lineNumber = 1;
    // The line is searched on its own with its feed, so a pattern can match the feed but not run
    // into the next line. Line starts are multiples of the unit, so an even position in the line
    // is even in the data too. The number advances for lines that are not kept as well.
    const auto addLine = [&](qsizetype start, qsizetype end) {
        const QByteArrayView line = data.sliced(start, end - start);
        if (naiveIndexOf(line, pattern, matchCase, encoding) >= 0)
            matches.append(Match{lineNumber, line.toByteArray()});
        ++lineNumber;
    };
    const qsizetype unit = unitWidth(encoding);
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i + unit <= data.size(); i += unit) {
        const bool lineFeed = unit == 1 ? data[i] == '\n' : utf16UnitAt(data.data(), i, encoding) == 0x000A;
        if (lineFeed) {
            addLine(lineStart, i + unit);
            lineStart = i + unit;
        }
    }
    // After a final line feed lineStart equals the size, so no empty last line is added.
    if (lineStart < data.size())
        addLine(lineStart, data.size());
    return matches;
}

// Only strings and the nesting of brackets are checked, not the rest of the JSON grammar. A throw
// at any point discards the objects kept so far.
QList<Match> jsonFilterReference(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern,
                                 bool matchCase, bool invert)
{
    if (pattern.isEmpty())
        throw FormatError(internal::emptyJsonQueryMessage);
    const qsizetype unit = unitWidth(encoding);
    if (data.size() % unit != 0)
        throw FormatError(internal::malformedJsonMessage);
    struct Frame
    {
        qsizetype start;
        unsigned opener;
        bool containsMatch;
    };
    std::vector<Frame> frames;
    // Indexes into frames of the objects still open, innermost last; arrays have a frame but no
    // entry here.
    std::vector<size_t> objects;
    bool inString = false;
    bool escape = false;
    // The unit of each occurrence's last byte.
    std::vector<qsizetype> ends;
    QList<Match> kept;
    for (qsizetype o = 0; o < data.size(); o += unit) {
        const unsigned c = unit == 1 ? static_cast<unsigned char>(data[o]) : utf16UnitAt(data.data(), o, encoding);
        // The frame is pushed before the match test below, so an occurrence that ends on the
        // opening brace already counts for this object.
        if (!inString && (c == '{' || c == '[')) {
            frames.push_back(Frame{o, c, false});
            if (c == '{')
                objects.push_back(frames.size() - 1);
        }
        // An occurrence that ends on one of the unit's bytes.
        bool matched = false;
        for (qsizetype k = 0; k < unit; ++k) {
            // A 3-byte UTF-8 pattern that ends at offset 10 starts at 8. In UTF-16 both bytes of
            // the unit are tried, since a pattern of odd length ends on the first byte and one of
            // even length on the second.
            const qsizetype start = o + k + 1 - pattern.size();
            matched = (start >= 0 && matchesAt(data, pattern, start, matchCase, encoding)) || matched;
        }
        // Only the innermost open object is marked, and the mark is not passed on to its parents
        // when it closes. This runs before the closing brace pops the frame, so an occurrence that
        // ends on that brace counts too.
        if (matched && !objects.empty())
            frames[objects.back()].containsMatch = true;
        if (matched)
            ends.push_back(o);
        if (inString) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '}' || c == ']') {
            const unsigned opener = c == '}' ? '{' : '[';
            if (frames.empty() || frames.back().opener != opener)
                throw FormatError(internal::malformedJsonMessage);
            const Frame frame = frames.back();
            frames.pop_back();
            if (opener == '[')
                continue;
            // After the pop, frames.size() is the index the closed frame had, which the top of
            // objects must name.
            if (objects.empty() || objects.back() != frames.size())
                throw FormatError(internal::malformedJsonMessage);
            objects.pop_back();
            // The ends were added in increasing order, as the binary search requires.
            const auto firstEndInside = std::lower_bound(ends.begin(), ends.end(), frame.start);
            const bool holdsAnEnd = firstEndInside != ends.end() && *firstEndInside <= o;
            // The two modes treat nesting differently. In {"a":{"b":1}} the pattern b ends at 7,
            // inside the inner object (5 to 11) and the outer one (0 to 12). Without invert only
            // the inner object is kept; with invert neither is, as the outer range holds the end
            // too.
            if (invert ? !holdsAnEnd : frame.containsMatch)
                kept.append(Match{std::nullopt, data.sliced(frame.start, o + unit - frame.start).toByteArray()});
        }
    }
    if (inString || !frames.empty())
        throw FormatError(internal::malformedJsonMessage);
    return kept;
}

QList<Match> jsonStructureScan(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern,
                               bool matchCase, bool invert, qsizetype chunkSize)
{
    if (pattern.isEmpty())
        throw FormatError(internal::emptyJsonQueryMessage);
    QTemporaryFile scratch;
    writeScratch(scratch, data);
    const RandomAccessFile source = RandomAccessFile::openForReading(scratch.fileName());
    CollectingSink sink;
    const qsizetype unit = unitWidth(encoding);
    // Small read-back pieces, so an object read back takes several.
    internal::JsonStructureScan scan(pattern, matchCase, invert, encoding, source, 0, 1 + chunkSize % 7, sink);
    for (qsizetype position = 0; position < data.size();) {
        // At least one whole unit is taken each time, so a chunkSize of 0 or 1 still moves forward
        // in UTF-16.
        qsizetype size = qMin(qMax(chunkSize, unit), data.size() - position);
        // A chunk must not split a unit: 5 bytes of UTF-16 become 4 unless they are the last ones.
        // What stays odd after this is data that ends in half a unit.
        if (size % unit != 0 && position + size < data.size())
            size -= 1;
        if (size % unit != 0)
            throw FormatError(internal::malformedJsonMessage);
        scan.addChunk(data.sliced(position, size));
        position += size;
    }
    scan.finish();
    return sink.matches;
}

QList<Match> jsonPieceScan(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern, bool matchCase,
                           bool invert, qsizetype pieceSize)
{
    if (pattern.isEmpty())
        throw FormatError(internal::emptyJsonQueryMessage);
    QTemporaryFile scratch;
    writeScratch(scratch, data);
    const RandomAccessFile source = RandomAccessFile::openForReading(scratch.fileName());
    CollectingSink sink;
    const qsizetype unit = unitWidth(encoding);
    internal::JsonStructureScan scan(pattern, matchCase, invert, encoding, source, 0, 1 + pieceSize % 7, sink);
    // The sum rounds an odd size up for UTF-16, 5 to 6, and the maximum turns a size of 0 into one
    // unit.
    internal::JsonPiecesAhead pieces(source, 0, data.size(), qMax(pieceSize + pieceSize % unit, unit),
                                     pattern.toByteArray(), matchCase, invert, encoding);
    // A null pointer ends the pieces. Each piece is used only before the next call of next().
    while (const internal::JsonPiece *piece = pieces.next()) {
        if (piece->bytes().size() % unit != 0)
            throw FormatError(internal::malformedJsonMessage);
        scan.addPiece(*piece);
    }
    scan.finish();
    return sink.matches;
}

std::vector<internal::ByteMatch> textLines(QByteArrayView data, TextFileEncoding encoding)
{
    const qsizetype unit = unitWidth(encoding);
    std::vector<internal::ByteMatch> lines;
    qsizetype start = 0;
    for (qsizetype at = 0; at + unit <= data.size(); at += unit) {
        // UTF-16 feeds are recognised by their raw bytes, 0A 00 in little endian and 00 0A
        // otherwise. Only the feed is cut off, so a carriage return before it stays in the line.
        const bool feed = unit == 1 ? data[at] == '\n'
                                    : (encoding == TextFileEncoding::utf16LittleEndian
                                           ? data[at] == '\n' && data[at + 1] == '\0'
                                           : data[at] == '\0' && data[at + 1] == '\n');
        if (feed) {
            lines.push_back({start, at});
            start = at + unit;
        }
    }
    // An odd last byte belongs to no line here, unlike in lineFilterReference. "ab\ncd" gives [0,
    // 2) and [3, 5), while "ab\n" gives only [0, 2).
    const qsizetype end = data.size() - data.size() % unit;
    if (start < end)
        lines.push_back({start, end});
    return lines;
}

namespace {

std::vector<internal::ByteMatch> lineMatches(QByteArrayView line, const internal::RegexMatcher &matcher,
                                             qsizetype from)
{
    std::vector<internal::ByteMatch> matches;
    // A search from line.size() itself is allowed, so an empty match at the end of a line, or on
    // an empty line, can be found.
    while (from <= line.size()) {
        const std::optional<internal::ByteMatch> match = matcher.findInLine(line, from);
        if (!match)
            break;
        matches.push_back(*match);
        // The loop relies on nextFrom moving forward, after an empty match too; otherwise it would
        // find the same match again without end.
        from = matcher.nextFrom(line, *match);
    }
    return matches;
}

} // namespace

std::vector<internal::ByteMatch> regexMatches(QByteArrayView data, const internal::RegexMatcher &matcher,
                                              TextFileEncoding encoding)
{
    std::vector<internal::ByteMatch> matches;
    for (const internal::ByteMatch &line : textLines(data, encoding)) {
        // Matches come back relative to the line and are shifted to data offsets: [1, 2) in a line
        // that starts at 3 becomes [4, 5).
        for (const internal::ByteMatch &match : lineMatches(data.sliced(line.start, line.end - line.start), matcher, 0))
            matches.push_back({line.start + match.start, line.start + match.end});
    }
    return matches;
}

std::optional<internal::ByteMatch> regexSearch(QByteArrayView data, const internal::RegexMatcher &matcher,
                                               TextFileEncoding encoding, qsizetype from, bool forward)
{
    if (!forward) {
        std::optional<internal::ByteMatch> last;
        // Matches come in increasing order, so the last one to pass the test is the nearest below
        // from.
        for (const internal::ByteMatch &match : regexMatches(data, matcher, encoding)) {
            if (match.start < from)
                last = match;
        }
        return last;
    }
    for (const internal::ByteMatch &line : textLines(data, encoding)) {
        // A line that ends exactly at from is still searched, for an empty match at its end.
        if (line.end < from)
            continue;
        const QByteArrayView text = data.sliced(line.start, line.end - line.start);
        // Only the line that holds from is entered partway; for later lines the difference is
        // negative and becomes 0.
        const std::optional<internal::ByteMatch> match = matcher.findInLine(text, qMax<qsizetype>(0, from - line.start));
        if (match)
            return internal::ByteMatch{line.start + match->start, line.start + match->end};
    }
    return std::nullopt;
}

QList<Match> regexLineFilter(QByteArrayView data, const internal::RegexMatcher &matcher, TextFileEncoding encoding,
                             bool invert)
{
    QList<Match> kept;
    qint64 lineNumber = 0;
    const qsizetype unit = unitWidth(encoding);
    for (const internal::ByteMatch &line : textLines(data, encoding)) {
        ++lineNumber;
        const QByteArrayView text = data.sliced(line.start, line.end - line.start);
        // A line is kept when found and invert differ. The number was raised before this, so
        // skipped lines count.
        if (matcher.findInLine(text, 0).has_value() == invert)
            continue;
        // Adds the feed that textLines left out, capped for a last line without one: in "ab\ncd"
        // the ends become 3 and 5.
        const qsizetype end = qMin(data.size() - data.size() % unit, line.end + unit);
        kept.append(Match{lineNumber, data.sliced(line.start, end - line.start).toByteArray()});
    }
    return kept;
}

} // namespace Reference
