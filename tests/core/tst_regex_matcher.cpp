/*
 * Checks RegexMatcher, and the search, line filter and JSON filter that use it, against
 * line-by-line reference scans or against offsets worked out by hand. Most tests take a small
 * fixed text, encode it as UTF-8 and both UTF-16 byte orders, and compare byte offsets, so
 * expected positions scale with the size of a code unit. The service tests write the text into
 * m_dir, under names numbered by m_files where many are needed, open it, and wait for the
 * asynchronous result. Chunk sizes far below a line's length put borders inside lines and matches.
 * The last tests cover lines the backtracking engine gives up on and scans that are told to stop.
 */
#include "errors.h"
#include "file_filter_service.h"
#include "json_node_filter_service.h"
#include "reference_scans.h"
#include "regex_line_filter_scan.h"
#include "regex_matcher.h"
#include "search_service.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QRandomGenerator>
#include <QTest>

using namespace TestSupport;
using internal::ByteMatch;
using internal::RegexMatcher;

// Both types are used as test data columns, which QTest stores and fetches by meta type.
Q_DECLARE_METATYPE(TextFileEncoding)
Q_DECLARE_METATYPE(MatchOptions)

namespace {

// The encodings that can hold all of the sample text. The single-byte ones cannot, and have a test
// of their own with data written as bytes.
const TextFileEncoding allEncodings[] = {TextFileEncoding::utf8, TextFileEncoding::utf16LittleEndian,
                                         TextFileEncoding::utf16BigEndian};

// Lines of every kind the scans must keep apart: CRLF, empty lines, non-ASCII
// letters, and a final line without a line feed.
QString sampleText()
{
    QString text;
    // With a fixed seed each call returns the same text, so data and expected results built from
    // separate calls belong together and a failing row can be repeated.
    QRandomGenerator random(7);
    const QStringList words = {u"ERROR"_qs, u"error"_qs, u"db"_qs, u"timeout"_qs, u"id=123456789"_qs,
                               u"555-1234"_qs, u"connection reset"_qs, u"Connection REFUSED"_qs, u"caté"_qs,
                               u"état"_qs, u"cat_"_qs, u"x"_qs, u"\u00e9cat"_qs, u"\u4e00"_qs,
                               // Without case, Unicode folds K and S from these too.
                               u"\u212Aelvin"_qs, u"\u017Ftatus"_qs};
    for (int line = 0; line < 60; ++line) {
        const int count = random.bounded(5);
        for (int w = 0; w < count; ++w)
            text += (w ? u" "_qs : QString()) + words[random.bounded(int(words.size()))];
        // One line in four ends in CRLF. Of the others about one in six gets two line feeds, which
        // adds an empty line after it; a line that draws no words is empty as well.
        text += random.bounded(4) == 0 ? u"\r\n"_qs : (random.bounded(6) == 0 ? u"\n\n"_qs : u"\n"_qs);
    }
    return text + u"ERROR cat final"_qs;
}

// The patterns include ones that can match nothing (^, $, x*, \B$), ones tied to the ends of a
// line (\Acat, final\z, \r$), and ones that would run on into the next line if matching were not
// held to one, such as \s+, [^a] and (?s)db.ERROR.
const QStringList samplePatterns = {u"ERROR.*db"_qs,    u"id=[0-9]{9}"_qs, u"(?i)connection (reset|refused)"_qs,
                                    u"[0-9]{3}-[0-9]{4}"_qs, u"^"_qs,      u"$"_qs,
                                    u"x*"_qs,            u"\\s+"_qs,        u"[^a]"_qs,
                                    u"\\r$"_qs,          u"\\Acat"_qs,      u"final\\z"_qs,
                                    u"(?<=\\s)db"_qs,    u"(?s)db.ERROR"_qs, u"\\bcat\\b"_qs,
                                    u"[\\p{L}]+"_qs, u"\\B$"_qs,
                                    u"(?i)kelvin"_qs, u"(?i)STATUS"_qs, u"timeout.*ERROR"_qs, u"ERROR cat"_qs};

// Options for a regular expression, with case unless told otherwise; whole word and invert keep
// their defaults.
MatchOptions regex(bool matchCase = true)
{
    return MatchOptions{.matchCase = matchCase, .regularExpression = true};
}

// Collects the matches from left to right by chaining find and nextFrom. The loop includes
// data.size(), since an empty match may stand at the very end: x* on "a" matches at 0 and at 1.
// nextFrom has to move on after an empty match, or the loop would not end.
std::vector<ByteMatch> allMatches(const RegexMatcher &matcher, QByteArrayView data)
{
    std::vector<ByteMatch> matches;
    for (qsizetype from = 0; from <= data.size();) {
        std::optional<ByteMatch> match = matcher.find(data, from);
        if (!match)
            break;
        matches.push_back(*match);
        from = matcher.nextFrom(data, *match);
    }
    return matches;
}

} // namespace

class TestRegexMatcher : public QObject
{
    Q_OBJECT

private:
    // The border is at 2,097,152 bytes (2 MiB) and the line is a quarter longer, 2,621,440 bytes,
    // so a good part of it lies beyond the border.
    static constexpr qint64 longLineBorder = 2 << 20;
    static constexpr qint64 longLineLength = longLineBorder + longLineBorder / 4;

    QTemporaryDir m_dir;
    int m_files = 0;

private slots:
    void matchesAgreeWithTheLineByLineReference_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<TextFileEncoding>("encoding");
        // The encoding's number in the row name tells apart the three rows of one pattern.
        for (const QString &pattern : samplePatterns) {
            for (const TextFileEncoding encoding : allEncodings)
                QTest::addRow("%s %d", qPrintable(pattern), int(encoding)) << pattern << encoding;
        }
    }

    void matchesAgreeWithTheLineByLineReference()
    {
        QFETCH(QString, pattern);
        QFETCH(TextFileEncoding, encoding);
        const QByteArray data = TextEncoding::encode(sampleText(), encoding);
        const RegexMatcher matcher(pattern, regex(), encoding);
        const std::vector<ByteMatch> expected = Reference::regexMatches(data, matcher, encoding);
        if (encoding == TextFileEncoding::utf8)
            QCOMPARE(allMatches(matcher, data), expected);
        // Steps of seven code units are 7 bytes in UTF-8 and 14 in UTF-16, so a limit does not cut
        // a UTF-16 unit in half, though in UTF-8 it may fall inside a character.
        for (qsizetype limit = 0; limit <= data.size(); limit += matcher.unitSize() * 7) {
            std::optional<ByteMatch> last;
            // The expected matches are in order of position, so the last one assigned is the
            // nearest before the limit. Only the start counts: a match that begins before the
            // limit and ends after it qualifies, one that begins right at it does not, and limit 0
            // gives none.
            for (const ByteMatch &match : expected) {
                if (match.start < limit)
                    last = match;
            }
            QCOMPARE(matcher.findLast(data, limit), last);
            // The same position serves as the start of a forward search, so each limit checks both
            // directions.
            QCOMPARE(matcher.find(data, limit), Reference::regexSearch(data, matcher, encoding, limit, true));
        }
    }

    // A literal query (neither option) folds the ASCII letters only, as the
    // byte matcher of the literal filter does, in every encoding: filter-out,
    // which goes through this matcher, is then the filter's exact complement.
    void literalQueriesFoldAsciiLettersOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::addColumn<TextFileEncoding>("encoding");
        // Each row is text, query and whether the query is found. The row names say which pair of
        // letters is at stake, since some of them look alike in print.
        const QList<std::tuple<const char *, QString, QString, bool>> rows{
            {"é is not É", u"École"_qs, u"é"_qs, false},
            {"É is É", u"École"_qs, u"É"_qs, true},
            {"long s is not s", u"street"_qs, u"ſ"_qs, false},
            {"Kelvin sign is not k", u"kilo"_qs, u"\u212A"_qs, false},
            {"k is not the Kelvin sign", u"\u212A"_qs, u"k"_qs, false},
            {"k is K", u"KILO"_qs, u"k"_qs, true},
            {"ł is not Ł", u"Łódź"_qs, u"łódź"_qs, false},
            {"mixed ASCII folds", u"Łódź ERROR"_qs, u"Łódź error"_qs, true},
        };
        for (const auto &[name, text, query, found] : rows) {
            for (const TextFileEncoding encoding : allEncodings)
                QTest::addRow("%s %d", name, int(encoding)) << text << query << found << encoding;
        }
    }

    void literalQueriesFoldAsciiLettersOnly()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, found);
        QFETCH(TextFileEncoding, encoding);
        // Default options mean a literal query without case: k finds KILO, while é does not find
        // École, and neither k nor the Kelvin sign finds the other.
        const RegexMatcher matcher(query, MatchOptions{}, encoding);
        QCOMPARE(matcher.find(TextEncoding::encode(text, encoding), 0).has_value(), found);
    }

    // What the literal scan looks for before the engine runs: only what every
    // match holds, and nothing when the pattern's reading is unsure.
    void requiredLiteralIsHeldByEveryMatch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<MatchOptions>("options");
        QTest::addColumn<bool>("unicode");
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<bool>("matchCase");

        const MatchOptions caseless = regex(false);
        // Both timeout and ERROR are in every match. ERROR is expected although it is shorter, as
        // a run of capitals goes before length.
        QTest::newRow("capitals first") << u"timeout.*ERROR"_qs << regex() << true << QByteArray("ERROR") << true;
        // The runs are "id=" with three characters and " done" with five, its leading space
        // included, so the longer one is taken.
        QTest::newRow("else the longest") << u"id=[0-9]{9} done"_qs << regex() << true << QByteArray(" done") << true;
        // An option at the very start applies to the whole pattern, so the literal is kept but
        // compared without case. The words in the group are alternatives, and neither is in every
        // match.
        QTest::newRow("inline case option")
            << u"(?i)connection (reset|refused)"_qs << regex() << true << QByteArray("connection ") << false;
        // The one fixed character is the hyphen, and a run shorter than three characters gives no
        // literal.
        QTest::newRow("no run of three") << u"[0-9]{3}-[0-9]{4}"_qs << regex() << true << QByteArray() << true;
        QTest::newRow("alternation at the top") << u"timeout|refused"_qs << regex() << true << QByteArray() << true;
        // The d may be absent, so the run ends before it. That leaves abc and efg, of equal
        // length, and the first is expected.
        QTest::newRow("optional character ends the run")
            << u"abcd?efg"_qs << regex() << true << QByteArray("abc") << true;
        // The b is certain once but may be followed by more of itself, so the run stops there: ab
        // is too short and cde is left.
        QTest::newRow("repeated character is held once") << u"ab+cde"_qs << regex() << true << QByteArray("cde")
                                                          << true;
        QTest::newRow("counted repeat drops its character")
            << u"abcd{2,}xy"_qs << regex() << true << QByteArray("abc") << true;
        // {3| is no quantifier, so the brace is an ordinary character and the bar after it is an
        // alternation at the top. Reading on for a closing brace would hide that bar and yield a
        // literal that not every match holds.
        QTest::newRow("brace that counts nothing is a character")
            << u"_0-9]{3|"_qs << regex() << true << QByteArray() << true;
        // The escaped dot is a plain dot and joins the run; \b takes no characters and ends it.
        QTest::newRow("escaped punctuation") << u"x\\.log\\b"_qs << regex() << true << QByteArray("x.log") << true;
        // A closing bracket right after the opening one is a member of the class, so the class
        // ends at the second one. The optional group gives nothing certain, which leaves efgh.
        QTest::newRow("class and group skipped")
            << u"[]x](?:ab|cd)?efgh[a-z]"_qs << regex() << true << QByteArray("efgh") << true;
        // abcd is matched without case and efg with case. One literal has one case setting, so the
        // scoped part is passed over.
        QTest::newRow("scoped options skipped") << u"(?i:abcd)efg"_qs << regex() << true << QByteArray("efg") << true;
        // Here the option changes how the rest of the pattern is read, and the answer is no
        // literal at all, not the longer run behind it. The next three rows give up in the same
        // way.
        QTest::newRow("options set midway") << u"ab(?i)cdef"_qs << regex() << true << QByteArray() << true;
        QTest::newRow("extended syntax") << u"(?x)abc def"_qs << regex() << true << QByteArray() << true;
        QTest::newRow("quoted text") << u"\\Qa.b|c\\E"_qs << regex() << true << QByteArray() << true;
        QTest::newRow("property escape") << u"\\p{Lu}abc"_qs << regex() << true << QByteArray() << true;
        // Under Unicode folding a k may be the Kelvin sign and an s the long s, so neither can be
        // looked for as one byte. The runs left are "elvin " and "tatu", and the longer is taken.
        QTest::newRow("Kelvin and long s fold to k and s")
            << u"kelvin status"_qs << caseless << true << QByteArray("elvin ") << false;
        // In a single-byte encoding those two signs do not occur, so k and s stay in and the whole
        // query is one run.
        QTest::newRow("single byte: ASCII folding only")
            << u"kelvin status"_qs << caseless << false << QByteArray("kelvin status") << false;
        // This row sets no regularExpression, so the dot, the star and the brace are plain
        // characters of the literal.
        QTest::newRow("literal query keeps its metacharacters")
            << u"a.b*c{"_qs << MatchOptions{.matchCase = true} << true << QByteArray("a.b*c{") << true;
        QTest::newRow("whole word") << u"timeout"_qs << MatchOptions{.wholeWord = true} << true
                                    << QByteArray("timeout") << false;
        // The é splits the pattern into ab, which is too short, and cde.
        QTest::newRow("non-ASCII ends the run") << u"ab\u00e9cde"_qs << regex() << true << QByteArray("cde") << true;
    }

    void requiredLiteralIsHeldByEveryMatch()
    {
        QFETCH(QString, query);
        QFETCH(MatchOptions, options);
        QFETCH(bool, unicode);
        QFETCH(QByteArray, literal);
        QFETCH(bool, matchCase);
        // An empty literal in a row means that none is expected; the row's matchCase then plays no
        // part.
        const std::optional<internal::RequiredLiteral> expected =
            literal.isEmpty() ? std::nullopt : std::optional(internal::RequiredLiteral{literal, matchCase});
        QCOMPARE(internal::requiredLiteral(query, options, unicode), expected);
    }

    void invalidPatternIsRefusedWithTheEnginesMessage_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("message");
        // The messages are PCRE2's own texts. The test adds the fixed prefix in front of them.
        QTest::newRow("open group") << u"ERROR(db"_qs << u"missing closing parenthesis"_qs;
        QTest::newRow("open class") << u"[a-"_qs << u"missing terminating ] for character class"_qs;
        QTest::newRow("bad range") << u"a{3,1}"_qs << u"numbers out of order in {} quantifier"_qs;
        QTest::newRow("trailing backslash") << u"abc\\"_qs << u"\\ at end of pattern"_qs;
    }

    void invalidPatternIsRefusedWithTheEnginesMessage()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, message);
        for (const TextFileEncoding encoding : allEncodings) {
            // The constructor is what must throw, for each encoding, so a bad pattern is known
            // before any data is matched.
            try {
                const RegexMatcher matcher(pattern, regex(), encoding);
                QFAIL("accepted");
            } catch (const FormatError &error) {
                QCOMPARE(error.message(), u"Invalid regular expression: "_qs + message);
            }
        }
    }

    void invalidPatternFailsSearchAndFilterBeforeAnyWork()
    {
        // A path that does not exist: any file access would fail differently.
        const auto missing = std::make_shared<OpenedFile>(
            OpenedFile{m_dir.filePath(u"missing.txt"_qs), 10, TextFileEncoding::utf8, 0});
        // The three services must give the same error, word for word, so the screen can show it
        // whichever of them was started.
        SearchService search;
        const auto found = await(search.search(missing, u"("_qs, 0, true, regex()));
        QCOMPARE(found.error, u"Invalid regular expression: missing closing parenthesis"_qs);
        FileFilterService filter;
        const auto filtered = await(filter.filter(missing, u"("_qs, regex()));
        QCOMPARE(filtered.error, u"Invalid regular expression: missing closing parenthesis"_qs);
        JsonNodeFilterService json;
        const auto objects = await(json.filter(missing, u"("_qs, regex()));
        QCOMPARE(objects.error, u"Invalid regular expression: missing closing parenthesis"_qs);
    }

    // A match must lie within one line; it marks the innermost object it ends in.
    void jsonFilterKeepsObjectsWithAMatchInOneLine()
    {
        // The first object holds ERROR and db in one line. The second has them in two lines and is
        // dropped. In the third the match lies in the inner object, so that one is kept without
        // the {"o":...} around it, which makes two objects in the result.
        const QString json = u"[\n{\"m\":\"ERROR 1 db\"},\n{\"m\":\"ERROR 2\",\n \"n\":\"db\"},\n"
                             u"{\"o\":{\"m\":\"error 3 DB\"}}\n]"_qs;
        for (const TextFileEncoding encoding : allEncodings) {
            const OpenedFilePtr file =
                openFile(writeFile(m_dir, u"j%1.json"_qs.arg(++m_files),
                                   TextEncoding::bom(encoding) + TextEncoding::encode(json, encoding)));
            // Chunks of 4 and 15 bytes are shorter than the objects, and 15 is no multiple of a
            // UTF-16 code unit, so borders fall inside words, strings and characters. With 1 MiB
            // the whole text is one chunk.
            for (const qint64 chunk : {qint64(4), qint64(15), qint64(1 << 20)}) {
                JsonNodeFilterService filter(JsonFilterSettings{chunk});
                const auto found = await(filter.filter(file, u"ERROR.*db"_qs, regex(false)));
                QVERIFY2(found.value && *found.value, qPrintable(found.error));
                const FileFilterResult result = **found.value;
                QCOMPARE(readAll(result.outputPath()),
                         TextEncoding::bom(encoding)
                             + TextEncoding::encode(u"[\n{\"m\":\"ERROR 1 db\"},\n{\"m\":\"error 3 DB\"}\n]"_qs, encoding));
                QCOMPARE(result.matchCount, 2);
                QFile::remove(result.outputPath());
            }
        }
    }

    // A line of 2.5 MiB, a JSON object of its own: "ab" straddles the border
    // of its second MiB (where a search's chunk and the filters' 1 MiB pieces
    // end), and "^" and "$" hold at the line's ends only. Search both ways,
    // the line filter either way round and the JSON filter, all with the
    // screen's settings, match it whole.
    void longLinesAreMatchedWhole_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<qint64>("matchStart");

        // The last a is at 2,097,151 and the b at 2,097,152, the first byte past the border.
        QTest::newRow("straddling a MiB border") << u"ab"_qs << longLineBorder - 1;
        // The column holds qint64, and QTest takes a value only of the column's exact type, so
        // these constants need the LL suffix.
        QTest::newRow("from the line start across the border") << u"^\\{\"k\":\"a+b"_qs << 0LL;
        QTest::newRow("line start inside the line") << u"^b"_qs << -1LL;
        QTest::newRow("line end inside the line") << u"a$"_qs << -1LL;
        // The line ends in c, a quote and a closing brace, so the match starts three bytes before
        // its end, at 2,621,437.
        QTest::newRow("line end") << u"c\"\\}$"_qs << longLineLength - 3;
    }

    void longLinesAreMatchedWhole()
    {
        QFETCH(QString, pattern);
        QFETCH(qint64, matchStart);
        const QByteArray prefix = "{\"k\":\"";
        // The letters a fill the line up to the border, b sits on it, and c fills the rest up to
        // the last two bytes, which close the string and the object. Each pattern that matches
        // does so exactly once.
        QByteArray line = prefix + QByteArray(longLineBorder - prefix.size(), 'a') + 'b';
        line += QByteArray(longLineLength - 2 - line.size(), 'c') + "\"}";
        const OpenedFilePtr file = openFile(writeFile(m_dir, u"long%1.json"_qs.arg(++m_files), line + '\n'));
        // A start of -1 in a row means that the pattern must not match: ^ and $ may not hold at a
        // chunk border in the middle of the line.
        const bool matches = matchStart >= 0;

        SearchService search;
        for (const bool forward : {true, false}) {
            // The backward search starts from the end of the file. As there is one match at most,
            // both directions must report the same offset.
            const auto found = await(search.search(file, pattern, forward ? 0 : file->length, forward, regex()));
            QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
            QCOMPARE(found.value->has_value(), matches);
            if (matches)
                QCOMPARE((*found.value)->offset, matchStart);
        }
        FileFilterService lines(FileFilterSettings{.pause = {}});
        for (const bool invert : {false, true}) {
            const auto kept =
                await(lines.filter(file, pattern, MatchOptions{.matchCase = true, .regularExpression = true,
                                                               .invert = invert}));
            QVERIFY2(kept.value && *kept.value, qPrintable(kept.error));
            // The file has one line. It is kept when it matches and the filter is not inverted, or
            // when it does not match and the filter is; otherwise the result has no lines.
            QCOMPARE((*kept.value)->matchCount, matches != invert ? 1 : 0);
            QFile::remove((*kept.value)->outputPath());
        }
        JsonNodeFilterService objects;
        const auto kept = await(objects.filter(file, pattern, regex()));
        QVERIFY2(kept.value && *kept.value, qPrintable(kept.error));
        QCOMPARE((*kept.value)->matchCount, matches ? 1 : 0);
        QFile::remove((*kept.value)->outputPath());
    }

    void singleByteFilesMatchOneByteACharacter_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<TextFileEncoding>("encoding");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<qsizetype>("start");
        QTest::addColumn<qsizetype>("length");
        // In windows-1252 the byte 0x80 is the euro sign, at offset 6 after "price ". The string
        // literal is split behind \x80 because the 5 would otherwise be read as another digit of
        // the escape.
        QTest::newRow("euro in windows-1252") << QByteArray("price \x80" "5 caf\xE9") << TextFileEncoding::windows1252
                                              << u"\u20ac\\d"_qs << qsizetype(6) << qsizetype(2);
        // The dot takes the single byte 0xE9, so the match is 5 bytes long. In UTF-8 the same text
        // would need 6.
        QTest::newRow("any character is one byte") << QByteArray("x caf\xE9!") << TextFileEncoding::latin1
                                                   << u"caf.!"_qs << qsizetype(2) << qsizetype(5);
        QTest::newRow("latin-1 letter") << QByteArray("a caf\xE9") << TextFileEncoding::latin1 << u"caf\u00e9$"_qs
                                        << qsizetype(2) << qsizetype(4);
    }

    void singleByteFilesMatchOneByteACharacter()
    {
        QFETCH(QByteArray, data);
        QFETCH(TextFileEncoding, encoding);
        QFETCH(QString, pattern);
        QFETCH(qsizetype, start);
        QFETCH(qsizetype, length);
        const RegexMatcher matcher(pattern, regex(), encoding);
        const std::optional<ByteMatch> match = matcher.find(data, 0);
        QVERIFY(match);
        QCOMPARE(match->start, start);
        QCOMPARE(match->end - match->start, length);
    }

    void wholeWord_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("regularExpression");
        QTest::addColumn<QList<int>>("starts");
        // The starts are counted in UTF-16 code units, whatever the encoding of the row's data.
        QTest::newRow("line start and end") << u"cat\ncat"_qs << u"cat"_qs << false << QList<int>{0, 4};
        QTest::newRow("inside words") << u"concat cats cat_ _cat 2cat"_qs << u"cat"_qs << false << QList<int>{};
        QTest::newRow("punctuation") << u"(cat) cat-cat"_qs << u"cat"_qs << false << QList<int>{1, 6, 10};
        // Letters outside ASCII are word characters too, so the cat in écat, in caté and next to
        // either ideograph is part of a word. Only the last one, at 20, stands alone.
        QTest::newRow("next to non-ASCII letters") << u"écat caté cat\u4e00 \u4e00cat cat"_qs << u"cat"_qs << false
                                                   << QList<int>{20};
        QTest::newRow("non-ASCII word") << u"état étatique état"_qs << u"état"_qs << false << QList<int>{0, 14};
        QTest::newRow("punctuation in the query") << u"a.b axb a.b"_qs << u"a.b"_qs << false << QList<int>{0, 8};
        // In id=12x the digits are followed by a letter, and giving back the 2 leaves a digit
        // there, so no boundary follows either way and the match is refused.
        QTest::newRow("regex") << u"id=1 id=12x id=123"_qs << u"id=[0-9]+"_qs << true << QList<int>{0, 12};
        QTest::newRow("CRLF") << u"cat\r\ncat\r\n"_qs << u"cat"_qs << false << QList<int>{0, 5};
    }

    void wholeWord()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, regularExpression);
        QFETCH(QList<int>, starts);
        for (const TextFileEncoding encoding : allEncodings) {
            const QByteArray data = TextEncoding::encode(text, encoding);
            const RegexMatcher matcher(
                query, MatchOptions{.matchCase = true, .wholeWord = true, .regularExpression = regularExpression},
                encoding);
            QList<int> found;
            // A UTF-8 offset becomes a count of UTF-16 units by decoding the text before it, and a
            // UTF-16 offset by halving it. The second état starts at byte 16 in UTF-8 and at byte
            // 28 in UTF-16, and both give 14.
            for (const ByteMatch &match : Reference::regexMatches(data, matcher, encoding))
                found.append(int(encoding == TextFileEncoding::utf8 ? QString::fromUtf8(data.first(match.start)).size()
                                                                    : match.start / 2));
            QCOMPARE(found, starts);
        }
    }

    // Start offsets every seven units, both directions, with chunks far smaller
    // than the lines so matches cross every kind of chunk border: seven shares
    // no factor with the chunk sizes, so the starts fall on every place in a
    // chunk.
    void searchAgreesWithTheReference_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<TextFileEncoding>("encoding");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<bool>("wholeWord");
        const QList<std::pair<QString, bool>> queries = {
            {u"ERROR.*db"_qs, false}, {u"[0-9]{3}-[0-9]{4}"_qs, false}, {u"$"_qs, false}, {u"\\Acat"_qs, false},
            {u"\\s+"_qs, false},    {u"cat"_qs, true},                  {u"error"_qs, true}};
        for (const auto &[pattern, wholeWord] : queries) {
            for (const TextFileEncoding encoding : allEncodings) {
                for (const qint64 chunk : {qint64(2), qint64(9), qint64(64)}) {
                    QTest::addRow("%s %d %lld%s", qPrintable(pattern), int(encoding), chunk, wholeWord ? " word" : "")
                        << pattern << encoding << chunk << wholeWord;
                }
            }
        }
    }

    void searchAgreesWithTheReference()
    {
        QFETCH(QString, pattern);
        QFETCH(TextFileEncoding, encoding);
        QFETCH(qint64, chunkSize);
        QFETCH(bool, wholeWord);
        // The whole-word rows are literal queries without case, so error finds ERROR too; the
        // other rows are regular expressions with case.
        const MatchOptions options = wholeWord ? MatchOptions{.wholeWord = true} : regex();
        const QByteArray data = TextEncoding::encode(sampleText().left(400), encoding);
        const QByteArray bom = TextEncoding::bom(encoding);
        const OpenedFilePtr file = openFile(writeFile(m_dir, u"s%1.txt"_qs.arg(++m_files), bom + data));
        const RegexMatcher matcher(pattern, options, encoding);
        SearchService search(chunkSize);
        // Positions in the file count the byte order mark and positions in data do not. The mark's
        // size is added to the start here and to the expected offset below: with the two bytes of
        // UTF-16, offset 14 in data is 16 in the file.
        for (qsizetype from = 0; from <= data.size(); from += matcher.unitSize() * 7) {
            for (const bool forward : {true, false}) {
                const auto found = await(search.search(file, pattern, bom.size() + from, forward, options));
                QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
                const std::optional<ByteMatch> expected = Reference::regexSearch(data, matcher, encoding, from, forward);
                const std::optional<SearchResult> result = *found.value;
                // The bytes are percent-encoded in the message, since they hold line ends and, in
                // UTF-16, zero bytes; -1 is printed where there is no match.
                QVERIFY2(result.has_value() == expected.has_value(), qPrintable(u"from %1 forward %2 got %3 expected %4 in %5"_qs.arg(from).arg(forward).arg(result ? result->offset : -1).arg(expected ? expected->start : -1).arg(QString::fromLatin1(data.toPercentEncoding()))));
                if (expected) {
                    QCOMPARE(result->offset, bom.size() + expected->start);
                    QCOMPARE(result->matchLength, expected->end - expected->start);
                }
            }
        }
    }

    void lineFilterScanAgreesWithTheReference_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("invert");
        for (const QString &pattern : samplePatterns) {
            QTest::addRow("%s", qPrintable(pattern)) << pattern << false;
            QTest::addRow("%s inverted", qPrintable(pattern)) << pattern << true;
        }
    }

    void lineFilterScanAgreesWithTheReference()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, invert);
        for (const TextFileEncoding encoding : allEncodings) {
            const QByteArray data = TextEncoding::encode(sampleText(), encoding);
            const RegexMatcher matcher(pattern, regex(), encoding);
            // All three sizes are even, so a chunk does not cut a UTF-16 code unit. Chunks of two
            // bytes still cut CRLF pairs, characters of more than one byte, and nearly every
            // match.
            for (const qsizetype chunk : {qsizetype(2), qsizetype(14), qsizetype(1000)}) {
                const QString spillPath = m_dir.filePath(u"scan.spill"_qs);
                // The sink lives outside the inner block because its matches are compared after
                // the scan and the spill file are gone.
                Reference::CollectingSink sink;
                {
                    // Exclusive creation needs a path that does not exist yet. That is why the
                    // file is removed at the end of each round, after the inner block has closed
                    // it.
                    RandomAccessFile spill = RandomAccessFile::createExclusive(spillPath);
                    internal::RegexLineFilterScan scan(matcher, invert, encoding, 1 << 20, 16, spill, sink);
                    for (qsizetype at = 0; at < data.size(); at += chunk)
                        scan.addChunk(QByteArrayView(data).sliced(at, qMin(chunk, data.size() - at)));
                    // The sample's last line has no line feed, so no chunk tells the scan that it
                    // is over; finish does, and without it that line would be missing.
                    scan.finish();
                }
                QCOMPARE(sink.matches, Reference::regexLineFilter(data, matcher, encoding, invert));
                QFile::remove(spillPath);
            }
        }
    }

    // The service reads and matches chunks on the pool, several at once, and
    // keeps the lines in order with the right numbers whatever the borders.
    void lineFilterServiceAgreesWithTheReference_data()
    {
        QTest::addColumn<TextFileEncoding>("encoding");
        QTest::addColumn<qint64>("chunkSize");
        for (const TextFileEncoding encoding : allEncodings) {
            for (const qint64 chunkSize : {2, 14, 1000}) {
                QTest::addRow("%s, chunks of %lld", qPrintable(encodingName(encoding)), chunkSize)
                    << encoding << chunkSize;
            }
        }
    }

    void lineFilterServiceAgreesWithTheReference()
    {
        QFETCH(TextFileEncoding, encoding);
        QFETCH(qint64, chunkSize);
        const QByteArray text = TextEncoding::encode(sampleText(), encoding);
        const QByteArray mark = TextEncoding::bom(encoding);
        const OpenedFilePtr file = openFile(writeFile(m_dir, u"service-%1.txt"_qs.arg(++m_files), mark + text));
        FileFilterService service(FileFilterSettings{chunkSize, 1 << 20, {}});
        for (const QString &pattern : {u"ERROR.*db"_qs, u"^"_qs, u"\\r$"_qs, u"(?i)connection (reset|refused)"_qs}) {
            for (const bool invert : {false, true}) {
                const RegexMatcher matcher(pattern, regex(), encoding);
                // The expected file is built by hand: the byte order mark once, then for each line
                // the reference keeps its label and its bytes.
                QByteArray expected = mark;
                for (const Reference::Match &match : Reference::regexLineFilter(text, matcher, encoding, invert))
                    expected += internal::sourceLabel(*match.lineNumber, encoding) + match.bytes;
                // The reference gets invert as an argument of its own, while the service reads it
                // from the options, so the matcher above is built without it.
                MatchOptions options = regex();
                options.invert = invert;
                const auto result = await(service.filter(file, pattern, options));
                QVERIFY(result.value && *result.value);
                QCOMPARE(readAll((*result.value)->outputPath()), expected);
            }
        }
    }

    void lineFilterServiceKeepsOrHidesMatchingLines()
    {
        const QByteArray data = "ERROR x db\r\nok\n\nERROR timeout\nERROR db";
        const OpenedFilePtr file = openFile(writeFile(m_dir, u"f.txt"_qs, data));
        FileFilterService filter;
        const auto kept = await(filter.filter(file, u"ERROR.*db"_qs, regex()));
        QVERIFY(kept.value && *kept.value);
        QCOMPARE(readAll((*kept.value)->outputPath()), "[source line 1] ERROR x db\r\n[source line 5] ERROR db");
        QCOMPARE((*kept.value)->matchCount, 2);
        QFile::remove((*kept.value)->outputPath());
        const auto hidden = await(filter.filter(file, u"error"_qs, MatchOptions{.invert = true}));
        QVERIFY(hidden.value && *hidden.value);
        QCOMPARE(readAll((*hidden.value)->outputPath()), "[source line 2] ok\n[source line 3] \n");
        QFile::remove((*hidden.value)->outputPath());
    }

    // A line is what ends at a line feed, a carriage return right before it
    // excluded: inside a line a carriage return is a character as any other,
    // as grep and pcre2grep read it. Each pattern again behind a lookahead
    // that keeps it from the linear-time engine.
    void aCarriageReturnInsideALineIsACharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<qsizetype>("start");
        QTest::addColumn<qsizetype>("length");
        const QString cr = u"a\rb\n"_qs;
        const QString crlf = u"a\r\nb\n"_qs;
        // A start of -1 means no match. In "a\rb\n" the carriage return is at 1, where the dot and
        // \s take it. In "a\r\nb\n" it is part of the line end, so a$ matches at 0 and a.$ does
        // not match; the second line starts at 3.
        const struct
        {
            QString text;
            QString pattern;
            qsizetype start;
            qsizetype length;
        } rows[] = {{cr, u"a.b"_qs, 0, 3},     {cr, u"^b"_qs, -1, 0},   {cr, u"a$"_qs, -1, 0},
                    {cr, u"a\\rb$"_qs, 0, 3}, {cr, u"\\s"_qs, 1, 1},   {crlf, u"a$"_qs, 0, 1},
                    {crlf, u"a.$"_qs, -1, 0},  {crlf, u"^b$"_qs, 3, 1},  {crlf, u"\\s"_qs, -1, 0}};
        for (const auto &row : rows) {
            // The lookahead succeeds wherever a character follows. The matches expected here are
            // not empty, so it changes the engine and not the result.
            for (const QString &prefix : {QString(), u"(?=[\\s\\S])"_qs}) {
                QTest::addRow("%s in %s", qPrintable(prefix + row.pattern),
                              qPrintable(QString(row.text).replace(u"\r"_qs, u"\\r"_qs).replace(u"\n"_qs, u"\\n"_qs)))
                    << row.text << prefix + row.pattern << row.start << row.length;
            }
        }
    }

    void aCarriageReturnInsideALineIsACharacter()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(qsizetype, start);
        QFETCH(qsizetype, length);
        for (const TextFileEncoding encoding : allEncodings) {
            const QByteArray data = TextEncoding::encode(text, encoding);
            const RegexMatcher matcher(pattern, regex(), encoding);
            const qsizetype unit = matcher.unitSize();
            // Offsets in the rows are characters and those of the matcher bytes: start 3 and
            // length 1 become 3 to 4 in UTF-8 and 6 to 8 in UTF-16.
            const std::optional<ByteMatch> expected =
                start < 0 ? std::nullopt : std::optional(ByteMatch{start * unit, (start + length) * unit});
            // Each row has one match at most, so the first from the start and the last before the
            // end must be the same.
            QCOMPARE(matcher.find(data, 0), expected);
            QCOMPARE(matcher.findLast(data, data.size()), expected);
        }
    }

    // After an empty match the next one is looked for a character on, not a
    // byte or a code unit, so no match starts inside a character.
    void anEmptyMatchStepsOneCharacter_data()
    {
        QTest::addColumn<QString>("pattern");
        // The text has no x, so both patterns match nothing at each character and once more at the
        // end, which makes five matches.
        QTest::newRow("linear-time engine") << u"x*"_qs;
        QTest::newRow("backtracking engine") << u"(?=[\\s\\S]|$)x*"_qs;
    }

    void anEmptyMatchStepsOneCharacter()
    {
        QFETCH(QString, pattern);
        // a, a two-byte é, a character outside the BMP (a surrogate pair in UTF-16), b.
        const QString text = u"a\u00e9\U0001F600b"_qs;
        for (const TextFileEncoding encoding : allEncodings) {
            const QByteArray data = TextEncoding::encode(text, encoding);
            const RegexMatcher matcher(pattern, regex(), encoding);
            const qsizetype unit = matcher.unitSize();
            // In UTF-8 the characters start at 0, 1, 3 and 7 and the text ends at 8. In UTF-16
            // they start at 0, 2, 4 and 8 and it ends at 10, the emoji taking four bytes in both.
            const qsizetype b = encoding == TextFileEncoding::utf8 ? 7 : 8;
            const std::vector<qsizetype> starts =
                encoding == TextFileEncoding::utf8 ? std::vector<qsizetype>{0, 1, 3, 7, 8}
                                                   : std::vector<qsizetype>{0, 2, 4, 8, 10};
            std::vector<qsizetype> found;
            for (const ByteMatch &match : allMatches(matcher, data))
                found.push_back(match.start);
            QCOMPARE(found, starts);
            // Backward from b: the empty match before the emoji, not inside it.
            QCOMPARE(matcher.findLast(data, b), (ByteMatch{starts[2], starts[2]}));
            // One unit before b is inside the emoji: byte 6 in UTF-8, and between the two
            // surrogates in UTF-16. The match found must still be the one in front of the emoji.
            QCOMPARE(matcher.findLast(data, b - unit), (ByteMatch{starts[2], starts[2]}));
            // Two units in is the middle of é in UTF-8 and the start of the emoji in UTF-16. In
            // both cases the nearest match before it is the one in front of é.
            QCOMPARE(matcher.findLast(data, 2 * unit), (ByteMatch{starts[1], starts[1]}));
        }
    }

    // PCRE2's limits apply to each line: a line past them is left out and
    // named, and the lines around it are judged as ever, where one limit
    // shared by a chunk's lines failed the whole filter.
    void aLineTooComplexForTheEngineIsSkippedAndNamed_data()
    {
        QTest::addColumn<TextFileEncoding>("encoding");
        QTest::addColumn<bool>("invert");
        for (const TextFileEncoding encoding : allEncodings) {
            QTest::addRow("%s", qPrintable(encodingName(encoding))) << encoding << false;
            QTest::addRow("%s inverted", qPrintable(encodingName(encoding))) << encoding << true;
        }
    }

    void aLineTooComplexForTheEngineIsSkippedAndNamed()
    {
        QFETCH(TextFileEncoding, encoding);
        QFETCH(bool, invert);
        // The line has a Q but does not end in it, so the pattern must fail, after trying the ways
        // to split the words between the two nested repeats. A word of eight letters splits in 2^7
        // = 128 ways and six of them in 2^42, far past the engine's limit.
        const QString complex = u"abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh Q tail\n"_qs;
        QString text;
        for (int line = 1; line <= 6000; ++line)
            text += line == 4321 ? complex : line % 1000 == 0 ? u"word Q\n"_qs : u"word x\n"_qs;
        const OpenedFilePtr file = openFile(writeFile(m_dir, u"complex-%1.log"_qs.arg(++m_files),
                                                      TextEncoding::bom(encoding) + TextEncoding::encode(text, encoding)));
        FileFilterService service(FileFilterSettings{4096, 1 << 20, {}});
        MatchOptions options = regex();
        options.invert = invert;
        // The lookahead keeps it from the linear-time engine.
        const auto result = await(service.filter(file, u"^(?=(\\w+\\s?)+Q$)"_qs, options));
        QVERIFY2(result.value && *result.value, qPrintable(result.error));
        QCOMPARE((*result.value)->firstSkippedLine, 4321);
        QCOMPARE((*result.value)->skippedLineCount, 1);
        // As pcre2grep does, a line the engine could not judge has no match.
        QCOMPARE((*result.value)->matchCount, invert ? 6000 - 6 : 6);
        QFile::remove((*result.value)->outputPath());
    }

    // The JSON filter judges each line on its own as well, and names the
    // line it skipped.
    void theJsonFilterSkipsAndNamesALineTooComplexForTheEngine()
    {
        QString json = u"[\n"_qs;
        for (int line = 2; line <= 3000; ++line) {
            json += line == 1234 ? u"{\"m\":\"abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh Q tail\"},\n"_qs
                    : line % 1000 == 0 ? u"{\"m\":\"word Q\"},\n"_qs
                                       : u"{\"m\":\"word x\"},\n"_qs;
        }
        json += u"{}\n]"_qs;
        for (const TextFileEncoding encoding : allEncodings) {
            const OpenedFilePtr file =
                openFile(writeFile(m_dir, u"complex-%1.json"_qs.arg(++m_files),
                                   TextEncoding::bom(encoding) + TextEncoding::encode(json, encoding)));
            JsonNodeFilterService filter(JsonFilterSettings{4096});
            // The lookahead keeps it from the linear-time engine.
            const auto found = await(filter.filter(file, u"(?=(\\w+\\s?)+Q\")"_qs, regex()));
            QVERIFY2(found.value && *found.value, qPrintable(found.error));
            QCOMPARE((*found.value)->matchCount, 3);
            QCOMPARE((*found.value)->firstSkippedLine, 1234);
            QCOMPARE((*found.value)->skippedLineCount, 1);
            QFile::remove((*found.value)->outputPath());
        }
    }

    // A cancelled run stops within a line: the scans ask between lines, and
    // every few thousand matches of a long one, and find nothing more after.
    void aStopRequestEndsTheScanBetweenLines_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("linear-time engine") << u"[a-z]"_qs;
        QTest::newRow("backtracking engine") << u"(?=[a-z])[a-z]"_qs;
    }

    void aStopRequestEndsTheScanBetweenLines()
    {
        QFETCH(QString, pattern);
        RegexMatcher matcher(pattern, regex(), TextFileEncoding::utf8);
        int asked = 0;
        // The first three asks let the scan go on and the fourth and later ones stop it. The count
        // is kept across calls, which is why findLast below finds nothing on the same matcher.
        matcher.setStopRequest([&asked] { return ++asked > 3; });
        const QByteArray lines = "ab\ncd\nef\ngh\n";
        std::vector<ByteMatch> seen;
        // The callback asks for the next match in the same line, so both letters of a line are
        // seen: three lines give six matches. The return value false tells a stopped scan from one
        // that reached the end.
        const bool completed = matcher.forEachMatch(lines, 0, [&](qsizetype, const ByteMatch &match) {
            seen.push_back(match);
            return internal::AfterMatch::nextMatch;
        });
        QVERIFY(!completed);
        // Three lines, then the fourth ask stops it.
        QCOMPARE(seen.size(), size_t(6));
        QCOMPARE(matcher.findLast(lines, lines.size()), std::nullopt);
        // One long line: asked again within it.
        RegexMatcher longLine(pattern, regex(), TextFileEncoding::utf8);
        int longAsked = 0;
        // The first ask passes and the second stops. With a single line the second can only come
        // from within it.
        longLine.setStopRequest([&longAsked] { return ++longAsked > 1; });
        // Each of the 1,048,576 letters is a match of its own, so a count below the line's size
        // shows that the scan stopped partway.
        const QByteArray line(1 << 20, 'a');
        size_t found = 0;
        QVERIFY(!longLine.forEachMatch(line, 0, [&](qsizetype, const ByteMatch &) {
            ++found;
            return internal::AfterMatch::nextMatch;
        }));
        QVERIFY(found < size_t(line.size()));
    }
};

QTEST_GUILESS_MAIN(TestRegexMatcher)
#include "tst_regex_matcher.moc"
