/*
 * Checks that the matches TextMatchFinder finds in a decoded line are the ones SearchService finds
 * in the bytes of a file. One table fixes matches by their text and index within a single line. A
 * second test writes a file in several encodings, walks it with repeated forward searches, and
 * turns the finder's ranges into byte offsets to compare the two lists. The last one fixes the
 * messages given for patterns that are refused.
 */
#include "search_service.h"
#include "test_support.h"
#include "text_encoding.h"
#include "text_match_finder.h"

#include <QTest>

using namespace TestSupport;

namespace {

// Each letter switches one option on and other letters are ignored. An empty string means a
// literal search that ignores case and also matches inside words.
MatchOptions optionsOf(const QString &letters)
{
    return MatchOptions{.matchCase = letters.contains(u'c'),
                        .wholeWord = letters.contains(u'w'),
                        .regularExpression = letters.contains(u'r')};
}

// What each range covers, so a failure shows the text and not only numbers.
QStringList covered(const QString &line, const QList<TextRange> &ranges)
{
    // Ranges are pairs of start and end, the end not included. The number after the @ counts
    // UTF-16 units from the line's start, so an emoji moves later matches by two.
    QStringList texts;
    for (const auto &[first, second] : ranges)
        texts.append(QStringLiteral("%1@%2").arg(line.mid(first, second - first)).arg(first));
    return texts;
}

} // namespace

class TestTextMatchFinder : public QObject
{
    Q_OBJECT

private slots:
    void findsTheMatchesOfALine_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");

        const int utf8 = int(TextFileEncoding::utf8);
        const int le = int(TextFileEncoding::utf16LittleEndian);
        const int be = int(TextFileEncoding::utf16BigEndian);
        const int cp1252 = int(TextFileEncoding::windows1252);
        const int latin1 = int(TextFileEncoding::latin1);
        // ERROR starts at index 4 and error at 13, in every encoding. In UTF-8 bytes they start at
        // 6 and 17, so an offset left unconverted would show.
        const QString mixed = QStringLiteral("\u00FCn\u00EF ERROR \U0001F600 error");

        QTest::newRow("literal folds ASCII letters") << utf8 << "error" << "" << "ERROR error Error"
                                                     << QStringList{"ERROR@0", "error@6", "Error@12"};
        QTest::newRow("literal matching case") << utf8 << "Error" << "c" << "ERROR error Error"
                                               << QStringList{"Error@12"};
        // The byte search folds A-Z only; the highlights agree with it.
        QTest::newRow("literal leaves other letters' case") << utf8 << "\u00E9" << "" << "\u00C9 \u00E9"
                                                            << QStringList{"\u00E9@2"};
        // The search goes on at the end of the last match, so matches do not overlap: after 0 and
        // 2 a single a is left over.
        QTest::newRow("literal matches follow each other") << utf8 << "aa" << "" << "aaaaa"
                                                           << QStringList{"aa@0", "aa@2"};
        QTest::newRow("after multi-byte characters, UTF-8") << utf8 << "error" << "" << mixed
                                                            << QStringList{"ERROR@4", "error@13"};
        QTest::newRow("after multi-byte characters, UTF-16 LE") << le << "error" << "" << mixed
                                                                << QStringList{"ERROR@4", "error@13"};
        QTest::newRow("after multi-byte characters, UTF-16 BE") << be << "error" << "" << mixed
                                                                << QStringList{"ERROR@4", "error@13"};
        // CAFÉ at 5 is passed over because its last letter differs in case and is not folded; CAFé
        // at 10 differs in ASCII letters only and is found.
        QTest::newRow("single-byte letters") << cp1252 << "caf\u00E9" << "" << "caf\u00E9 CAF\u00C9 CAF\u00E9"
                                             << QStringList{"caf\u00E9@0", "CAF\u00E9@10"};
        // The underscore counts as part of a word, so error_x does not match, while brackets end a
        // word and leave the match at 29.
        QTest::newRow("whole word") << utf8 << "error" << "w" << "error errors error_x terror (error)"
                                    << QStringList{"error@0", "error@29"};
        // Non-ASCII letters are not folded but do count as parts of words: é before and ß after
        // rule out the first two, and just the one at 16 stands alone.
        QTest::newRow("whole word beside non-ASCII letters") << utf8 << "error" << "w"
                                                             << "\u00E9error error\u00DF \u00E9 error"
                                                             << QStringList{"error@16"};
        QTest::newRow("whole word, UTF-16 LE") << le << "error" << "w" << "\u00E9error error"
                                               << QStringList{"error@7"};
        QTest::newRow("whole word at both ends, single-byte") << latin1 << "\u00E9t\u00E9" << "w"
                                                              << "\u00E9t\u00E9 \u00E9t\u00E9s \u00E9t\u00E9"
                                                              << QStringList{"\u00E9t\u00E9@0", "\u00E9t\u00E9@9"};
        // The pattern is greedy, so one match runs from the first ERROR to the last db instead of
        // two short ones.
        QTest::newRow("pattern runs to its last match") << utf8 << "ERROR.*db" << "r" << "x ERROR in db; ERROR db!"
                                                        << QStringList{"ERROR in db; ERROR db@2"};
        // Unlike the literal search for the same letter above, a pattern without matching case
        // also folds É.
        QTest::newRow("pattern folds every letter") << utf8 << "\u00E9" << "r" << "\u00C9 \u00E9"
                                                    << QStringList{"\u00C9@0", "\u00E9@2"};
        QTest::newRow("pattern matching case") << utf8 << "e[a-z]+" << "rc" << "Error error"
                                               << QStringList{"error@6"};
        // Without the whole-word option a match may end inside a longer number: 555-98765 gives
        // its first eight characters.
        QTest::newRow("pattern without a literal") << utf8 << "[0-9]{3}-[0-9]{4}" << "r" << "555-1234 or 555-98765"
                                                   << QStringList{"555-1234@0", "555-9876@12"};
        QTest::newRow("pattern at the line start only") << utf8 << "^INFO" << "r" << "INFO INFO"
                                                        << QStringList{"INFO@0"};
        // The pattern also matches nothing at all beside a and b; such empty ranges have no text
        // to highlight and are left out.
        QTest::newRow("empty matches show nothing") << utf8 << "x*" << "r" << "axxb" << QStringList{"xx@1"};
        // In id=56b the pattern could give up a digit and try id=5, but the 6 after it is part of
        // the word too, so nothing is found there.
        QTest::newRow("pattern as a whole word") << utf8 << "id=[0-9]+" << "rw" << "id=12 xid=34 id=56b id=78"
                                                 << QStringList{"id=12@0", "id=78@20"};
        QTest::newRow("pattern in UTF-16 BE") << be << "\\w+\U0001F600" << "r" << "ab \u00E9\U0001F600!"
                                              << QStringList{"\u00E9\U0001F600@3"};
        // A lone surrogate is no character: the engine matches nothing there.
        const QString high(QChar(0xD800));
        const QString low(QChar(0xDC00));
        QTest::newRow("pattern beside a lone surrogate") << le << ".x" << "r" << high + "x ax " + low + "x"
                                                         << QStringList{"ax@3"};
        // Matching goes on after the lone surrogate, which still takes up one index: xx is at 1.
        // The complete pair at 4 and 5 puts the last x at 6.
        QTest::newRow("pattern after a lone surrogate") << be << "x+" << "r" << high + "xx \U0001F600x"
                                                        << QStringList{"xx@1", "x@6"};
        QTest::newRow("literal after a lone surrogate") << le << "x" << "" << low + "x" << QStringList{"x@1"};
        // A refused pattern gives no matches. It is not searched for as plain text either, or both
        // brackets would be found.
        QTest::newRow("refused pattern") << utf8 << "(" << "r" << "( (" << QStringList{};
        QTest::newRow("empty query") << utf8 << "" << "" << "text" << QStringList{};
    }

    void findsTheMatchesOfALine()
    {
        QFETCH(int, encoding);
        QFETCH(QString, query);
        QFETCH(QString, options);
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        const TextMatchFinder finder(query, optionsOf(options), TextFileEncoding(encoding));
        QCOMPARE(covered(line, finder.matchesInLine(line)), expected);
    }

    // Successive forward searches over a file find what the finder finds in
    // each of its lines, in every encoding.
    void findsWhatTheSearchFinds_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::newRow("UTF-8") << int(TextFileEncoding::utf8);
        QTest::newRow("UTF-16 LE") << int(TextFileEncoding::utf16LittleEndian);
        QTest::newRow("UTF-16 BE") << int(TextFileEncoding::utf16BigEndian);
        QTest::newRow("Windows-1252") << int(TextFileEncoding::windows1252);
    }

    void findsWhatTheSearchFinds()
    {
        QFETCH(int, encoding);
        const auto fileEncoding = TextFileEncoding(encoding);
        // Ł, ź and ł do not exist in Windows-1252. The file and the offsets computed below go
        // through the same encode(), so they agree whatever it puts in their place. The last line
        // ends in CR and so gets a CR LF break.
        const QStringList shared = {
            QStringLiteral("2026-12-15 ERROR db timeout after 30 ms"),
            QStringLiteral("\u0141\u00F3d\u017A error \u0142 ERROR.db"),
            QStringLiteral("caf\u00E9 error\u00E9 Error errors (error) ERROR"),
            QString(),
            QStringLiteral("id=123456789 id=12 555-1234 connection RESET"),
            QStringLiteral("\u00C9t\u00E9 error_x terror ERROR.*db\r"),
        };
        QStringList lines = shared;
        // Lone surrogates can be stored as UTF-16 units only; UTF-8 and Windows-1252 have no form
        // for them.
        if (isUtf16(fileEncoding))
            lines.append(QString(QChar(0xD800)) + QStringLiteral("error x") + QChar(0xDC00) + QStringLiteral("error"));
        // The byte order mark comes first, so the line starts recorded below are offsets in the
        // file, as the search reports them.
        QByteArray bytes = TextEncoding::bom(fileEncoding);
        QList<qint64> lineStarts;
        for (const QString &line : lines) {
            lineStarts.append(bytes.size());
            bytes += TextEncoding::encode(line + u'\n', fileEncoding);
        }
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("lines.txt"), bytes);
        const auto opened = await(FileWindowService().open(path, fileEncoding));
        QVERIFY(opened.value);
        const OpenedFilePtr file = *opened.value;

        const QList<std::pair<QString, QString>> queries = {
            {QStringLiteral("error"), QString()},         {QStringLiteral("ERROR"), QStringLiteral("c")},
            {QStringLiteral("error"), QStringLiteral("w")}, {QStringLiteral("ERROR.*db"), QStringLiteral("r")},
            {QStringLiteral("id=[0-9]{9}"), QStringLiteral("r")},
            {QStringLiteral("(?i)connection (reset|refused)"), QStringLiteral("r")},
            {QStringLiteral("[0-9]{3}-[0-9]{4}"), QStringLiteral("r")},
            {QStringLiteral("\u00E9"), QStringLiteral("r")}, {QStringLiteral("caf\u00E9"), QString()},
        };
        for (const auto &[query, letters] : queries) {
            const MatchOptions options = optionsOf(letters);
            QList<std::pair<qint64, qint64>> searched;
            SearchService service;
            // Each search starts where the last match ended. This ends only because none of the
            // queries can match nothing: a match of length 0 would be found again without end.
            for (qint64 from = file->bomLength;;) {
                const auto found = await(service.search(file, query, from, true, options));
                QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
                // There are two levels: the outer value says that the search ran, the inner one is
                // empty when no further match exists.
                if (!*found.value)
                    break;
                const SearchResult match = **found.value;
                searched.append({match.offset, match.offset + match.matchLength});
                from = match.offset + match.matchLength;
            }

            const TextMatchFinder finder(query, options, fileEncoding);
            QList<std::pair<qint64, qint64>> shown;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // The CR belongs to the line break, so the finder gets the line without it.
                // Offsets do not change, as it stood at the end.
                const QString line = lines[i].endsWith(u'\r') ? lines[i].chopped(1) : lines[i];
                // A range becomes byte offsets by encoding the text before it. In the café line
                // the first error is at index 5, which is 6 bytes in UTF-8, 10 in UTF-16 and 5 in
                // Windows-1252.
                for (const auto &[first, second] : finder.matchesInLine(line))
                    shown.append({lineStarts[i] + TextEncoding::encode(line.left(first), fileEncoding).size(),
                                  lineStarts[i] + TextEncoding::encode(line.left(second), fileEncoding).size()});
            }
            // Two empty lists would also be equal, so each query has to match somewhere in every
            // encoding.
            QVERIFY2(!searched.isEmpty(), qPrintable(query));
            QCOMPARE(shown, searched);
        }
    }

    void refusedPatternsAreNamed_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("open group") << "ERROR (db" << "r" << "Invalid regular expression: missing closing parenthesis";
        // Asking for whole words must not change the message, so what is reported is still the
        // fault in the user's own pattern.
        QTest::newRow("as a whole word too") << "a{2,1}" << "rw"
                                             << "Invalid regular expression: numbers out of order in {} quantifier";
        // Brackets are plain text in a literal search, so nothing is refused, with or without
        // whole words.
        QTest::newRow("literal") << "ERROR (db" << "" << "";
        QTest::newRow("literal whole word") << "(" << "w" << "";
        QTest::newRow("accepted pattern") << "ERROR.*db" << "r" << "";
    }

    void refusedPatternsAreNamed()
    {
        QFETCH(QString, query);
        QFETCH(QString, options);
        QFETCH(QString, refusal);
        // An accepted query gives no value, which is turned into an empty string to match the
        // empty refusal in the table.
        QCOMPARE(refusedPattern(query, optionsOf(options), TextFileEncoding::utf8).value_or(QString()), refusal);
    }
};

QTEST_MAIN(TestTextMatchFinder)
#include "tst_text_match_finder.moc"
