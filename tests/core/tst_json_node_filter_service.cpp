#include "file_window_service.h"
#include "json_node_filter_service.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

using namespace TestSupport;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray array(const QList<QByteArray> &objects)
{
    QByteArray bytes = "[\n";
    for (qsizetype i = 0; i < objects.size(); ++i)
        bytes += (i > 0 ? ",\n" : "") + objects[i];
    return bytes + "\n]";
}

} // namespace

class TestJsonNodeFilterService : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir{QDir::currentPath() + QStringLiteral("/tst_json_filter_XXXXXX")};
    QTemporaryDir m_temp{QDir::currentPath() + QStringLiteral("/tst_json_filter_tmp_XXXXXX")};

    QStringList temporaryFiles() const { return QDir(m_temp.path()).entryList({QStringLiteral("moorglass_*")}); }

    Outcome<std::optional<FileFilterResult>> run(const QByteArray &source, const QString &query, bool matchCase,
                                                 qint64 chunkSize)
    {
        const QString path = writeFile(m_dir, QStringLiteral("source.json"), source);
        const auto opened = await(FileWindowService().open(path));
        if (!opened.value)
            qFatal("cannot open fixture");
        JsonNodeFilterService service(JsonFilterSettings{chunkSize});
        return await(service.filter(*opened.value, query, matchCase));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

    void cleanup() { QVERIFY2(temporaryFiles().isEmpty(), qPrintable(temporaryFiles().join(u' '))); }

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
        QTest::newRow("nested match selects only the inner object")
            << QByteArray("{\"o\": {\"i\": \"x\"}, \"p\": 1}") << "x" << true << array({"{\"i\": \"x\"}"}) << 1LL;
        QTest::newRow("match in both: inner first, then outer")
            << QByteArray("{\"x\": {\"i\": \"x\"}}") << "x" << true
            << array({"{\"i\": \"x\"}", "{\"x\": {\"i\": \"x\"}}"}) << 2LL;
        QTest::newRow("after an inner object closes, the outer is innermost again")
            << QByteArray("{\"o\": {\"i\": 1}, \"p\": \"x\"}") << "x" << true
            << array({"{\"o\": {\"i\": 1}, \"p\": \"x\"}"}) << 1LL;
        QTest::newRow("braces inside a string")
            << QByteArray("[{\"a\": \"}{x\"}, {\"b\": 1}]") << "x" << true << array({"{\"a\": \"}{x\"}"}) << 1LL;
        QTest::newRow("escaped quotation mark inside a string")
            << QByteArray("[{\"a\": \"\\\"}x\"}, {\"b\": \"y\"}]") << "x" << true << array({"{\"a\": \"\\\"}x\"}"}) << 1LL;
        QTest::newRow("escaped backslash ends before the quotation mark")
            << QByteArray("[{\"a\": \"\\\\\"}, {\"b\": \"x\"}]") << "x" << true << array({"{\"b\": \"x\"}"}) << 1LL;
        QTest::newRow("occurrence ending on a closing brace")
            << QByteArray("[{\"a\": 1}, {\"b\": 2}]") << "1}" << true << array({"{\"a\": 1}"}) << 1LL;
        QTest::newRow("occurrence ending on an opening brace selects the new object")
            << QByteArray("{\"a\": {\"b\": 2}}") << ": {" << true << array({"{\"b\": 2}"}) << 1LL;
        QTest::newRow("occurrence spanning keys and punctuation")
            << QByteArray("[{\"k\": \"v\"}]") << "k\": \"v" << true << array({"{\"k\": \"v\"}"}) << 1LL;
        QTest::newRow("no open object selects nothing")
            << QByteArray("[\"x\", [1, 2]]") << "x" << true << array({}) << 0LL;
        QTest::newRow("no occurrence") << QByteArray("{\"a\": 1}") << "zzz" << true << array({}) << 0LL;
        QTest::newRow("empty file") << QByteArray() << "x" << true << array({}) << 0LL;
        QTest::newRow("ignoring case") << QByteArray("[{\"a\": \"WORD\"}, {\"b\": \"w\"}]") << "word" << false
                                       << array({"{\"a\": \"WORD\"}"}) << 1LL;
        QTest::newRow("matching case") << QByteArray("[{\"a\": \"WORD\"}, {\"b\": \"w\"}]") << "word" << true
                                       << array({}) << 0LL;
        QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF[{\"a\": \"x\"}]") << "x" << true
                                    << array({"{\"a\": \"x\"}"}) << 1LL;

        const auto le = [](QStringView text) { return encode(text, TextFileEncoding::utf16LittleEndian); };
        QTest::newRow("UTF-16 LE")
            << QByteArray("\xFF\xFE") + le(u"[{\"a\": \"xΩ\"}, {\"b\": \"y\"}]") << "xΩ" << true
            << QByteArray("\xFF\xFE") + le(u"[\n") + le(u"{\"a\": \"xΩ\"}") + le(u"\n]") << 1LL;
        // U+7B22 has the low byte of "{" but is not a brace.
        QTest::newRow("UTF-16 LE units are whole values")
            << QByteArray("\xFF\xFE") + le(u"[{\"a\": \"\u7B22x\"}]") << "x" << true
            << QByteArray("\xFF\xFE") + le(u"[\n") + le(u"{\"a\": \"\u7B22x\"}") + le(u"\n]") << 1LL;
        const auto be = [](QStringView text) { return encode(text, TextFileEncoding::utf16BigEndian); };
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
            QVERIFY2(outcome.value && *outcome.value, qPrintable(outcome.error));
            const FileFilterResult &result = **outcome.value;
            QCOMPARE(result.kind, FilterResultKind::jsonObjects);
            QVERIFY(QFileInfo(result.outputPath).fileName().startsWith(QLatin1String("moorglass_json_")));
            QVERIFY(result.outputPath.endsWith(QLatin1String(".json")));
            QCOMPARE(readAll(result.outputPath), expected);
            QCOMPARE(result.matchCount, count);
            QFile::remove(result.outputPath);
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
        QTest::newRow("] closing an object") << QByteArray("[{\"a\": \"x\"]]") << "x" << malformed;
        QTest::newRow("} closing an array") << QByteArray("[1}") << "x" << malformed;
        QTest::newRow("string still open") << QByteArray("{\"a\": \"x}") << "x" << malformed;
        QTest::newRow("UTF-16 odd byte count") << QByteArray("\xFF\xFE{\0}\0x", 7) << "x" << malformed;
        QTest::newRow("empty query") << QByteArray("{}") << "" << QStringLiteral("The JSON filter text is empty");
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
            QVERIFY(temporaryFiles().isEmpty());
        }
    }

    // The structural scan must agree with the plain unit-at-a-time loop.
    void structureScanAgreesWithTheUnitLoop()
    {
        QRandomGenerator random(9);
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
            QByteArray data = encode(text, encoding);
            if (random.bounded(10) == 0)
                data.chop(1);
            const QByteArray pattern = encode(random.bounded(2) ? u"a" : u"x\"", encoding);
            const bool matchCase = random.bounded(2) == 0;
            QString expected;
            QString actual;
            try {
                const QByteArray result = internal::jsonFilterReference(data, encoding, pattern, matchCase);
                expected = QString::fromLatin1(result.toHex());
                ++wellFormed;
            } catch (const FormatError &error) {
                expected = error.text();
            }
            try {
                // Small chunks split everything; large ones reach the 64-byte masks.
                const qsizetype chunk = 1 + random.bounded(round % 2 == 0 ? 9 : 300);
                actual = QString::fromLatin1(
                    internal::jsonFilterInMemory(data, encoding, pattern, matchCase, chunk).toHex());
            } catch (const FormatError &error) {
                actual = error.text();
            }
            QCOMPARE(actual, expected);
        }
        QVERIFY(wellFormed > 100);
    }

    void cancelDeletesTheResultFile()
    {
        QByteArray big = "[";
        for (int i = 0; i < 200'000; ++i)
            big += "{\"k\": \"x\", \"n\": [1, 2, 3]},";
        big += "{}]";
        const QString path = writeFile(m_dir, QStringLiteral("big.json"), big);
        const auto opened = await(FileWindowService().open(path));
        QVERIFY(opened.value);
        JsonNodeFilterService service(JsonFilterSettings{4096});
        auto running = service.filter(*opened.value, QStringLiteral("x"), true);
        QTRY_COMPARE(temporaryFiles().size(), 1);
        service.cancel();
        const auto outcome = await(std::move(running));
        QVERIFY(outcome.value && !*outcome.value);
        QTRY_VERIFY(temporaryFiles().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJsonNodeFilterService)
#include "tst_json_node_filter_service.moc"
