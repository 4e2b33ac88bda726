// The same text in UTF-8, in UTF-16 LE and BE (made by iconv) and with CR LF
// line ends gives the same lines, matches and objects to the literal search,
// line filter, filter-out and JSON filter: in UTF-16 only ASCII code units
// fold, a match starts on a unit and a line feed is a whole unit. Without
// Match case, filter and filter-out fold alike (the ASCII letters only, as
// grep does under LC_ALL=C), so one is the exact complement of the other.

#include "file_filter_service.h"
#include "json_node_filter_service.h"
#include "search_service.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <set>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Real-ish lines of several scripts, with the characters whose UTF-16 bytes
// look like ASCII letters or like other characters' bytes: Ł is 41 01 and š
// is 61 01 in LE; ── is 25 00 25 00 in BE around a "%" (00 25); ⵍⵎ is 4D 2D
// 4E 2D in LE around 中 (2D 4E); 一ਕ is 4E 00 0A 15 in BE around a line feed
// (00 0A).
const QStringList textLines{
    QStringLiteral("2024-05-01 12:00:01 INFO  server started on port 8080"),
    QStringLiteral("2024-05-01 12:00:02 ERROR connection refused: Łódź gateway"),
    QStringLiteral("Łódź, Szczecin, Gdańsk — miasta"),
    QStringLiteral("šťastný nový rok, ŠKODA"),
    QStringLiteral("łąka i Ţara Românească"),
    QStringLiteral("┌──────┐ progress 100% done"),
    QStringLiteral("│ 50%  │"),
    QStringLiteral("└──────┘"),
    QStringLiteral("ⵍⵎ ⵜⴰⵎⴰⵣⵉⵖⵜ tifinagh"),
    QStringLiteral("中文 日本語 한국어"),
    QStringLiteral("一ਕ"),
    QStringLiteral("foo"),
    QStringLiteral("FOO bar Foo"),
    QStringLiteral("École primaire"),
    QStringLiteral("street and Straße"),
    QStringLiteral("ſtraße with a long s"),
    QStringLiteral("Kelvin: 273 \u212A is K"),
    QStringLiteral("kilo and KILO"),
    QStringLiteral("error: Éric wrote é and É"),
    QStringLiteral("Ωμέγα ΩΜΈΓΑ"),
    QStringLiteral(""),
    QStringLiteral("emoji 😀 and ⚠ warning"),
    QStringLiteral("tab\tseparated\tvalues"),
    QStringLiteral("the end, without a line feed"),
};

const QStringList queries{
    QStringLiteral("š"), QStringLiteral("Ł"), QStringLiteral("ł"), QStringLiteral("Ţ"), QStringLiteral("%"),
    QStringLiteral("─"), QStringLiteral("──"), QStringLiteral("中"), QStringLiteral("ⵍⵎ"), QStringLiteral("ⵎ"),
    QStringLiteral("一ਕ"), QStringLiteral("ਕ"), QStringLiteral("foo"), QStringLiteral("FOO"), QStringLiteral("é"),
    QStringLiteral("É"), QStringLiteral("ſ"), QStringLiteral("s"), QStringLiteral("S"), QStringLiteral("\u212A"),
    QStringLiteral("k"), QStringLiteral("K"), QStringLiteral("error"), QStringLiteral("ERROR"),
    QStringLiteral("ŁÓDŹ"), QStringLiteral("łódź"), QStringLiteral("Łódź"), QStringLiteral("ß"),
    QStringLiteral("ss"), QStringLiteral("a"), QStringLiteral("0"), QStringLiteral(":"), QStringLiteral("😀"),
    QStringLiteral("\t"), QStringLiteral("Ωμέγα"), QStringLiteral("ώ"),
};

QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted())
        qFatal("cannot run %s", qPrintable(program));
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    // grep exits with 1 when no line is selected.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() > 1)
        qFatal("%s failed", qPrintable(program));
    return process.readAllStandardOutput();
}

struct Copy
{
    QString name;
    TextFileEncoding encoding;
    bool crlf;
};

const QList<Copy> copies{
    {QStringLiteral("UTF-8"), TextFileEncoding::utf8, false},
    {QStringLiteral("UTF-8 CRLF"), TextFileEncoding::utf8, true},
    {QStringLiteral("UTF-16 LE"), TextFileEncoding::utf16LittleEndian, false},
    {QStringLiteral("UTF-16 BE"), TextFileEncoding::utf16BigEndian, false},
    {QStringLiteral("UTF-16 LE CRLF"), TextFileEncoding::utf16LittleEndian, true},
    {QStringLiteral("UTF-16 BE CRLF"), TextFileEncoding::utf16BigEndian, true},
};

// The UTF-8 text in the copy's encoding, by iconv, behind its byte-order mark.
QByteArray encodedCopy(QByteArray utf8, const Copy &copy)
{
    if (copy.crlf)
        utf8.replace("\n", "\r\n");
    switch (copy.encoding) {
    case TextFileEncoding::utf16LittleEndian:
        return "\xFF\xFE" + runTool(QStringLiteral("iconv"), {"-f", "UTF-8", "-t", "UTF-16LE"}, utf8);
    case TextFileEncoding::utf16BigEndian:
        return "\xFE\xFF" + runTool(QStringLiteral("iconv"), {"-f", "UTF-8", "-t", "UTF-16BE"}, utf8);
    default:
        return utf8;
    }
}

QString caseName(bool matchCase)
{
    return matchCase ? QStringLiteral("match case") : QStringLiteral("any case");
}

// A match as the text sees it: the line, and the character it starts at.
struct TextPosition
{
    qint64 line = 0;
    qsizetype column = 0;

    bool operator==(const TextPosition &) const = default;
};

} // namespace

namespace QTest {
template<>
char *toString(const TextPosition &position)
{
    return qstrdup(QByteArray::number(position.line) + ':' + QByteArray::number(position.column));
}
} // namespace QTest

class TestEncodedCopies : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir{QDir::currentPath() + QStringLiteral("/tst_encoded_copies_XXXXXX")};
    QTemporaryDir m_temp{QDir::currentPath() + QStringLiteral("/tst_encoded_copies_tmp_XXXXXX")};
    QByteArray m_text;
    QByteArray m_json;
    QList<OpenedFilePtr> m_texts;
    QList<OpenedFilePtr> m_jsons;

    // Source line numbers of the kept lines, read from the result's labels.
    QList<qint64> filteredLines(const OpenedFilePtr &file, const QString &query, MatchOptions options)
    {
        // Small chunks put line feeds and the pending line across chunk borders.
        FileFilterService service(FileFilterSettings{8, 16, 0us});
        const auto outcome = await(service.filter(file, query, options));
        if (!outcome.value || !*outcome.value)
            qFatal("no filter result: %s", qPrintable(outcome.error));
        const QByteArray bytes = readAll((*outcome.value)->outputPath());
        QList<qint64> lines;
        static const QRegularExpression label(QStringLiteral("^\\[source line (\\d+)\\] "),
                                              QRegularExpression::MultilineOption);
        const QString text = TextEncoding::decode(QByteArrayView(bytes).sliced(TextEncoding::bom(file->encoding).size()),
                                                  file->encoding)
                                 .text;
        for (auto it = label.globalMatch(text); it.hasNext();)
            lines.append(it.next().captured(1).toLongLong());
        return lines;
    }

    // The objects the JSON filter keeps, as text.
    QString filteredObjects(const OpenedFilePtr &file, const QString &query, MatchOptions options)
    {
        JsonNodeFilterService service(JsonFilterSettings{.chunkSize = 9});
        const auto outcome = await(service.filter(file, query, options));
        if (!outcome.value || !*outcome.value)
            qFatal("no JSON filter result: %s", qPrintable(outcome.error));
        const QByteArray bytes = readAll((*outcome.value)->outputPath());
        return TextEncoding::decode(QByteArrayView(bytes).sliced(TextEncoding::bom(file->encoding).size()),
                                    file->encoding)
            .text.remove(u'\r');
    }

    TextPosition positionOf(const OpenedFilePtr &file, const QByteArray &bytes, qint64 offset) const
    {
        const QString before =
            TextEncoding::decode(QByteArrayView(bytes).sliced(file->bomLength, offset - file->bomLength),
                                 file->encoding)
                .text;
        const qsizetype lineStart = before.lastIndexOf(u'\n') + 1;
        return {before.count(u'\n') + 1, before.size() - lineStart};
    }

    // Every match, one search after another: forward from each match's next
    // byte, backward from each match.
    QList<TextPosition> searchAll(const OpenedFilePtr &file, const QString &query, bool matchCase, bool forward)
    {
        const QByteArray bytes = readAll(file->path);
        // A small odd chunk puts code units across chunk borders.
        SearchService service(63);
        QList<TextPosition> found;
        qint64 from = forward ? 0 : file->length;
        for (;;) {
            const auto outcome = await(service.search(file, query, from, forward, matchCase));
            if (!outcome.value)
                qFatal("search failed: %s", qPrintable(outcome.error));
            if (!*outcome.value)
                return found;
            const qint64 offset = (*outcome.value)->offset;
            found.append(positionOf(file, bytes, offset));
            from = forward ? offset + 1 : offset;
        }
    }

    QList<qint64> grepLines(const QString &query, bool matchCase, bool invert) const
    {
        QStringList arguments{QStringLiteral("-n"), QStringLiteral("-F")};
        if (!matchCase)
            arguments << QStringLiteral("-i");
        if (invert)
            arguments << QStringLiteral("-v");
        arguments << QStringLiteral("-e") << query << m_texts.first()->path;
        QList<qint64> lines;
        for (const QByteArray &line : runTool(QStringLiteral("grep"), arguments).split('\n')) {
            if (!line.isEmpty())
                lines.append(line.left(line.indexOf(':')).toLongLong());
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        m_text = textLines.join(u'\n').toUtf8();
        QStringList objects;
        for (qsizetype i = 0; i < textLines.size(); ++i) {
            QString line = textLines[i];
            line.replace(u'\t', QStringLiteral("\\t"));
            // Every third object holds the line in an object of its own.
            objects << (i % 3 == 0 ? QStringLiteral("{\"n\": %1, \"inner\": {\"text\": \"%2\"}}")
                                   : QStringLiteral("{\"n\": %1, \"text\": \"%2\"}"))
                           .arg(i + 1)
                           .arg(line);
        }
        m_json = ("[\n" + objects.join(QStringLiteral(",\n")) + "\n]\n").toUtf8();
        for (const Copy &copy : copies) {
            const QString name = QString(copy.name).replace(u' ', u'_');
            const OpenedFilePtr text =
                openFile(writeFile(m_dir, name + QStringLiteral(".txt"), encodedCopy(m_text, copy)));
            QCOMPARE(text->encoding, copy.encoding);
            m_texts.append(text);
            const OpenedFilePtr json =
                openFile(writeFile(m_dir, name + QStringLiteral(".json"), encodedCopy(m_json, copy)));
            QCOMPARE(json->encoding, copy.encoding);
            m_jsons.append(json);
        }
    }

    void everyCopyGivesTheSameAnswers_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matchCase");
        for (const QString &query : queries) {
            for (const bool matchCase : {false, true}) {
                const QString name = query + u' ' + caseName(matchCase);
                QTest::newRow(qPrintable(name)) << query << matchCase;
            }
        }
    }

    void everyCopyGivesTheSameAnswers()
    {
        QFETCH(QString, query);
        QFETCH(bool, matchCase);
        const MatchOptions kept{.matchCase = matchCase};
        const MatchOptions dropped{.matchCase = matchCase, .invert = true};

        // The UTF-8 copy: the filter is grep's under LC_ALL=C, and filter-out
        // its exact complement.
        const QList<qint64> filter = filteredLines(m_texts.first(), query, kept);
        const QList<qint64> filterOut = filteredLines(m_texts.first(), query, dropped);
        QCOMPARE(filter, grepLines(query, matchCase, false));
        QCOMPARE(filterOut, grepLines(query, matchCase, true));
        std::set<qint64> all(filter.begin(), filter.end());
        all.insert(filterOut.begin(), filterOut.end());
        QCOMPARE(qsizetype(all.size()), filter.size() + filterOut.size());
        QCOMPARE(qsizetype(all.size()), textLines.size());

        const QList<TextPosition> forward = searchAll(m_texts.first(), query, matchCase, true);
        QList<TextPosition> backward = searchAll(m_texts.first(), query, matchCase, false);
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(backward, forward);
        const QString objects = filteredObjects(m_jsons.first(), query, kept);
        const QString otherObjects = filteredObjects(m_jsons.first(), query, dropped);

        for (qsizetype i = 1; i < copies.size(); ++i) {
            const QByteArray copy = copies[i].name.toUtf8();
            QVERIFY2(filteredLines(m_texts[i], query, kept) == filter, copy);
            QVERIFY2(filteredLines(m_texts[i], query, dropped) == filterOut, copy);
            QVERIFY2(searchAll(m_texts[i], query, matchCase, true) == forward, copy);
            QVERIFY2(searchAll(m_texts[i], query, matchCase, false) == QList(backward.rbegin(), backward.rend()),
                     copy);
            QVERIFY2(filteredObjects(m_jsons[i], query, kept) == objects, copy);
            QVERIFY2(filteredObjects(m_jsons[i], query, dropped) == otherObjects, copy);
        }
    }
};

QTEST_GUILESS_MAIN(TestEncodedCopies)
#include "tst_encoded_copies.moc"
