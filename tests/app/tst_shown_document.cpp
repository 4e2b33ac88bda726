/*
 * Checks what a shown document answers about its text, for an unfiltered source, a line filter's
 * result and a JSON filter's result. Most tests build one through makeShown, which runs the real
 * filter and loads the first window, and then ask for shown text, caret, match or source place.
 * Three kinds of position have to be kept apart: in the window's text, where a line result carries
 * labels, in the shown text without them, and in the source. The result's files live in a
 * temporary folder that must be empty again after each test, so no test may leave a document
 * behind.
 */
#include "file_filter_service.h"
#include "file_window_service.h"
#include "filtered_display.h"
#include "json_node_filter_service.h"
#include "shown_document.h"
#include "test_support.h"
#include "text_lines.h"

#include <QTest>

using namespace TestSupport;

namespace {

// Decides how makeShown gets its document: source is the file unfiltered, lines goes through the
// line filter, json through the JSON node filter.
enum class Kind { source, lines, json };

using SourceLines = QList<std::optional<qint64>>;

// A document of each kind made the way the screen makes it: the source opened,
// or filtered with the real services and the result opened in the source's
// encoding, with the window the screen would show first.
struct Shown
{
    OpenedFilePtr source;
    // Empty for an unfiltered source. Tests that drop the document early reset this too, so that
    // no copy of the result remains in the test.
    std::optional<FileFilterResult> result;
    ShownDocumentPtr document;
    // The text as read from the file, so for a line result it still has the label at the start of
    // each kept line.
    FileWindow window;
};

// Ends the program with qFatal on failure, since the QVERIFY macros return without a value and
// cannot be used in a function that returns one.
Shown makeShown(const QTemporaryDir &dir, Kind kind, const QByteArray &bytes, const QString &query,
                MatchOptions options = {})
{
    // The JSON fixtures are arrays, named as JSON.
    const QString name = bytes.startsWith('[') ? QStringLiteral("source.json") : QStringLiteral("source.log");
    Shown shown;
    shown.source = openFile(writeFile(dir, name, bytes));
    FileWindowService windows;
    if (kind == Kind::source) {
        shown.document = ShownDocument::source(shown.source);
    } else {
        // The outcome is wrapped twice: the outer value is missing when the task failed, the inner
        // one when it gave no result. Both are checked before the double dereference below.
        auto filtered = kind == Kind::json ? await(JsonNodeFilterService().filter(shown.source, query, options))
                                           : await(FileFilterService().filter(shown.source, query, options));
        if (!filtered.value || !*filtered.value)
            qFatal("filter failed: %s", qPrintable(filtered.error));
        shown.result = **filtered.value;
        // Opened in the source's encoding instead of one detected anew, as a short result may not
        // hold the characters that gave the source's encoding away.
        const auto resultFile = await(windows.open(shown.result->outputPath(), shown.source->encoding));
        if (!resultFile.value)
            qFatal("cannot open the result: %s", qPrintable(resultFile.error));
        shown.document = ShownDocument::result(*resultFile.value, shown.source, *shown.result, query, options);
    }
    const OpenedFilePtr file = shown.document->file();
    // Starting behind the byte order mark keeps it out of the text; without one the length is 0
    // and the window starts at the file's first byte.
    const auto window = await(windows.loadWindow(file, file->bomLength));
    if (!window.value)
        qFatal("cannot load the window: %s", qPrintable(window.error));
    shown.window = *window.value;
    return shown;
}

// The source's lines as text, from 1, without their breaks, split as the
// line filter splits them: at line feeds only.
QStringList sourceLines(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'));
}

// Takes off one carriage return at the end, so that a CR LF line and an LF line compare by their
// text; one inside the line stays.
QString withoutCarriageReturn(QString line)
{
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

// A source whose lines hold what the label parsing and the caret trip over:
// CR LF breaks, a character beyond the basic plane, a line that looks labelled
// itself, a line with a lone CR inside.
const QByteArray mixedLog = "alpha\r\n"
                            "keep one\r\n"
                            "beta\n"
                            "keep \xF0\x9F\x98\x80 two\n"
                            "[source line 99] keep three\n"
                            "gamma\n"
                            "keep\rfour\n"
                            "delta";

// The accented letters take two bytes each but one character, so byte and character offsets drift
// apart. The nested object with "k" starts at byte 59 but at character 54. In the third object the
// query occurs only in that nested one, and the nested one is what the filter keeps.
const QByteArray objectsJson = "[{\"n\": \"\xC3\xA9\xC3\xA9\xC3\xA9 keep\"},\n"
                               " {\"n\": \"drop\"},\n"
                               " {\"n\": \"\xC3\xBC\xC3\xBC\", \"m\": {\"k\": \"keep\"}},\n"
                               " {\"n\": \"keep \xF0\x9F\x98\x80\"}]";

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(std::optional<CaretPosition>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<SourceLines>)
Q_DECLARE_METATYPE(CountUnit)

class TestShownDocument : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_temp; // the temporary folder the filters write to

    // Shared by three tests. The highlight test needs at least three occurrences of "keep" in each
    // row's window, so a changed fixture must still provide them.
    void addKinds()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("source") << Kind::source << mixedLog;
        QTest::newRow("line result") << Kind::lines << mixedLog;
        QTest::newRow("JSON source") << Kind::source << objectsJson;
        QTest::newRow("JSON result") << Kind::json << objectsJson;
    }

private slots:
    // Has to come before the first filter runs, or its files would go to a folder cleanup does not
    // watch.
    void initTestCase() { qputenv("TMPDIR", QFile::encodeName(m_temp.path())); }

    // The result's files are deleted in the background.
    void cleanup() { QTRY_COMPARE(temporaryFiles(m_temp), QStringList()); }

    void shownTextIsTheWindowWithoutLabels_data() { addKinds(); }

    void shownTextIsTheWindowWithoutLabels()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        const Shown shown = makeShown(m_dir, kind, bytes, QStringLiteral("keep"));
        QCOMPARE(shown.document->sourceFile(), shown.source);
        // Compares pointers: a source document shows the very file it names as its source, a
        // result shows another.
        QCOMPARE(shown.document->file() == shown.source, kind == Kind::source);

        const ShownText text = shown.document->shownText(shown.window, std::nullopt, std::nullopt);
        // A JSON result has no labels to strip, so like a source its text passes through unchanged
        // and has no list of source lines.
        if (kind != Kind::lines) {
            QCOMPARE(text.text, shown.window.text);
            QCOMPARE(text.sourceLines, std::nullopt);
            return;
        }
        const FilteredDisplayContent prepared = prepareFilteredDisplay(shown.window.text);
        QCOMPARE(text.text, prepared.text);
        QCOMPARE(text.sourceLines, std::optional(prepared.sourceLines));
        // Every shown line is the source line it names, and the source's own
        // label-like text stays; a lone CR splits a line in two.
        QCOMPARE(text.sourceLines, std::optional(SourceLines{2, 4, 5, 7, std::nullopt, std::nullopt}));
        const QStringList source = sourceLines(bytes);
        const QStringList shownLines = text.text.split(QLatin1Char('\n'));
        // Only line feeds split here, so "keep\rfour" is one entry and four numbers cover the kept
        // lines. The fourth, 7, is compared with source index 6.
        const QList<qint64> lineOfShown{2, 4, 5, 7};
        for (qsizetype i = 0; i < lineOfShown.size(); ++i)
            QCOMPARE(withoutCarriageReturn(shownLines[i]), withoutCarriageReturn(source[lineOfShown[i] - 1]));
        QVERIFY(text.text.contains(QStringLiteral("[source line 99] keep three")));
        QVERIFY(text.text.contains(QStringLiteral("keep\rfour\n")));
    }

    // What the surface shows of a window: a file that looks binary has its
    // controls replaced, line breaks and tabs kept; a window the file goes on
    // after has no empty line after its last break, nor a source line for it.
    void windowAsTheSurfaceShowsIt_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fileGoesOn");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<std::optional<SourceLines>>("expectedSourceLines");
        // Typed as the column is, since a bare nullopt would not match the column's type.
        const std::optional<SourceLines> none;
        const QByteArray lines = "keep one\ndrop\nkeep two\n";
        const QByteArray crLfLines = "keep one\r\ndrop\r\nkeep two\r\n";

        // The length is given because the bytes contain a NUL, where a plain string would end.
        // NUL, 0x01 and 0x7F are replaced one for one; the tab, the CR and the line feeds stay.
        QTest::newRow("binary source") << Kind::source << QByteArray("ELF\0\x01\tx\r\ny two\n\x7F", 16) << false
                                       << QStringLiteral("ELF\uFFFD\uFFFD\tx\r\ny two\n\uFFFD") << none;
        // A lone control character does not make this file look binary, so it is kept. The last
        // break goes because the file continues.
        QTest::newRow("text keeps its controls") << Kind::source << QByteArray("ring \x07 two\n") << true
                                                 << QStringLiteral("ring \u0007 two") << none;
        QTest::newRow("binary line result, mid-file")
            << Kind::lines << QByteArray("keep\0one\ndrop\nkeep\x01two\n", 23) << true
            << QStringLiteral("keep\uFFFDone\nkeep\uFFFDtwo") << std::optional(SourceLines{1, 3});
        // At the end of the file the last break stays, and the empty line behind it gets an entry
        // of its own without a source line.
        QTest::newRow("binary line result, at the end")
            << Kind::lines << QByteArray("keep\0one\r\ndrop\r\nkeep\x01two\r\n", 26) << false
            << QStringLiteral("keep\uFFFDone\r\nkeep\uFFFDtwo\r\n") << std::optional(SourceLines{1, 3, std::nullopt});

        QTest::newRow("source, mid-file, LF") << Kind::source << lines << true
                                              << QStringLiteral("keep one\ndrop\nkeep two") << none;
        // The break is removed as a pair; a CR left behind would itself show as a line break.
        QTest::newRow("source, mid-file, CR LF") << Kind::source << crLfLines << true
                                                 << QStringLiteral("keep one\r\ndrop\r\nkeep two") << none;
        // The text does not end in a break, so nothing may be cut from it.
        QTest::newRow("source, mid-file, cut inside a line")
            << Kind::source << QByteArray("keep one\ndrop two") << true << QStringLiteral("keep one\ndrop two") << none;
        QTest::newRow("source, at the end") << Kind::source << lines << false
                                            << QStringLiteral("keep one\ndrop\nkeep two\n") << none;
        QTest::newRow("line result, mid-file, LF") << Kind::lines << lines << true
                                                   << QStringLiteral("keep one\nkeep two")
                                                   << std::optional(SourceLines{1, 3});
        QTest::newRow("line result, mid-file, CR LF") << Kind::lines << crLfLines << true
                                                      << QStringLiteral("keep one\r\nkeep two")
                                                      << std::optional(SourceLines{1, 3});
        QTest::newRow("line result, at the end") << Kind::lines << lines << false
                                                 << QStringLiteral("keep one\nkeep two\n")
                                                 << std::optional(SourceLines{1, 3, std::nullopt});
    }

    void windowAsTheSurfaceShowsIt()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fileGoesOn);
        QFETCH(QString, expected);
        QFETCH(std::optional<SourceLines>, expectedSourceLines);
        Shown shown = makeShown(m_dir, kind, bytes, QStringLiteral("keep"));
        // The window the screen would show of a longer file, cut at the same place.
        shown.window.isEnd = !fileGoesOn;
        // Occurs once in each row and, in the line results, behind the second label, so the
        // highlight has to move back by the length of both labels.
        const QString query = QStringLiteral("two");
        // The position is given in the window's text; the one that comes back is in the shown
        // text.
        const ShownText text = shown.document->shownText(shown.window, shown.window.text.indexOf(query), query.size());
        QCOMPARE(text.text, expected);
        QCOMPARE(text.sourceLines, expectedSourceLines);
        // Neither replacing nor cutting moves a character: the match stays on it.
        QVERIFY(text.highlightStart && text.highlightLength);
        QCOMPARE(text.text.mid(*text.highlightStart, *text.highlightLength), query);
    }

    // Each match of the query, found in the window's text, marks the query in the shown text.
    void highlightLandsOnTheMatchShown_data() { addKinds(); }

    void highlightLandsOnTheMatchShown()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        const QString query = QStringLiteral("keep");
        const Shown shown = makeShown(m_dir, kind, bytes, query);
        const QString &windowText = shown.window.text;
        int matches = 0;
        // Goes on one character after each match, so that the loop moves forward and ends when
        // indexOf gives -1.
        for (qsizetype at = windowText.indexOf(query); at >= 0; at = windowText.indexOf(query, at + 1), ++matches) {
            const ShownText text = shown.document->shownText(shown.window, at, query.size());
            QVERIFY(text.highlightStart && text.highlightLength);
            QCOMPARE(text.text.mid(*text.highlightStart, *text.highlightLength), query);
        }
        // Guards against a fixture without matches, which would let the loop pass without checking
        // anything.
        QCOMPARE_GE(matches, 3);
        const ShownText none = shown.document->shownText(shown.window, std::nullopt, std::nullopt);
        QCOMPARE(none.highlightStart, std::nullopt);
    }

    void highlightInsideALabelIsNotShown()
    {
        const Shown shown = makeShown(m_dir, Kind::lines, mixedLog, QStringLiteral("keep"));
        const qsizetype secondLabel = shown.window.text.indexOf(QStringLiteral("[source line 4]"));
        // Two characters from each of these starts lie wholly inside a label: its first bracket,
        // its middle, and the middle of a later one. The shown text has no place for them, so both
        // values must be empty rather than point at nearby text.
        for (const qsizetype start : {qsizetype(0), qsizetype(5), secondLabel + 3}) {
            const ShownText text = shown.document->shownText(shown.window, start, 2);
            QCOMPARE(text.highlightStart, std::nullopt);
            QCOMPARE(text.highlightLength, std::nullopt);
        }
    }

    // A window joined in front shifts the shown text by the shown length of
    // what came: for every line start, the length of the text before it.
    void shownLengthOfAPrefix_data() { addKinds(); }

    void shownLengthOfAPrefix()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        const Shown shown = makeShown(m_dir, kind, bytes, QStringLiteral("keep"));
        const QStringView windowText(shown.window.text);
        const QString shownText = shown.document->shownText(shown.window, std::nullopt, std::nullopt).text;
        // Counts the lines passed so far. Removing labels leaves the breaks alone, so a line has
        // the same index in the window's text and in the shown text.
        qsizetype shownLine = 0;
        forEachLine(windowText, [&](const TextLine &line) {
            // The prefix ends where a line starts, so it never cuts a label in two; for the first
            // line it is empty and its length 0.
            const QStringView prefix = windowText.first(line.start);
            const qsizetype length = shown.document->shownLength(prefix);
            // Two independent expectations are used: this one prepares the prefix by itself, the
            // one below walks the whole shown text. Together they show that a prefix is stripped
            // just as it is inside the window.
            QCOMPARE(length, kind == Kind::lines ? prepareFilteredDisplay(prefix).text.size() : prefix.size());
            // The shown text's line shownLine starts there.
            qsizetype start = 0;
            // Steps over as many lines of the shown text as came before this one; what is left in
            // start is where the line begins there.
            for (qsizetype i = 0; i < shownLine; ++i)
                start = lineAt(shownText, start).next();
            QCOMPARE(length, start);
            ++shownLine;
        });
    }

    void caretPositions_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("startLine");
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<std::optional<CaretPosition>>("expected");
        const std::optional<CaretPosition> none;

        // Source text: "alpha\r\nkeep one\r\nbeta\nkeep 😀 two\n…": the pair is two units.
        QTest::newRow("source, first character") << Kind::source << mixedLog << 1LL << qsizetype(0)
                                                 << std::optional(CaretPosition{1, 1});
        QTest::newRow("source, end of a CR LF line") << Kind::source << mixedLog << 1LL << qsizetype(5)
                                                     << std::optional(CaretPosition{1, 6});
        QTest::newRow("source, start of the line after CR LF") << Kind::source << mixedLog << 1LL << qsizetype(7)
                                                                << std::optional(CaretPosition{2, 1});
        // Offset 17 is the start of the window's third line, and 40 + 2 is 42: the start line is
        // that of the window's first line.
        QTest::newRow("source, window from line 40") << Kind::source << mixedLog << 40LL << qsizetype(17)
                                                     << std::optional(CaretPosition{42, 1});
        // The line starts at 22, and 7 units on is behind "keep " and the pair. The pair counts as
        // one character, so six characters precede the caret and the column is 7, not 8.
        QTest::newRow("source, after the surrogate pair") << Kind::source << mixedLog << 1LL << qsizetype(22 + 7)
                                                          << std::optional(CaretPosition{4, 7});
        // The lone CR in "keep\rfour" ends a line as the surface shows it.
        QTest::newRow("source, caret past the end") << Kind::source << mixedLog << 1LL << qsizetype(10'000)
                                                    << std::optional(CaretPosition{9, 6});
        // A start line of 0 means that the window's line numbers are not known, and there is no
        // position to give.
        QTest::newRow("source, lines not known") << Kind::source << mixedLog << 0LL << qsizetype(0) << none;

        // Shown: "keep one\r\nkeep 😀 two\n[source line 99] keep three\nkeep\rfour\n".
        QTest::newRow("result, first character") << Kind::lines << mixedLog << 1LL << qsizetype(0)
                                                 << std::optional(CaretPosition{2, 1});
        QTest::newRow("result, end of a CR LF line") << Kind::lines << mixedLog << 1LL << qsizetype(8)
                                                     << std::optional(CaretPosition{2, 9});
        QTest::newRow("result, start of the next line") << Kind::lines << mixedLog << 1LL << qsizetype(10)
                                                         << std::optional(CaretPosition{4, 1});
        QTest::newRow("result, after the surrogate pair")
            << Kind::lines << mixedLog << 1LL << qsizetype(10 + 7) << std::optional(CaretPosition{4, 7});
        // The line has 11 units but 10 characters, so its end is column 11.
        QTest::newRow("result, end of a line with a pair")
            << Kind::lines << mixedLog << 1LL << qsizetype(10 + 11) << std::optional(CaretPosition{4, 11});
        QTest::newRow("result, the source's own label is text")
            << Kind::lines << mixedLog << 1LL << qsizetype(22 + 17) << std::optional(CaretPosition{5, 18});
        QTest::newRow("result, the line number ignores the window's line")
            << Kind::lines << mixedLog << 300LL << qsizetype(10) << std::optional(CaretPosition{4, 1});
        // The labels could still name the line, but a start line of 0 leaves the position out here
        // as well.
        QTest::newRow("result, lines not known") << Kind::lines << mixedLog << 0LL << qsizetype(10) << none;
        QTest::newRow("result, before a lone CR") << Kind::lines << mixedLog << 1LL << qsizetype(50 + 4)
                                                  << std::optional(CaretPosition{7, 5});
        // A lone CR starts a line no label names.
        QTest::newRow("result, line behind a lone CR") << Kind::lines << mixedLog << 1LL << qsizetype(50 + 6) << none;
        // Offset 60 is behind the last break, on an empty line that no label names.
        QTest::newRow("result, empty last line") << Kind::lines << mixedLog << 1LL << qsizetype(50 + 10) << none;

        QTest::newRow("JSON result, second line") << Kind::json << objectsJson << 1LL << qsizetype(2)
                                                  << std::optional(CaretPosition{2, 1});
    }

    void caretPositions()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, startLine);
        QFETCH(qsizetype, caret);
        QFETCH(std::optional<CaretPosition>, expected);
        const Shown shown = makeShown(m_dir, kind, bytes, QStringLiteral("keep"));
        // The caret is an offset in the shown text, not in the window's text with its labels.
        QCOMPARE(shown.document->caretPosition(shown.window, startLine, caret), expected);
    }

    // From each line of a line result to the source line it was cut from.
    void sourceOfEachResultLine()
    {
        const Shown shown = makeShown(m_dir, Kind::lines, mixedLog, QStringLiteral("keep"));
        FileWindowService windows;
        const QStringList source = sourceLines(mixedLog);
        const QStringList shownLines =
            shown.document->shownText(shown.window, std::nullopt, std::nullopt).text.split(QLatin1Char('\n'));
        const QList<std::optional<qint64>> expected{2, 4, 5, 7, std::nullopt};
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // For a line result the line index varies and the character stays 0, which is enough
            // to find each place.
            const auto place = await(shown.document->sourcePlace(windows, shown.window, i, 0));
            QVERIFY2(place.value, qPrintable(place.error));
            // No source line is an answer, not a failure: the outer value is present and the inner
            // one empty. Leaving the loop step here also keeps the index out of shownLines, which
            // is split at line feeds only and holds something else at 4.
            if (!expected[i]) {
                QCOMPARE(*place.value, std::nullopt);
                continue;
            }
            QCOMPARE(*place.value, std::optional(SourcePlace{SourcePlace::Unit::line, *expected[i]}));
            QCOMPARE(withoutCarriageReturn(shownLines[i]), withoutCarriageReturn(source[*expected[i] - 1]));
        }
    }

    // From any character of a kept object to the byte where that object starts
    // in the source, past characters of more than one byte.
    void sourceOfEachResultObject()
    {
        const Shown shown = makeShown(m_dir, Kind::json, objectsJson, QStringLiteral("keep"));
        FileWindowService windows;
        const QString &text = shown.window.text;
        // Written as bytes, so that each can be sought in the source; the second is the nested
        // object alone, as the object around it is not kept.
        const QList<QByteArray> objects{"{\"n\": \"\xC3\xA9\xC3\xA9\xC3\xA9 keep\"}", "{\"k\": \"keep\"}",
                                        "{\"n\": \"keep \xF0\x9F\x98\x80\"}"};
        // Each search goes on behind the object found before, which also checks that the result
        // keeps the source's order.
        qsizetype from = 0;
        for (const QByteArray &object : objects) {
            const QString objectText = QString::fromUtf8(object);
            const qsizetype start = text.indexOf(objectText, from);
            QVERIFY(start >= 0);
            from = start + objectText.size();
            // An offset in bytes, unlike start, which counts characters of the decoded window.
            // Mixing the two would go unnoticed for the first object only, where both are 1 in the
            // source.
            const qint64 offset = objectsJson.indexOf(object);
            // The opening brace, the middle and the closing brace: both ends of an object belong
            // to it.
            for (const qsizetype at : {start, start + objectText.size() / 2, from - 1}) {
                // The line index stays 0 although the objects are on other lines: for a JSON
                // result the character decides.
                const auto place = await(shown.document->sourcePlace(windows, shown.window, 0, at));
                QVERIFY2(place.value, qPrintable(place.error));
                QCOMPARE(*place.value, std::optional(SourcePlace{SourcePlace::Unit::byte, offset}));
                QCOMPARE(objectsJson.mid(offset, object.size()), object);
            }
        }
        // The array's opening bracket is in no object.
        const auto before = await(shown.document->sourcePlace(windows, shown.window, 0, 0));
        QVERIFY2(before.value, qPrintable(before.error));
        QCOMPARE(*before.value, std::nullopt);
    }

    void theSourceHasNoSource()
    {
        const Shown shown = makeShown(m_dir, Kind::source, mixedLog, QString());
        FileWindowService windows;
        // The source itself gives an empty place without an error, so a caller can tell "nowhere
        // to go" from a failed lookup.
        const auto place = await(shown.document->sourcePlace(windows, shown.window, 1, 8));
        QVERIFY(place.value);
        QCOMPARE(*place.value, std::nullopt);
    }

    // The task holds what it reads: the document may go while it waits.
    void documentDroppedWhileTheSourceIsFound()
    {
        Shown shown = makeShown(m_dir, Kind::json, objectsJson, QStringLiteral("keep"));
        FileWindowService windows;
        // The lookup in the object index waits on the pool while the document goes.
        BlockedPool pool;
        // Started while the pool is blocked, so the document and the result are gone before the
        // lookup can run. Anything the task had only borrowed from them would be lost.
        auto task = shown.document->sourcePlace(windows, shown.window, 0, 3);
        shown.document.reset();
        shown.result.reset();
        // Has to come before the await below, which would otherwise wait for a lookup that cannot
        // start.
        pool.release();
        const auto place = await(std::move(task));
        QVERIFY2(place.value, qPrintable(place.error));
        // Character 3 of the result is inside the first kept object, which starts at byte 1 of the
        // source, right behind the array's bracket.
        QCOMPARE(*place.value, std::optional(SourcePlace{SourcePlace::Unit::byte, 1}));
    }

    void matchStatus_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<std::optional<qint64>>("startLine");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("expected");
        const std::optional<qint64> unknown;

        // The match is where `at` is in the window's text (at its end when
        // empty), and at byte 12,345 of the file.
        QTest::newRow("source, counted") << Kind::source << std::optional<qint64>(1'000) << "beta"
                                         << "Match at line 1,002  (byte 12,345)";
        // Without a start line only the byte can be given; a start line of 0 in the next row
        // counts as unknown too.
        QTest::newRow("source, not counted") << Kind::source << unknown << "beta" << "Match at byte 12,345";
        QTest::newRow("source, line not known") << Kind::source << std::optional<qint64>(0) << "beta"
                                                << "Match at byte 12,345";
        // The label gives the line without any count, and the status then leaves the byte out,
        // since that would be a position in the result's file.
        QTest::newRow("result, a line's label names it")
            << Kind::lines << unknown << "keep \xF0\x9F\x98\x80" << "Match at line 4";
        QTest::newRow("result, at the label's start") << Kind::lines << std::optional<qint64>(3) << "[source line 7]"
                                                      << "Match at line 7";
        QTest::newRow("result, the source's own label")
            << Kind::lines << unknown << "[source line 99]" << "Match at line 5";
        // Unlike the caret, a match behind a lone CR is in the line the label starts.
        QTest::newRow("result, behind a lone CR") << Kind::lines << unknown << "four" << "Match at line 7";
        // The end of the window is the empty line behind the last break. It has no label, and the
        // known start line is not used in its place, so the byte is reported.
        QTest::newRow("result, a line without a label") << Kind::lines << std::optional<qint64>(3) << ""
                                                        << "Match at byte 12,345";
        QTest::newRow("JSON result, counted") << Kind::json << std::optional<qint64>(1) << "keep \xF0\x9F\x98\x80"
                                              << "Match at line 4  (byte 12,345)";
    }

    void matchStatus()
    {
        QFETCH(Kind, kind);
        QFETCH(std::optional<qint64>, startLine);
        QFETCH(QString, at);
        QFETCH(QString, expected);
        const Shown shown = makeShown(m_dir, kind, kind == Kind::json ? objectsJson : mixedLog, QStringLiteral("keep"));
        // The empty text has to be handled apart, as indexOf would find it at 0, on the first
        // label, instead of at the end.
        const qsizetype index = at.isEmpty() ? shown.window.text.size() : shown.window.text.indexOf(at);
        QVERIFY(index >= 0);
        // The byte offset is handed in as it is and only formatted, so one made-up number serves
        // all rows.
        QCOMPARE(shown.document->matchStatus(shown.window, startLine, index, 12'345), expected);
    }

    void whatEachKindAllows_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fromCaret");
        QTest::addColumn<bool>("stripsLabels");
        QTest::addColumn<CountUnit>("unit");
        // The line result is the odd one out: it alone strips labels on export and does not search
        // from the caret. The unit follows the content instead, as the JSON source counts objects
        // even unfiltered.
        QTest::newRow("source") << Kind::source << mixedLog << true << false << CountUnit::lines;
        QTest::newRow("line result") << Kind::lines << mixedLog << false << true << CountUnit::lines;
        QTest::newRow("JSON source") << Kind::source << objectsJson << true << false << CountUnit::jsonObjects;
        QTest::newRow("JSON result") << Kind::json << objectsJson << true << false << CountUnit::jsonObjects;
    }

    void whatEachKindAllows()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fromCaret);
        QFETCH(bool, stripsLabels);
        QFETCH(CountUnit, unit);
        const Shown shown = makeShown(m_dir, kind, bytes, QStringLiteral("keep"));
        QCOMPARE(shown.document->searchesFromCaret(), fromCaret);
        QCOMPARE(shown.document->exportStripsLabels(), stripsLabels);
        QCOMPARE(shown.document->countUnit(), unit);
        const bool objects = unit == CountUnit::jsonObjects;
        FileStatistics statistics;
        statistics.lineCount = 7;
        // Objects not counted yet count none.
        QCOMPARE(shown.document->count(statistics), objects ? 0 : 7);
        // Now both counts are set and differ, so a document that reads the wrong one is caught.
        statistics.jsonObjectCount = 3;
        QCOMPARE(shown.document->count(statistics), objects ? 3 : 7);
    }

    void filterChipAndStatus_data()
    {
        QTest::addColumn<FilterResultKind>("kind");
        QTest::addColumn<bool>("invert");
        QTest::addColumn<qint64>("skipped");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("sourceChip");
        QTest::addColumn<QString>("status");

        QTest::newRow("lines") << FilterResultKind::lines << false << 0LL
                               << "Showing lines containing \u201Cerr\u201D"
                               << "Source of a line containing \u201Cerr\u201D" << "1,234 matching lines";
        QTest::newRow("lines, inverted") << FilterResultKind::lines << true << 0LL
                                         << "Hiding lines containing \u201Cerr\u201D"
                                         << "Source of a line without \u201Cerr\u201D" << "1,234 lines without a match";
        QTest::newRow("objects") << FilterResultKind::jsonObjects << false << 0LL
                                 << "Showing JSON objects containing \u201Cerr\u201D"
                                 << "Source of a line containing \u201Cerr\u201D" << "1,234 matching JSON objects";
        QTest::newRow("objects, inverted") << FilterResultKind::jsonObjects << true << 0LL
                                           << "Hiding JSON objects containing \u201Cerr\u201D"
                                           << "Source of a line without \u201Cerr\u201D"
                                           << "1,234 JSON objects without a match";
        // A single skipped line is named by its number alone.
        QTest::newRow("one line skipped")
            << FilterResultKind::lines << false << 1LL << "Showing lines containing \u201Cerr\u201D"
            << "Source of a line containing \u201Cerr\u201D"
            << "1,234 matching lines. Line 4,567 was skipped: the expression is too complex for it";
        QTest::newRow("lines skipped")
            << FilterResultKind::lines << true << 1'001LL << "Hiding lines containing \u201Cerr\u201D"
            << "Source of a line without \u201Cerr\u201D"
            << "1,234 lines without a match. Line 4,567 and 1,000 more were skipped: the expression is too complex "
               "for them";
    }

    void filterChipAndStatus()
    {
        QFETCH(FilterResultKind, kind);
        QFETCH(bool, invert);
        QFETCH(qint64, skipped);
        QFETCH(QString, chip);
        QFETCH(QString, sourceChip);
        QFETCH(QString, status);
        // Built by hand with nothing but a path: the chip and the status come from the result's
        // numbers, the query and the options, so no filter has to run.
        const OpenedFilePtr source = std::make_shared<const OpenedFile>(OpenedFile{.path = QStringLiteral("/d/a.log")});
        const OpenedFilePtr resultFile =
            std::make_shared<const OpenedFile>(OpenedFile{.path = QStringLiteral("/tmp/r.filtered.txt")});
        FileFilterResult result;
        result.matchCount = 1'234;
        result.kind = kind;
        // Line numbers start at 1, so 0 stands for no skipped line.
        result.firstSkippedLine = skipped ? 4'567 : 0;
        result.skippedLineCount = skipped;
        const ShownDocumentPtr document = ShownDocument::result(resultFile, source, result, QStringLiteral("err"),
                                                                MatchOptions{.invert = invert});
        // The argument tells whether the source is on view in place of the result, which changes
        // the wording.
        QCOMPARE(document->filterChip(false), std::optional(chip));
        QCOMPARE(document->filterChip(true), std::optional(sourceChip));
        QCOMPARE(document->filterStatus(), std::optional(status));

        const ShownDocumentPtr sourceDocument = ShownDocument::source(source);
        QCOMPARE(sourceDocument->filterChip(false), std::nullopt);
        QCOMPARE(sourceDocument->filterStatus(), std::nullopt);
    }

    // The result's files go with the last document that shows them.
    void documentHoldsTheResultFiles_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("lines") << Kind::lines;
        QTest::newRow("JSON objects") << Kind::json;
    }

    void documentHoldsTheResultFiles()
    {
        QFETCH(Kind, kind);
        Shown shown = makeShown(m_dir, kind, kind == Kind::json ? objectsJson : mixedLog, QStringLiteral("keep"));
        // The test's own copy goes first, so that the files still there below are held by the
        // document.
        shown.result.reset();
        QCOMPARE(temporaryFiles(m_temp).size(), kind == Kind::json ? 2 : 1);
        shown.document.reset();
        // The deletion runs in the background, so the folder is checked until it is empty rather
        // than once.
        QTRY_COMPARE(temporaryFiles(m_temp), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestShownDocument)
#include "tst_shown_document.moc"
