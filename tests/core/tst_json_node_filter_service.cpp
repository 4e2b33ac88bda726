/*
 * Checks the filter that copies matching JSON objects of a file into a new array, from its lowest
 * scanning helpers up to the whole asynchronous service. Fixed rows pin down which objects are
 * kept, the result bytes, the index back to the source and the errors; random rounds hold the
 * faster scans to plain loops or to a reference that has already been compared. Service tests
 * write a source, open it, run the filter and wait for the outcome. After each test the temporary
 * directory has to become empty, so a result left behind fails the test that made it.
 */
#include "file_window_service.h"
#include "json_node_filter_service.h"
#include "json_structure_scan.h"
#include "reference_scans.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <utility>

using namespace TestSupport;

namespace {

// Builds the bytes a result must have for the given objects: an opening bracket, one object after
// another split by a comma and a line feed, and a closing bracket. With no objects it is "[\n\n]",
// so an empty result is still an array.
QByteArray array(const QList<QByteArray> &objects)
{
    QByteArray bytes = "[\n";
    for (qsizetype i = 0; i < objects.size(); ++i)
        bytes += (i > 0 ? ",\n" : "") + objects[i];
    return bytes + "\n]";
}

// Random JSON-like text: nested objects and arrays, strings holding escapes,
// runs of backslashes, brackets and characters whose UTF-16 low byte is a
// quotation mark, a bracket or a backslash (U+0122, U+017B, U+015B, U+015C).
class JsonTextGenerator
{
public:
    // A fixed seed gives the same documents in every run, so a failing round can be repeated.
    explicit JsonTextGenerator(quint32 seed) : m_random(seed) {}

    // Writes top-level values one after another until the budget is spent, so a text may hold
    // several roots with nothing between them. Each value costs at least one, which ends the loop;
    // a budget of zero gives an empty text.
    QString document(int budget)
    {
        QString text;
        m_budget = budget;
        while (m_budget > 0)
            value(text, 0);
        return text;
    }

    // A few characters replaced by structural ones, or taken away.
    QString damaged(QString text)
    {
        // The backslash is listed twice, which makes it two of the seven choices.
        const QString structural = QStringLiteral("{}[]\"\\\\");
        // One to three changes. Removals can use up a short text, and the size check stops the
        // loop before a position is drawn from an empty one.
        for (int n = m_random.bounded(1, 4); n > 0 && !text.isEmpty(); --n) {
            const int at = m_random.bounded(int(text.size()));
            if (m_random.bounded(3) == 0)
                text.remove(at, 1);
            else
                text[at] = structural[m_random.bounded(int(structural.size()))];
        }
        return text;
    }

    // Tests draw their own choices from this same generator, so one seed fixes both the documents
    // and the way they are scanned.
    QRandomGenerator &random() { return m_random; }

private:
    void value(QString &text, int depth)
    {
        --m_budget;
        // Kinds 0 and 1 nest, 2 is a string and 3 a number. Below depth 6, or once the budget is
        // spent, only the last two are drawn, so containers go at most seven deep.
        const int kind = depth > 6 || m_budget <= 0 ? 2 + m_random.bounded(2) : m_random.bounded(4);
        if (kind == 0) {
            text += u'{';
            // Up to three members. The separator is written before the budget is checked again, so
            // a spent budget can leave a comma before the closing brace; the text is then no
            // strict JSON, but its brackets still pair up.
            for (int n = m_random.bounded(4); n > 0 && m_budget > 0; --n) {
                string(text);
                text += QStringLiteral(": ");
                value(text, depth + 1);
                text += n > 1 ? QStringLiteral(", ") : QString();
            }
            text += u'}';
        } else if (kind == 1) {
            text += u'[';
            for (int n = m_random.bounded(4); n > 0 && m_budget > 0; --n) {
                value(text, depth + 1);
                text += n > 1 ? QStringLiteral(",\n") : QString();
            }
            text += u']';
        } else if (kind == 2) {
            string(text);
        } else {
            text += QString::number(m_random.bounded(1000));
        }
    }

    void string(QString &text)
    {
        // Backslashes come only as whole escapes, so the closing quotation mark added below is
        // never escaped. Brackets inside these strings must not count as structure.
        static const QStringList pieces{QStringLiteral("x"), QStringLiteral("ab"), QStringLiteral(" "),
                                        QStringLiteral("\\\""), QStringLiteral("\\\\"),
                                        QStringLiteral("\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\"), QStringLiteral("\\n"),
                                        QStringLiteral("{"), QStringLiteral("]"), QStringLiteral("\u0122"),
                                        QStringLiteral("\u017B"), QStringLiteral("\u015B"), QStringLiteral("\u015C"),
                                        QStringLiteral("Ω")};
        text += u'"';
        for (int n = m_random.bounded(12); n > 0; --n)
            text += pieces[m_random.bounded(int(pieces.size()))];
        text += u'"';
        m_budget -= 1;
    }

    QRandomGenerator m_random;
    // What is left for the current document, shared by all levels of the recursion. It can drop
    // below zero: with 1 left, a string value takes one in value() and one more in string(), hence
    // the comparisons with zero instead of equality.
    int m_budget = 0;
};

// Lets the random tests tell a round that failed from one that gave objects.
const QString malformedJson = QStringLiteral("Malformed or incomplete JSON structure");

// The objects a scan keeps, or its error.
QString scanOutcome(const std::function<QList<Reference::Match>()> &scan)
{
    // Success and failure both become one string, so two scans compare with a single check.
    // Objects are written in hex and in the order kept: "{}" becomes 7b7d. An empty string means
    // that nothing was kept, and an error discards whatever was found before it.
    try {
        QStringList objects;
        for (const Reference::Match &match : scan())
            objects.append(QString::fromLatin1(match.bytes.toHex()));
        return objects.join(u',');
    } catch (const FormatError &error) {
        return error.text();
    }
}

} // namespace

class TestJsonNodeFilterService : public QObject
{
    Q_OBJECT

private:
    // Holds the sources the tests write, apart from the directory below, so that they do not count
    // as leftovers of the service.
    QTemporaryDir m_dir{QDir::currentPath() + QStringLiteral("/tst_json_filter_XXXXXX")};
    // Becomes the temporary directory in initTestCase(). The tests count the files in it to see
    // what the service has created or deleted.
    QTemporaryDir m_temp{QDir::currentPath() + QStringLiteral("/tst_json_filter_tmp_XXXXXX")};

    Outcome<std::optional<FileFilterResult>> run(const QByteArray &source, const QString &query, bool matchCase,
                                                 qint64 chunkSize)
    {
        return run(source, query, MatchOptions{.matchCase = matchCase}, chunkSize);
    }

    // Writes the source, opens it and waits for the filter to end. The service is a local object,
    // so the wait has to finish before the function returns.
    Outcome<std::optional<FileFilterResult>> run(const QByteArray &source, const QString &query,
                                                 const MatchOptions &options, qint64 chunkSize)
    {
        const QString path = writeFile(m_dir, QStringLiteral("source.json"), source);
        const auto opened = await(FileWindowService().open(path));
        // QVERIFY returns without a value and cannot be used in a function that returns one, so a
        // fixture that does not open ends the program.
        if (!opened.value)
            qFatal("cannot open fixture");
        JsonNodeFilterService service(JsonFilterSettings{chunkSize});
        return await(service.filter(*opened.value, query, options));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_temp.isValid());
        // Must be set before the first filter runs, as the result files are looked for in this
        // directory.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

    // A dropped result's files are deleted on the thread pool.
    void cleanup() { QTRY_VERIFY2(temporaryFiles(m_temp).isEmpty(), qPrintable(temporaryFiles(m_temp).join(u' '))); }

    void keepsInnermostObjectsWithTheQuery_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<qint64>("count");

        QTest::newRow("array of two, first selected")
            << QByteArray("[{\"v\": \"x\"}, {\"v\": \"y\"}]") << "x" << true << array({"{\"v\": \"x\"}"}) << 1LL;
        QTest::newRow("one object per line")
            << QByteArray("{\"a\":1,\"k\":\"x\"}\n{\"b\":\"x\"}\n{\"c\":2}\n") << "x" << true
            << array({"{\"a\":1,\"k\":\"x\"}", "{\"b\":\"x\"}"}) << 2LL;
        // The outer object holds the query's text too, but only the innermost object open where
        // the occurrence ends is selected.
        QTest::newRow("nested match selects only the inner object")
            << QByteArray("{\"o\": {\"i\": \"x\"}, \"p\": 1}") << "x" << true << array({"{\"i\": \"x\"}"}) << 1LL;
        // There are two occurrences, one as the outer key and one as the inner value. The inner
        // object closes first and is written first, and its bytes then appear again within the
        // outer one.
        QTest::newRow("match in both: inner first, then outer")
            << QByteArray("{\"x\": {\"i\": \"x\"}}") << "x" << true
            << array({"{\"i\": \"x\"}", "{\"x\": {\"i\": \"x\"}}"}) << 2LL;
        QTest::newRow("after an inner object closes, the outer is innermost again")
            << QByteArray("{\"o\": {\"i\": 1}, \"p\": \"x\"}") << "x" << true
            << array({"{\"o\": {\"i\": 1}, \"p\": \"x\"}"}) << 1LL;
        // Were the brace in the string counted, the object would end there and the quotation marks
        // after it would pair up wrongly.
        QTest::newRow("braces inside a string")
            << QByteArray("[{\"a\": \"}{x\"}, {\"b\": 1}]") << "x" << true << array({"{\"a\": \"}{x\"}"}) << 1LL;
        // The escaped quotation mark leaves the string open, so the brace after it is still text
        // and the object goes on to its real end.
        QTest::newRow("escaped quotation mark inside a string")
            << QByteArray("[{\"a\": \"\\\"}x\"}, {\"b\": \"y\"}]") << "x" << true << array({"{\"a\": \"\\\"}x\"}"}) << 1LL;
        // The second backslash is itself escaped, so the quotation mark after it does close the
        // string. Taken as escaped, it would turn the following structure into text.
        QTest::newRow("escaped backslash ends before the quotation mark")
            << QByteArray("[{\"a\": \"\\\\\"}, {\"b\": \"x\"}]") << "x" << true << array({"{\"b\": \"x\"}"}) << 1LL;
        // The occurrence ends on the very unit that closes the object, so the match has to be
        // marked before the object is closed.
        QTest::newRow("occurrence ending on a closing brace")
            << QByteArray("[{\"a\": 1}, {\"b\": 2}]") << "1}" << true << array({"{\"a\": 1}"}) << 1LL;
        // Here the order is the other way round: the brace opens its object before the match is
        // marked, so the inner object is selected and the outer one is not.
        QTest::newRow("occurrence ending on an opening brace selects the new object")
            << QByteArray("{\"a\": {\"b\": 2}}") << ": {" << true << array({"{\"b\": 2}"}) << 1LL;
        QTest::newRow("occurrence spanning keys and punctuation")
            << QByteArray("[{\"k\": \"v\"}]") << "k\": \"v" << true << array({"{\"k\": \"v\"}"}) << 1LL;
        // The query does occur, but only within arrays, so the count is 0 while the run still
        // succeeds.
        QTest::newRow("no open object selects nothing")
            << QByteArray("[\"x\", [1, 2]]") << "x" << true << array({}) << 0LL;
        QTest::newRow("no occurrence") << QByteArray("{\"a\": 1}") << "zzz" << true << array({}) << 0LL;
        QTest::newRow("empty file") << QByteArray() << "x" << true << array({}) << 0LL;
        QTest::newRow("ignoring case") << QByteArray("[{\"a\": \"WORD\"}, {\"b\": \"w\"}]") << "word" << false
                                       << array({"{\"a\": \"WORD\"}"}) << 1LL;
        QTest::newRow("matching case") << QByteArray("[{\"a\": \"WORD\"}, {\"b\": \"w\"}]") << "word" << true
                                       << array({}) << 0LL;
        // The byte-order mark of a UTF-8 source is not carried into the result, while the UTF-16
        // rows below expect theirs at the front.
        QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF[{\"a\": \"x\"}]") << "x" << true
                                    << array({"{\"a\": \"x\"}"}) << 1LL;

        // Encodes the units without a byte-order mark, which is why the rows put one in front of
        // both the source and the expected bytes.
        const auto le = [](QStringView text) {
            return TextEncoding::encode(text, TextFileEncoding::utf16LittleEndian);
        };
        QTest::newRow("UTF-16 LE")
            << QByteArray("\xFF\xFE") + le(u"[{\"a\": \"xΩ\"}, {\"b\": \"y\"}]") << "xΩ" << true
            << QByteArray("\xFF\xFE") + le(u"[\n") + le(u"{\"a\": \"xΩ\"}") + le(u"\n]") << 1LL;
        // U+7B22 has the low byte of "{" but is not a brace.
        QTest::newRow("UTF-16 LE units are whole values")
            << QByteArray("\xFF\xFE") + le(u"[{\"a\": \"\u7B22x\"}]") << "x" << true
            << QByteArray("\xFF\xFE") + le(u"[\n") + le(u"{\"a\": \"\u7B22x\"}") + le(u"\n]") << 1LL;
        const auto be = [](QStringView text) { return TextEncoding::encode(text, TextFileEncoding::utf16BigEndian); };
        // With the other byte order the brackets and separators that the filter adds must be
        // swapped as well, not only the copied objects.
        QTest::newRow("UTF-16 BE") << QByteArray("\xFE\xFF") + be(u"{\"a\": \"x\"}") << "x" << true
                                   << QByteArray("\xFE\xFF") + be(u"[\n") + be(u"{\"a\": \"x\"}") + be(u"\n]")
                                   << 1LL;
    }

    void keepsInnermostObjectsWithTheQuery()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, query);
        QFETCH(bool, matchCase);
        QFETCH(QByteArray, expected);
        QFETCH(qint64, count);

        // Chunks of a few bytes split every unit run; 16 MiB is the screen's.
        for (const qint64 chunkSize : {4LL, 5LL, 16LL * 1024 * 1024}) {
            const auto outcome = run(source, query, matchCase, chunkSize);
            // The outcome has two levels: the outer value is missing on an error, and the inner
            // one is missing when a run was cancelled or never started. Only both together mean
            // that there is a result.
            QVERIFY2(outcome.value && *outcome.value, qPrintable(outcome.error));
            const FileFilterResult &result = **outcome.value;
            QCOMPARE(result.kind, FilterResultKind::jsonObjects);
            QVERIFY(QFileInfo(result.outputPath()).fileName().startsWith(QLatin1String("moorglass_json_")));
            QVERIFY(result.outputPath().endsWith(QLatin1String(".json")));
            QCOMPARE(readAll(result.outputPath()), expected);
            // The count is that of kept objects and not of occurrences.
            QCOMPARE(result.matchCount, count);
            QFile::remove(result.outputPath());
        }
    }

    // "Filter out matching lines" on a JSON file: every object in which the
    // query ends nowhere, nested ones too, inner first, as the reference
    // says, whether the query is a literal or a regular expression.
    void invertKeepsObjectsWithoutTheQuery_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("one object per line")
            << QByteArray("{\"a\":1,\"k\":\"x\"}\n{\"b\":\"y\"}\n{\"c\":2}\n") << "x"
            << array({"{\"b\":\"y\"}", "{\"c\":2}"});
        // The match excludes the object it is in and the one around that, but not the sibling
        // {"q": 1}, which is closed with no match of its own.
        QTest::newRow("a match in an inner object excludes the outer one")
            << QByteArray("[{\"o\": {\"i\": \"x\"}, \"p\": {\"q\": 1}}, {\"r\": 2}]") << "x"
            << array({"{\"q\": 1}", "{\"r\": 2}"});
        // The inner object has already been kept when the match comes, and a later match in the
        // outer one does not take it back.
        QTest::newRow("a match after an inner object closed excludes only the outer one")
            << QByteArray("{\"o\": {\"i\": 1}, \"p\": \"x\"}") << "x" << array({"{\"i\": 1}"});
        QTest::newRow("no match keeps inner then outer")
            << QByteArray("{\"o\": {\"i\": 1}}") << "x" << array({"{\"i\": 1}", "{\"o\": {\"i\": 1}}"});
        // The occurrence is in the object it opens and so also in the outer one, which excludes
        // both. The empty object stays because there is no space between its colon and its brace.
        QTest::newRow("an occurrence ending on an opening brace is in the object it opens")
            << QByteArray("{\"a\": {\"b\": 2}, \"c\":{}}") << ": {" << array({"{}"});
        QTest::newRow("an occurrence ending on a closing brace is in the object it closes")
            << QByteArray("[{\"a\": 1}, {\"b\": 2}]") << "1}" << array({"{\"b\": 2}"});
        // A match with no object open must not be carried over to the next object that opens.
        QTest::newRow("an occurrence outside every object excludes none")
            << QByteArray("[\"x\", {\"a\": 1}]") << "x" << array({"{\"a\": 1}"});
        QTest::newRow("every object matches") << QByteArray("[{\"a\": \"x\"}, {\"x\": 1}]") << "x" << array({});
        QTest::newRow("empty file") << QByteArray() << "x" << array({});
    }

    void invertKeepsObjectsWithoutTheQuery()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, query);
        QFETCH(QByteArray, expected);

        QList<QByteArray> reference;
        for (const Reference::Match &match :
             Reference::jsonFilterReference(source, TextFileEncoding::utf8, query.toUtf8(), true, true))
            reference.append(match.bytes);
        // The reference has to agree with the handwritten bytes first, so a mismatch further down
        // is the service's.
        QCOMPARE(array(reference), expected);
        // Escaped, the query matches the same text as a regular expression, brackets included, so
        // both kinds of search must give the same file.
        const QString escaped = QRegularExpression::escape(query);
        for (const auto &[pattern, regularExpression] : {std::pair{query, false}, std::pair{escaped, true}}) {
            for (const qint64 chunkSize : {4LL, 16LL * 1024 * 1024}) {
                const MatchOptions options{.matchCase = true, .regularExpression = regularExpression, .invert = true};
                const auto outcome = run(source, pattern, options, chunkSize);
                QVERIFY2(outcome.value && *outcome.value, qPrintable(outcome.error));
                QCOMPARE(readAll((*outcome.value)->outputPath()), expected);
                QCOMPARE((*outcome.value)->matchCount, qint64(reference.size()));
                QFile::remove((*outcome.value)->outputPath());
            }
        }
    }

    void eachKeptObjectLeadsToWhereItStartsInTheSource_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<bool>("invert");
        QTest::addColumn<QList<QByteArray>>("objects");
        QTest::addColumn<QList<qint64>>("sourceOffsets");

        // The inner object starts after the six bytes {"o": and a space, hence 6. The offsets
        // follow the order of the result, so they need not rise.
        QTest::newRow("nested objects kept inner first")
            << QByteArray("{\"o\": {\"i\": 1}}") << true
            << QList<QByteArray>{"{\"i\": 1}", "{\"o\": {\"i\": 1}}"} << QList<qint64>{6, 0};
        // The first object takes bytes 1 to 9 and the dropped one 11 to 17; a comma, a line feed
        // and two spaces lead to 22.
        QTest::newRow("objects on several lines")
            << QByteArray("[{\"a\":\"x\"},{\"b\":1},\n  {\"c\":\"x\"}]") << false
            << QList<QByteArray>{"{\"a\":\"x\"}", "{\"c\":\"x\"}"} << QList<qint64>{1, 22};
        // Three bytes of mark, the bracket and six bytes of the outer object put the first kept
        // object at 3 + 1 + 6 = 10.
        QTest::newRow("offsets count the byte-order mark")
            << QByteArray("\xEF\xBB\xBF[{\"k\": {\"x\": 1}}, {\"x\": 2}]") << false
            << QList<QByteArray>{"{\"x\": 1}", "{\"x\": 2}"} << QList<qint64>{10, 21};
    }

    void eachKeptObjectLeadsToWhereItStartsInTheSource()
    {
        QFETCH(QByteArray, source);
        QFETCH(bool, invert);
        QFETCH(QList<QByteArray>, objects);
        QFETCH(QList<qint64>, sourceOffsets);

        // Chunks of 4 and 5 bytes put objects across chunk borders.
        for (const qint64 chunkSize : {4LL, 5LL, 16LL * 1024 * 1024}) {
            auto outcome = run(source, QStringLiteral("x"), MatchOptions{.matchCase = true, .invert = invert}, chunkSize);
            QVERIFY2(outcome.value && *outcome.value, qPrintable(outcome.error));
            // The result is copied out and the outcome emptied, which leaves this copy as the only
            // holder. Otherwise the reset at the end would not release the index file.
            auto result = std::make_unique<FileFilterResult>(**outcome.value);
            outcome.value.reset();
            QVERIFY(result->objectIndex);
            const QString indexPath = result->objectIndex->path();
            QVERIFY(QFileInfo(indexPath).fileName().startsWith(QLatin1String("moorglass_json_")));
            const QByteArray bytes = readAll(result->outputPath());
            QCOMPARE(bytes, array(objects));
            const auto sourceOffsetAt = [&result](qint64 resultOffset) {
                const auto found = await(JsonNodeFilterService::sourceOffsetOfObject(result->objectIndex, resultOffset));
                if (!found.value)
                    qFatal("object index lookup failed: %s", qPrintable(found.error));
                // An offset that lies in no object gives an empty optional, which is not the same
                // as source offset 0.
                return *found.value;
            };
            // Offset 0 is the bracket that the filter wrote itself, and nothing in the source
            // corresponds to it.
            QCOMPARE(sourceOffsetAt(0), std::nullopt);
            // The search goes on behind the previous object, so an object whose text appears
            // earlier in the result is not found at the wrong place.
            qsizetype from = 0;
            for (qsizetype i = 0; i < objects.size(); ++i) {
                const qint64 start = bytes.indexOf(objects[i], from);
                const qint64 size = objects[i].size();
                // Checks the row's own numbers against the source before they are used to judge
                // the index.
                QCOMPARE(source.mid(sourceOffsets[i], size), objects[i]);
                // First, middle and last byte all lead to the start of the object, not to the same
                // byte within it. In the first row the inner object takes result bytes 2 to 9, so
                // 2, 6 and 9 all give 6.
                for (const qint64 at : {start, start + size / 2, start + size - 1})
                    QCOMPARE(sourceOffsetAt(at), std::optional<qint64>(sourceOffsets[i]));
                from = start + size;
            }
            // The index goes with the last copy of the result.
            QVERIFY(QFileInfo::exists(indexPath));
            result.reset();
            QTRY_VERIFY(!QFileInfo::exists(indexPath));
        }
    }

    void malformedInputFailsWithoutResult_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("error");

        const QString malformed = QStringLiteral("Malformed or incomplete JSON structure");
        QTest::newRow("missing closing brace") << QByteArray("{\"a\": \"x\"") << "x" << malformed;
        QTest::newRow("surplus closing bracket") << QByteArray("{\"a\": \"x\"}]") << "x" << malformed;
        // The brackets are as many as they should be, so counting them is not enough: a closing
        // one must be of the same kind as the innermost open one.
        QTest::newRow("] closing an object") << QByteArray("[{\"a\": \"x\"]]") << "x" << malformed;
        QTest::newRow("} closing an array") << QByteArray("[1}") << "x" << malformed;
        // The brace belongs to the unfinished string, so both the string and the object are still
        // open at the end.
        QTest::newRow("string still open") << QByteArray("{\"a\": \"x}") << "x" << malformed;
        // The length is given because the bytes include zeros, at which the constructor would
        // otherwise stop. After the mark come a matching pair of braces and half a unit, and only
        // that half makes it fail.
        QTest::newRow("UTF-16 odd byte count") << QByteArray("\xFF\xFE{\0}\0x", 7) << "x" << malformed;
    }

    void malformedInputFailsWithoutResult()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, query);
        QFETCH(QString, error);

        for (const qint64 chunkSize : {3LL, 16LL * 1024 * 1024}) {
            const auto outcome = run(source, query, true, chunkSize);
            QVERIFY(!outcome.value);
            QCOMPARE(outcome.error, error);
            // Checked at once and without waiting: by the time the error is reported, the partly
            // written files must be gone.
            QVERIFY(temporaryFiles(m_temp).isEmpty());
        }
    }

    // The structural scan must agree with the plain unit-at-a-time loop.
    void structureScanAgreesWithTheUnitLoop()
    {
        QRandomGenerator random(9);
        // Few characters, nearly all of them structural, so that short texts already hold nested
        // brackets, strings and escapes.
        const QByteArray alphabet("{}[]\"\\ax");
        const TextFileEncoding encodings[] = {TextFileEncoding::utf8, TextFileEncoding::utf16LittleEndian,
                                              TextFileEncoding::utf16BigEndian};
        int wellFormed = 0;
        for (int round = 0; round < 3000; ++round) {
            const TextFileEncoding encoding = encodings[random.bounded(3)];
            QString text;
            const int size = random.bounded(round % 2 == 0 ? 40 : 300);
            for (int i = 0; i < size; ++i)
                text += QLatin1Char(alphabet[random.bounded(alphabet.size())]);
            QByteArray data = TextEncoding::encode(text, encoding);
            // In UTF-16 this leaves half a unit at the end; in UTF-8 it only drops the last
            // character.
            if (random.bounded(10) == 0)
                data.chop(1);
            const QByteArray pattern = TextEncoding::encode(random.bounded(2) ? u"a" : u"x\"", encoding);
            const bool matchCase = random.bounded(2) == 0;
            const bool invert = round % 3 == 1;
            const QString expected = scanOutcome(
                [&] { return Reference::jsonFilterReference(data, encoding, pattern, matchCase, invert); });
            // Rounds that keep nothing count too, since their structure was still followed to the
            // end.
            if (expected != malformedJson)
                ++wellFormed;
            // Small chunks split everything; large ones reach the 64-byte masks.
            const qsizetype chunk = 1 + random.bounded(round % 2 == 0 ? 9 : 300);
            const QString actual = scanOutcome(
                [&] { return Reference::jsonStructureScan(data, encoding, pattern, matchCase, invert, chunk); });
            QCOMPARE(actual, expected);
        }
        // Most random text could fail, and two scans that both fail agree without having compared
        // any object. This makes sure that enough rounds got further.
        QVERIFY(wellFormed > 100);
    }

    // The classified, parity-driven scan against the plain unit loop on
    // generated documents: whole and split 64-unit groups, blocks of 64 KiB,
    // backslash runs across groups, backslashes outside strings, UTF-16 units
    // that only look structural, and occurrences at any byte offset (an odd
    // one in UTF-16 ends inside a unit).
    void structureScanAgreesOnGeneratedDocuments()
    {
        JsonTextGenerator generator(17);
        QRandomGenerator &random = generator.random();
        const TextFileEncoding encodings[] = {TextFileEncoding::utf8, TextFileEncoding::utf16LittleEndian,
                                              TextFileEncoding::utf16BigEndian};
        int selecting = 0;
        for (int round = 0; round < 1500; ++round) {
            const TextFileEncoding encoding = encodings[random.bounded(3)];
            // Every hundredth round, so 15 of the 1500, uses a long document.
            const bool large = round % 100 == 0;
            QString text = generator.document(large ? 12'000 : 1 + random.bounded(300));
            if (random.bounded(3) == 0)
                text = generator.damaged(text);
            const QByteArray data = TextEncoding::encode(text, encoding);
            // Damage can remove the only character of a short text, and no pattern could be cut
            // from empty data.
            if (data.isEmpty())
                continue;
            // The pattern is cut from the encoded bytes, so it occurs at least once, but in UTF-16
            // it may begin or end in the middle of a unit.
            const qsizetype patternStart = random.bounded(int(data.size()));
            const qsizetype patternSize = qMin<qsizetype>(1 + random.bounded(4), data.size() - patternStart);
            QByteArray pattern = data.sliced(patternStart, patternSize);
            // The generator writes only a small x, so this pattern is found when case is ignored
            // and not found otherwise.
            if (random.bounded(4) == 0)
                pattern = TextEncoding::encode(u"X", encoding);
            const bool matchCase = random.bounded(2) == 0;
            const bool invert = round % 3 == 1;
            const qsizetype chunk = large || random.bounded(2) == 0 ? 1 + random.bounded(200'000)
                                                                    : 1 + random.bounded(200);

            const QString expected = scanOutcome(
                [&] { return Reference::jsonFilterReference(data, encoding, pattern, matchCase, invert); });
            const QString actual = scanOutcome(
                [&] { return Reference::jsonStructureScan(data, encoding, pattern, matchCase, invert, chunk); });
            QCOMPARE(actual, expected);
            // Stricter than a count of well-formed rounds: at least one object must have been
            // kept.
            if (!expected.isEmpty() && expected != malformedJson)
                ++selecting;
        }
        QVERIFY(selecting > 300);
    }

    // The pieces the pool scans ahead against the scan fed in order, which is
    // how the filter scanned before: line feeds where a piece's own scan
    // begins, some of them inside strings (so the piece is scanned again in
    // order), pieces of a few units that split everything and large ones.
    void pieceScanAgreesWithTheScanInOrder()
    {
        JsonTextGenerator generator(29);
        QRandomGenerator &random = generator.random();
        const TextFileEncoding encodings[] = {TextFileEncoding::utf8, TextFileEncoding::utf16LittleEndian,
                                              TextFileEncoding::utf16BigEndian};
        int selecting = 0;
        for (int round = 0; round < 800; ++round) {
            const TextFileEncoding encoding = encodings[random.bounded(3)];
            QString text = generator.document(round % 50 == 0 ? 8'000 : 1 + random.bounded(300));
            // Up to five line feeds at random places, which may be inside strings or between a
            // backslash and the character it escapes.
            for (int n = random.bounded(6); n > 0 && !text.isEmpty(); --n)
                text.insert(random.bounded(int(text.size())), u'\n');
            if (random.bounded(4) == 0)
                text = generator.damaged(text);
            QByteArray data = TextEncoding::encode(text, encoding);
            if (random.bounded(20) == 0)
                data.chop(1);
            // Without any bytes there is no position to draw for the pattern.
            if (data.isEmpty())
                continue;
            const qsizetype patternStart = random.bounded(int(data.size()));
            const QByteArray pattern = data.sliced(patternStart, qMin<qsizetype>(1 + random.bounded(4),
                                                                                 data.size() - patternStart));
            const bool matchCase = random.bounded(2) == 0;
            const bool invert = round % 3 == 1;
            // Half of the rounds use pieces of at most 40 bytes, the others pieces of up to 5,000.
            const qsizetype piece = 1 + random.bounded(random.bounded(2) == 0 ? 40 : 5'000);

            // The expected side is the scan fed in order with chunks of 4096 bytes, which the two
            // tests above hold to the reference.
            const QString expected = scanOutcome(
                [&] { return Reference::jsonStructureScan(data, encoding, pattern, matchCase, invert, 4096); });
            const QString actual = scanOutcome(
                [&] { return Reference::jsonPieceScan(data, encoding, pattern, matchCase, invert, piece); });
            QCOMPARE(actual, expected);
            if (!expected.isEmpty() && expected != malformedJson)
                ++selecting;
        }
        QVERIFY(selecting > 100);
    }

    // Pieces whose own frames or steps would take too much memory are scanned
    // again in order; the outcome is the same.
    void pieceScanAgreesAtAnyDepth_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qsizetype>("pieceSize");
        QTest::addColumn<bool>("invert");
        // A line feed, the opening brackets, the string "x" and a second line feed, then the
        // closing brackets. This puts a line feed right before each of the two long runs.
        const auto nested = [](const QByteArray &opening, const QByteArray &closing, int depth) {
            return "\n" + opening.repeated(depth) + "\"x\"\n" + closing.repeated(depth);
        };
        // The document has 240,005 bytes, less than the piece size of 1,048,576, so it is a single
        // piece.
        QTest::newRow("objects past the frame limit") << nested("{\"k\":", "}", 40'000) << qsizetype(1 << 20) << false;
        // The first 70,003 bytes hold the line feed, all the opening braces and the start of the
        // string. The remaining 70,002 hold every closing brace, so they all come in the second
        // piece.
        QTest::newRow("closing objects past the step limit")
            << nested("{", "}", 70'000) << qsizetype(70'003) << false;
        // Every object lies around the occurrence, so the inverted filter keeps none of them.
        QTest::newRow("closing objects past the step limit, inverted")
            << nested("{", "}", 70'000) << qsizetype(70'003) << true;
        QTest::newRow("closing arrays, one step") << nested("[{", "]}", 70'000) << qsizetype(140'003) << false;
        // There is no object at all, so nothing is selected, but the depth must still be carried
        // over some 49 pieces.
        QTest::newRow("arrays across pieces") << nested("[", "]", 100'000) << qsizetype(4'096) << false;
        // The surplus brace comes last, after everything else has paired up, and must still give
        // the error.
        QTest::newRow("one brace too many") << nested("{", "}", 70'000) + "}" << qsizetype(70'003) << false;
    }

    void pieceScanAgreesAtAnyDepth()
    {
        QFETCH(QByteArray, data);
        QFETCH(qsizetype, pieceSize);
        QFETCH(bool, invert);
        const QString expected = scanOutcome(
            [&] { return Reference::jsonFilterReference(data, TextFileEncoding::utf8, "x", true, invert); });
        QCOMPARE(scanOutcome([&] { return Reference::jsonPieceScan(data, TextFileEncoding::utf8, "x", true, invert,
                                                                     pieceSize); }),
                 expected);
    }

    // Against the unit-by-unit definition, on runs of every length at every
    // position, with and without an escape carried in.
    void escapeMasksAgreeWithTheUnitLoop()
    {
        QRandomGenerator random(5);
        for (int round = 0; round < 20'000; ++round) {
            quint64 backslash = 0;
            // Places runs of backslashes with gaps of one to eight clear bits between them. A run
            // is cut at bit 63, so it can also reach the end of the mask.
            for (int at = random.bounded(64); at < 64; at += 1 + random.bounded(8)) {
                const int length = 1 + random.bounded(round % 2 == 0 ? 6 : 70);
                for (int i = at; i < qMin(64, at + length); ++i)
                    backslash |= quint64(1) << i;
                at += length;
            }
            // The two extremes in turn, a mask full of backslashes and one with none, since random
            // runs would seldom give them.
            if (round % 500 == 0)
                backslash = round % 1000 == 0 ? ~quint64(0) : 0;
            for (const bool carry : {false, true}) {
                quint64 expectedEscaped = 0;
                quint64 expectedEscapes = 0;
                bool escaping = carry;
                for (int i = 0; i < 64; ++i) {
                    const quint64 bit = quint64(1) << i;
                    // An escaped backslash starts no escape of its own, so a run alternates. Three
                    // backslashes from bit 0 give escapes at bits 0 and 2 and escaped units at 1
                    // and 3. With an escape carried in, bits 0 and 2 are escaped and only bit 1
                    // escapes.
                    if (escaping) {
                        expectedEscaped |= bit;
                        escaping = false;
                    } else if (backslash & bit) {
                        expectedEscapes |= bit;
                        escaping = true;
                    }
                }
                quint64 escaped = 0;
                quint64 escapes = 0;
                internal::escapeMasks(backslash, carry, escaped, escapes);
                QCOMPARE(escaped, expectedEscaped);
                // Bit 63 of this mask also says whether an escape goes on into the next group.
                QCOMPARE(escapes, expectedEscapes);
            }
        }
    }

    // Every instruction set against the unit-by-unit definition, on random
    // bytes that are often structural (backslashes outside strings included),
    // fed in pieces so the string state crosses calls and groups.
    void bracketsOutsideStringsAgreeWithTheUnitLoop()
    {
        QRandomGenerator random(11);
        // Besides the structural bytes, 0xFB and 0xDD are "{" and "]" with the top bit set, which
        // must not be taken for brackets.
        const QByteArray likely("\"\"\\\\{}[]{\xFB\xDD\x5C\x22 a");
        for (int round = 0; round < 400; ++round) {
            QByteArray bytes(random.bounded(1, 700), Qt::Uninitialized);
            for (char &byte : bytes)
                byte = random.bounded(4) ? likely[random.bounded(int(likely.size()))] : char(random.bounded(256));
            QList<qsizetype> expected;
            bool inString = false;
            bool escaped = false;
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                const char c = bytes[i];
                // The escaped byte is used up before anything else is looked at, so an escaped
                // quotation mark does not end the string. A backslash outside a string matches no
                // branch and escapes nothing.
                if (escaped)
                    escaped = false;
                else if (inString && c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = !inString;
                else if (!inString && QByteArrayView("{}[]").contains(c))
                    expected.append(i);
            }

            // Covers the levels that the machine running the test supports.
            for (const internal::ScanLevel level : internal::supportedScanLevels()) {
                // Starts afresh for each level and is then passed from piece to piece, which is
                // how a string or an escape crosses a border.
                internal::JsonStringState state;
                QList<qsizetype> found;
                // Pieces of whole groups, so group i of a piece is 64 i bytes in.
                for (qsizetype at = 0; at < bytes.size();) {
                    const qsizetype piece = qMin<qsizetype>(64 * random.bounded(1, 5), bytes.size() - at);
                    // One mask for each group of 64 bytes, rounded up: a last piece of 65 bytes
                    // needs two.
                    std::vector<quint64> brackets(static_cast<size_t>((piece + 63) / 64));
                    internal::findBracketsOutsideStrings(bytes.constData() + at, piece, state, brackets.data(), level);
                    for (size_t g = 0; g < brackets.size(); ++g) {
                        for (int i = 0; i < 64; ++i) {
                            // Bit i of mask g stands for byte at + 64 g + i. A bit set beyond the
                            // end of a short last group would add a position that is not expected
                            // and fail the comparison.
                            if (brackets[g] & (quint64(1) << i))
                                found.append(at + qsizetype(g) * 64 + i);
                        }
                    }
                    at += piece;
                }
                QCOMPARE(found, expected);
                // The bytes may end inside a string or right after a backslash, so the state left
                // over is compared as well as the positions.
                QCOMPARE(state.inString, inString);
                QCOMPARE(state.escape, escaped);
            }
        }
    }

    // The worker reads 1 MiB pieces whatever the chunk size: objects that
    // start in an earlier piece are read back from the file, the others taken
    // from memory; either way the bytes are the source's.
    void workerAgreesWithTheReferenceAcrossReadPieces()
    {
        JsonTextGenerator generator(23);
        QByteArray source = "[";
        while (source.size() < 3 * 1024 * 1024) {
            const QString object = generator.document(1 + generator.random().bounded(40));
            // One document can consist of several values side by side, and the wrapping makes each
            // of them part of an object with balanced brackets.
            source += TextEncoding::encode(QStringLiteral("{\"k\": ") + object + u'}', TextFileEncoding::utf8) + ",\n";
        }
        // The loop ends with a comma, so an empty object follows before the array is closed.
        source += "{}]";
        // Inverted, a rarer query keeps much of the source.
        for (const auto &[query, invert] :
             {std::pair{QStringLiteral("ab"), false}, std::pair{QStringLiteral("ab\\\""), true}}) {
            QList<QByteArray> objects;
            for (const Reference::Match &match :
                 Reference::jsonFilterReference(source, TextFileEncoding::utf8, query.toUtf8(), true, invert))
                objects.append(match.bytes);
            const QByteArray expected = array(objects);
            // Makes sure that the result itself is larger than one read piece, so the objects
            // cannot all come from the same one.
            QVERIFY(expected.size() > 1024 * 1024);
            for (const qint64 chunkSize : {100'000LL, 16LL * 1024 * 1024}) {
                const MatchOptions options{.matchCase = true, .invert = invert};
                const auto outcome = run(source, query, options, chunkSize);
                QVERIFY2(outcome.value && *outcome.value, qPrintable(outcome.error));
                QCOMPARE(readAll((*outcome.value)->outputPath()), expected);
                QFile::remove((*outcome.value)->outputPath());
            }
        }
    }

    // The scan ends at the first empty read; the structure checks decide.
    void sourceShorterThanAtOpenEndsTheScan()
    {
        const QString path =
            writeFile(m_dir, QStringLiteral("shrinking.json"), "[{\"a\": \"x\"}, {\"b\": \"x\"}]");
        // Opened while the file has 24 bytes. The same opened value is used below after the file
        // has shrunk to 12 and then 11 bytes.
        const auto opened = await(FileWindowService().open(path));
        QVERIFY(opened.value);
        for (const qint64 chunkSize : {3LL, 16LL * 1024 * 1024}) {
            writeFile(m_dir, QStringLiteral("shrinking.json"), "[{\"a\": \"x\"}]");
            JsonNodeFilterService service(JsonFilterSettings{chunkSize});
            const auto whole = await(service.filter(*opened.value, QStringLiteral("x"), true));
            QVERIFY2(whole.value && *whole.value, qPrintable(whole.error));
            QCOMPARE(readAll((*whole.value)->outputPath()), array({"{\"a\": \"x\"}"}));
            QFile::remove((*whole.value)->outputPath());

            // Without its last bracket the shorter text is no complete array, so the early end is
            // reported as an error instead of giving a partial result.
            writeFile(m_dir, QStringLiteral("shrinking.json"), "[{\"a\": \"x\"}");
            const auto cut = await(service.filter(*opened.value, QStringLiteral("x"), true));
            QVERIFY(!cut.value);
            QCOMPARE(cut.error, QStringLiteral("Malformed or incomplete JSON structure"));
        }
    }

    void cancelDeletesTheResultFileAndAnEmptyQueryIsNoRun()
    {
        // An array around 4 GiB of zero bytes, a sparse file: the scan takes
        // far longer than the cancel, and the disk holds only its ends.
        const QString path = writeFile(m_dir, QStringLiteral("big.json"), "[{\"k\": \"x\"}");
        {
            // The block closes the file, which writes out the last bracket before the file is
            // opened for filtering.
            QFile file(path);
            // The shift is made in 64 bits, as 4 << 30 does not fit an int.
            QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(qint64(4) << 30));
            QVERIFY(file.seek(file.size()) && file.write("]") == 1);
        }
        const auto opened = await(FileWindowService().open(path));
        QVERIFY(opened.value);
        JsonNodeFilterService service(JsonFilterSettings{4096});
        // Not awaited here, so that the run is still going while the empty query and the cancel
        // are tried.
        auto running = service.filter(*opened.value, QStringLiteral("x"), true);
        // The result and its object index.
        QTRY_COMPARE(temporaryFiles(m_temp).size(), 2);
        // An empty query is no run: it creates no file and stops nothing.
        const auto empty = await(service.filter(*opened.value, QString(), true));
        // The outer value is there and the inner one is not: neither an error nor a result.
        QVERIFY2(empty.value && !*empty.value, qPrintable(empty.error));
        QCOMPARE(temporaryFiles(m_temp).size(), 2);
        // Shows that the run was still going, so the cancel below really interrupts it.
        QVERIFY(!running.isReady());
        service.cancel();
        const auto outcome = await(std::move(running));
        // A cancelled run gives the same outcome as an empty query, so a caller cannot tell the
        // two apart by the value.
        QVERIFY(outcome.value && !*outcome.value);
        QTRY_VERIFY(temporaryFiles(m_temp).isEmpty());
    }
};

// Runs without a GUI but with a QCoreApplication, whose event loop the waiting checks need.
QTEST_GUILESS_MAIN(TestJsonNodeFilterService)
#include "tst_json_node_filter_service.moc"
