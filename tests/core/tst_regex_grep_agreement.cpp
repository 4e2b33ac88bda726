/*
 * Runs a set of regular expressions through FileFilterService and through external grep tools over
 * the same text, and compares the numbers of the lines they keep. The expected numbers come from
 * the tools' "N:text" output, the actual ones from the source line labels the filter writes into
 * its result, so both sides reduce to a list of integers. initTestCase has to write the generated
 * log first, since the later tests read it through m_logPath. A second test compares the filter
 * with itself over copies of that log in other encodings and line ends. The last one takes
 * patterns and subjects from PCRE2's test data and runs where an environment variable names their
 * folder.
 */
#include "errors.h"
#include "file_filter_service.h"
#include "regex_matcher.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace TestSupport;

// Needed for the enum to be a column type: QTest keeps each cell by its meta type, and addColumn
// and QFETCH look it up.
Q_DECLARE_METATYPE(TextFileEncoding)

namespace {

// A generated log of 6,200 lines with non-ASCII letters, the letters Unicode
// folds into ASCII ones, tabs and punctuation, and one line of 100,000 a and b.
QString generatedLog()
{
    // Without case, U+212A folds to k and U+017F to s, so the patterns kelvin and status find
    // these two words when case is ignored and not otherwise. U+0663 and U+0664 are digits and
    // U+00A0 is a space once \d and \s follow Unicode properties.
    const QStringList words = {u"ERROR"_qs, u"error"_qs, u"db"_qs, u"timeout"_qs, u"id=123456789"_qs,
                               u"555-1234"_qs, u"connection reset"_qs, u"Connection REFUSED"_qs, u"caté"_qs,
                               u"état"_qs, u"cat_"_qs, u"x"_qs, u"\u00e9cat"_qs, u"\u4e00"_qs, u"\u212Aelvin"_qs,
                               u"\u017Ftatus"_qs, u"a!b"_qs, u"Q"_qs, u"user42"_qs, u"GET /index.html"_qs,
                               u"[warn]"_qs, u"a\tb"_qs, u"foo.bar"_qs, u"\u0663\u0664"_qs, u"\u00a0nbsp"_qs};
    // The fixed seed gives the same text on each call. The encoding test relies on this: it builds
    // the text anew and expects the line numbers of the log written by initTestCase.
    QRandomGenerator random(5);
    QString text;
    for (int i = 0; i < 6200; ++i) {
        if (i == 3000) {
            for (int c = 0; c < 100'000; ++c)
                text += random.bounded(2) ? u'a' : u'b';
            text += u'\n';
        }
        // For i = 30 this gives "2024-01-03 00030": 30 % 28 + 1 is 3, padded to two digits. A line
        // that draws no words ends there, which is what the pattern ^\S+ \d{5}$ finds.
        text += u"2024-01-%1 %2"_qs.arg(i % 28 + 1, 2, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
        const int count = random.bounded(12);
        for (int w = 0; w < count; ++w)
            text += u' ' + words[random.bounded(int(words.size()))];
        text += u'\n';
    }
    return text;
}

// The issue's patterns that once failed on limits shared by a chunk's lines,
// then patterns users type, each with and without case.
const QStringList grepPatterns = {
    u"(.+)+!"_qs, u"(\\w+\\s?)*X"_qs, u"(a|b)*c"_qs, u"(\\w+\\s?)+Q$"_qs, u"ERROR.*timeout"_qs,
    u"id=[0-9]{9}"_qs, u"connection (reset|refused)"_qs, u"[0-9]{3}-[0-9]{4}"_qs, u"^2024-01-0[1-3]"_qs,
    u"db$"_qs, u"\\bcat\\b"_qs, u"\\Bcat"_qs, u"\\w+é"_qs, u"\\d{2}"_qs, u"\\s\\S+\\s"_qs, u"[^a-z ]{4}"_qs,
    u"\\W{2}"_qs, u"\\D\\d"_qs, u"kelvin"_qs, u"status"_qs, u"\\x{4e00}"_qs, u"\\p{L}{5,}"_qs, u"[[:alpha:]]+_"_qs,
    u"a.b"_qs, u"^$"_qs, u"x*"_qs, u"(?<=\\s)db"_qs, u"ERROR(?! cat)"_qs, u"(\\w)\\1"_qs, u"t(?=i)"_qs,
    u"(?i)Error"_qs, u"\\[warn\\]"_qs, u"\\t"_qs, u"GET /\\w+\\.html"_qs, u"a{3,5}b"_qs, u"(ab|ba)+c"_qs,
    u"\\d+$"_qs, u"^\\S+ \\d{5}$"_qs, u"é|ß"_qs, u"\\s{2}"_qs, u"[\\w.]+@"_qs, u"foo\\.bar"_qs, u"user\\d\\d"_qs,
    u"(?s)db.ERROR"_qs, u"caté\\b"_qs, u"\\bétat"_qs, u"[[:digit:]]{3}"_qs, u"\\h"_qs, u"\\p{Lu}+"_qs,
    u"timeout{2|ERROR"_qs};

// Line numbers of the lines a tool printed as "N:text".
QList<qint64> printedLineNumbers(const QByteArray &output)
{
    // Splitting leaves an empty piece after the last line feed, which is skipped. A matched empty
    // line still prints as "12:", so it is counted. The number ends at the first colon, so colons
    // in the text do no harm.
    QList<qint64> numbers;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.isEmpty())
            numbers.append(line.left(line.indexOf(':')).toLongLong());
    }
    return numbers;
}

QList<qint64> labelledLineNumbers(const QByteArray &result, TextFileEncoding encoding)
{
    static const QRegularExpression label(QStringLiteral(R"(^\[source line (\d+)\] )"),
                                          QRegularExpression::MultilineOption);
    // The byte order mark is cut off before decoding, as in front of the first label it would keep
    // ^ from matching there. The result must be at least as long as the mark.
    const QString text = TextEncoding::decode(result.sliced(TextEncoding::bom(encoding).size()), encoding).text;
    QList<qint64> numbers;
    for (auto it = label.globalMatch(text); it.hasNext();)
        numbers.append(it.next().captured(1).toLongLong());
    return numbers;
}

} // namespace

// The line filter and filter-out against pcre2grep (UTF mode with Unicode
// properties), which reads each line on its own; where it gives up on its
// limits, against ripgrep, whose engine is linear.
class TestRegexGrepAgreement : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_logPath;
    int m_files = 0;

    // Filters the file and returns the kept line numbers. A failure gives an empty list, just as a
    // run that keeps no line does; status tells them apart, holding the error text after a failure
    // and the number of skipped lines after a success.
    QList<qint64> filteredLines(const QString &path, const QString &pattern, bool matchCase, bool invert,
                                TextFileEncoding encoding, QString *status = nullptr)
    {
        const OpenedFilePtr file = openFile(path);
        // Chunks of 65,536 bytes are shorter than the log's line of 100,000 characters, so that
        // line has to be put together from more than one chunk.
        FileFilterService service(FileFilterSettings{65'536, 1 << 20, {}});
        const MatchOptions options{.matchCase = matchCase, .regularExpression = true, .invert = invert};
        const auto result = await(service.filter(file, pattern, options));
        if (!result.value || !*result.value) {
            if (status)
                *status = result.error;
            return {};
        }
        if (status)
            *status = QString::number((*result.value)->skippedLineCount);
        return labelledLineNumbers(readAll((*result.value)->outputPath()), encoding);
    }

    // pcre2grep's lines, or ripgrep's where pcre2grep gave up on a line.
    static std::optional<QList<qint64>> grepLines(const QString &path, const QString &pattern, bool matchCase,
                                                  bool invert)
    {
        QStringList common = {QStringLiteral("-n")};
        if (!matchCase)
            common << QStringLiteral("-i");
        if (invert)
            common << QStringLiteral("-v");
        // (*UCP) has to stand at the very start of the pattern to be read as an option; it makes
        // \w, \d, \s and \b follow Unicode properties. With -e a pattern that begins with a hyphen
        // is still taken as a pattern.
        QProcess pcre2grep;
        pcre2grep.start(QStringLiteral("pcre2grep"), common + QStringList{QStringLiteral("-u"), QStringLiteral("-e"),
                                                                         u"(*UCP)"_qs + pattern, path});
        // False covers both a run past 60 seconds and a tool that did not start; without an answer
        // the caller has nothing to compare with.
        if (!pcre2grep.waitForFinished(60'000))
            return std::nullopt;
        // Exit code 0 means lines were printed and 1 that none matched, so an empty list is a real
        // answer here. From 2 on the tool met an error, and ripgrep is asked instead.
        if (pcre2grep.exitCode() < 2)
            return printedLineNumbers(pcre2grep.readAllStandardOutput());
        // --no-config keeps a user's own ripgrep settings out of the output. The engine has no
        // lookaround or backreferences; such a pattern ends with exit code 2 and so gives no
        // answer.
        QProcess rg;
        rg.start(QStringLiteral("rg"), common + QStringList{QStringLiteral("--no-config"), QStringLiteral("-e"),
                                                             pattern, path});
        if (!rg.waitForFinished(60'000) || rg.exitCode() >= 2)
            return std::nullopt;
        return printedLineNumbers(rg.readAllStandardOutput());
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the test functions as well, so none of them runs without
        // the log or the tools.
        if (QStandardPaths::findExecutable(QStringLiteral("pcre2grep")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("rg")).isEmpty())
            QSKIP("pcre2grep (pcre2-utils) and rg (ripgrep) are needed");
        m_logPath = writeFile(m_dir, QStringLiteral("generated.log"), generatedLog().toUtf8());
    }

    void filterAgreesWithGrep_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("invert");
        // Three rows a pattern: with case, without case, and inverted with case.
        for (const QString &pattern : grepPatterns) {
            for (const bool matchCase : {true, false}) {
                QTest::addRow("%s%s", qPrintable(pattern), matchCase ? "" : " any case") << pattern << matchCase
                                                                                          << false;
            }
            QTest::addRow("%s inverted", qPrintable(pattern)) << pattern << true << true;
        }
    }

    void filterAgreesWithGrep()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, matchCase);
        QFETCH(bool, invert);
        const std::optional<QList<qint64>> expected = grepLines(m_logPath, pattern, matchCase, invert);
        if (!expected)
            QSKIP("Neither pcre2grep nor rg judged every line");
        QString status;
        // The status is compared before the lines: "0" shows that the filter finished and left no
        // line unjudged, so a failure appears as its message and not as a puzzling difference
        // between two lists.
        const QList<qint64> lines = filteredLines(m_logPath, pattern, matchCase, invert, TextFileEncoding::utf8, &status);
        QCOMPARE(status, QStringLiteral("0"));
        QCOMPARE(lines, *expected);
    }

    // The same text with CRLF line ends, or in UTF-16, gives the same lines.
    void otherEncodingsAndLineEndsGiveTheSameLines_data()
    {
        QTest::addColumn<TextFileEncoding>("encoding");
        QTest::addColumn<bool>("crlf");
        QTest::newRow("UTF-8 CRLF") << TextFileEncoding::utf8 << true;
        QTest::newRow("UTF-16 LE") << TextFileEncoding::utf16LittleEndian << false;
        QTest::newRow("UTF-16 BE CRLF") << TextFileEncoding::utf16BigEndian << true;
    }

    void otherEncodingsAndLineEndsGiveTheSameLines()
    {
        QFETCH(TextFileEncoding, encoding);
        QFETCH(bool, crlf);
        QString text = generatedLog();
        // The carriage return before a line feed belongs to the line end, so $ must still hold
        // right after the text and patterns such as db$ keep their lines.
        if (crlf)
            text.replace(u"\n"_qs, u"\r\n"_qs);
        const QString path = writeFile(m_dir, u"copy-%1.log"_qs.arg(++m_files),
                                       TextEncoding::bom(encoding) + TextEncoding::encode(text, encoding));
        // The expected numbers come from the filter's own run over the UTF-8 log, not from grep;
        // filterAgreesWithGrep is what ties that run to the tools.
        for (const QString &pattern : {u"db$"_qs, u"^\\S+ \\d{5}$"_qs, u"\\bcat\\b"_qs, u"(?i)kelvin"_qs,
                                       u"(\\w)\\1"_qs, u"(a|b)*c"_qs, u"\\d+$"_qs, u"a.b"_qs}) {
            QCOMPARE(filteredLines(path, pattern, true, false, encoding),
                     filteredLines(m_logPath, pattern, true, false, TextFileEncoding::utf8));
        }
    }

    // PCRE2's own test patterns and subjects (testinput1 and testinput4 of its
    // repository, found through MOORGLASS_PCRE2_TESTDATA), each subject a line.
    void pcre2TestPatternsAgreeWithPcre2grep()
    {
        const QString folder = qEnvironmentVariable("MOORGLASS_PCRE2_TESTDATA");
        if (folder.isEmpty())
            QSKIP("Set MOORGLASS_PCRE2_TESTDATA to the folder of PCRE2's testinput1 and testinput4");
        int runs = 0;
        int agreed = 0;
        int linear = 0;
        QStringList differences;
        for (const QString &name : {u"testinput1"_qs, u"testinput4"_qs}) {
            QFile input(QDir(folder).filePath(name));
            QVERIFY(input.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = input.readAll().split('\n');
            for (qsizetype at = 0; at < lines.size(); ++at) {
                // Takes a pattern written on one line with no flags but i, m, s and x. The greedy
                // group runs to the last slash, so /a\/b/i gives a\/b and i. Other lines are
                // passed over.
                static const QRegularExpression whole(QStringLiteral(R"(^/(.*)/([imsx]*)\s*$)"));
                const QRegularExpressionMatch match = whole.match(QString::fromUtf8(lines[at]));
                if (!match.hasMatch())
                    continue;
                QByteArray subjects;
                qsizetype next = at + 1;
                // Subjects are the lines indented by four spaces below the pattern. One with a
                // backslash is left out, because the test format reads it as an escape while a
                // text file holds it literally.
                for (; next < lines.size() && lines[next].startsWith("    "); ++next) {
                    const QByteArray subject = lines[next].mid(4);
                    if (!subject.contains('\\') && subject != "\\= Expect no match")
                        subjects += subject + '\n';
                }
                // The loop's own ++at then lands on next, the first line that is not a subject of
                // this pattern.
                at = next - 1;
                // Bytes that are not valid UTF-8 become replacement characters on the way through
                // QString, so the round trip differs and the whole block is passed over.
                if (subjects.isEmpty() || QString::fromUtf8(subjects).toUtf8() != subjects)
                    continue;
                const QString path = writeFile(m_dir, u"subjects-%1.txt"_qs.arg(++m_files), subjects);
                // Each subject is a line of its own, so m and s change nothing;
                // x is read by the engines themselves.
                const QString flags = match.captured(2);
                // The x flags move into the pattern as an inline option and i becomes matchCase:
                // /a b/ix is run as (?x)a b without case, and xx gives (?xx).
                const qsizetype extended = flags.count(u'x');
                const QString pattern =
                    (extended > 0 ? u"(?"_qs + QString(extended, u'x') + u')' : QString()) + match.captured(1);
                const bool matchCase = !flags.contains(u'i');
                for (const bool invert : {false, true}) {
                    const std::optional<QList<qint64>> expected = grepLines(path, pattern, matchCase, invert);
                    if (!expected)
                        continue;
                    ++runs;
                    // The matcher is built here just to count the runs on the linear-time engine.
                    // A pattern it refuses adds nothing to that count, but its run is still
                    // compared below.
                    try {
                        const MatchOptions options{.matchCase = matchCase, .regularExpression = true};
                        linear += internal::RegexMatcher(pattern, options, TextFileEncoding::utf8).isLinearTime();
                    } catch (const FormatError &) {
                    }
                    if (filteredLines(path, pattern, matchCase, invert, TextFileEncoding::utf8) == *expected)
                        ++agreed;
                    else
                        differences << pattern + (invert ? u" (inverted)"_qs : QString());
                }
            }
        }
        qInfo("%d of %d runs agree, %d of them on the linear-time engine", agreed, runs, linear);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u"\n"_qs)));
    }
};

QTEST_GUILESS_MAIN(TestRegexGrepAgreement)
#include "tst_regex_grep_agreement.moc"
