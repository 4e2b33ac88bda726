/*
 * Checks a line filter that copies the matching lines of a file, each behind its source line
 * number, into a temporary file. Most tests go through the service: write a source into m_dir,
 * start a filter, await its outcome, then compare the result bytes or look for leftovers in
 * m_temp, which TMPDIR names for the whole run. Two tests drive the scan class directly with their
 * own spill file, and one calls the function that creates the temporary files. A test that
 * receives a result must delete its file, since cleanup() fails on anything still in m_temp.
 */
#include "file_filter_service.h"
#include "file_window_service.h"
#include "reference_scans.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Tiny chunks and a tiny in-memory limit push every line across chunk borders
// and through the spill file; the screen's settings have no pause here.
const FileFilterSettings tinySettings{3, 4, 0us};
// The fields are chunk size, in-memory limit and pause. At 1 MiB each, a short source is one chunk
// and never reaches the limit, so a row passes here without the borders that tinySettings forces.
const FileFilterSettings screenSizes{MiB, MiB, 0us};

QByteArray label(qint64 line, TextFileEncoding encoding = TextFileEncoding::utf8)
{
    return TextEncoding::encode(QStringLiteral("[source line %1] ").arg(line), encoding);
}

// Adds no byte order mark; the rows put FF FE in front themselves.
QByteArray utf16le(const QString &text)
{
    return TextEncoding::encode(text, TextFileEncoding::utf16LittleEndian);
}

// A line of exactly size bytes from a-y, so it never holds "z".
QByteArray longLine(qint64 size)
{
    // The buffer starts with undefined bytes, which is fine only because the loop below sets every
    // one.
    QByteArray line(qsizetype(size), Qt::Uninitialized);
    // i % 25 runs from 0 to 24, so 'a' + 24 = 'y' is the last letter. No line feed occurs either,
    // so callers add the line end themselves.
    for (qsizetype i = 0; i < line.size(); ++i)
        line[i] = char('a' + i % 25);
    return line;
}

} // namespace

// The two folders and the environment variable are shared by all tests, so a test that changes
// TMPDIR or leaves a file behind affects the ones after it.
class TestFileFilterService : public QObject
{
    Q_OBJECT

private:
    // Sources and hand-made scan files live here, apart from m_temp, so that they don't count as
    // leftovers of the service.
    QTemporaryDir m_dir{QDir::currentPath() + QStringLiteral("/tst_file_filter_XXXXXX")};
    QTemporaryDir m_temp{QDir::currentPath() + QStringLiteral("/tst_file_filter_tmp_XXXXXX")};

    // Every call uses the same file name. A second source in one test would therefore take the
    // path of the first, so don't call this while an earlier run still reads.
    OpenedFilePtr openSource(const QByteArray &bytes)
    {
        return openFile(writeFile(m_dir, QStringLiteral("source.txt"), bytes));
    }

    // Runs a filter and returns the result file's bytes; the file is removed.
    std::pair<QByteArray, qint64> filterBytes(const QByteArray &source, const QString &query, bool matchCase,
                                              FileFilterSettings settings)
    {
        // A new service for each call, so no run can be superseded by the one before it.
        FileFilterService service(settings);
        const auto outcome = await(service.filter(openSource(source), query, matchCase));
        // The outcome has two levels: no outer value means failure with a text in error, an empty
        // inner one means the run ended without a result. Both become a count of -1 and a readable
        // message, so the caller's comparison fails and shows the reason.
        if (!outcome.value || !*outcome.value)
            return {"<no result: " + outcome.error.toUtf8() + ">", -1};
        const FileFilterResult &result = **outcome.value;
        // QCOMPARE and QVERIFY leave the enclosing function with a plain return, which a function
        // returning a pair can't do; the lambda gives them a void one. A failure there still marks
        // the test as failed, and the file is still removed below.
        [&] {
            QCOMPARE(result.kind, FilterResultKind::lines);
            QVERIFY(QFileInfo(result.outputPath()).fileName().startsWith(QLatin1String("moorglass_")));
            QVERIFY(result.outputPath().endsWith(QLatin1String(".filtered.txt")));
            QCOMPARE(QFileInfo(result.outputPath()).path(), m_temp.path());
            // The result holds text from the user's file, so neither the group nor others may read
            // it.
            QCOMPARE(QFileInfo(result.outputPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                     QFileDevice::Permissions());
        }();
        const QByteArray bytes = readAll(result.outputPath());
        // The bytes are read first; after this the path is gone, and cleanup() finds an empty
        // folder.
        QFile::remove(result.outputPath());
        return {bytes, result.matchCount};
    }

private slots:
    // Must run before any filter: QDir::tempPath() takes the folder from TMPDIR, and the last
    // check proves that the new value is in force.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QCOMPARE(QDir::tempPath(), m_temp.path());
    }

    // Qt Test runs this after each test function and each data row, so a stray result or spill
    // file is blamed on the row that left it.
    void cleanup() { QVERIFY2(temporaryFiles(m_temp).isEmpty(), qPrintable(temporaryFiles(m_temp).join(u' '))); }

    // The count is of lines kept, not of occurrences: "x ab ab" counts once.
    void writesMatchingLinesBehindLabels_data()
    {
        // Cells must have exactly the column's type, hence the QByteArray wrappers and the LL on
        // the counts. A bare string literal is stored as a QString, which suits the query column.
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<qint64>("count");

        QTest::newRow("twice in one line, once written")
            << QByteArray("x ab ab\ny\nab\n") << "ab" << true << label(1) + "x ab ab\n" + label(3) + "ab\n" << 2LL;
        QTest::newRow("ignoring case") << QByteArray("Error one\nnone\nERROR two\nerRor\n") << "error" << false
                                       << label(1) + "Error one\n" + label(3) + "ERROR two\n" + label(4) + "erRor\n"
                                       << 3LL;
        QTest::newRow("matching case") << QByteArray("Error one\nnone\nERROR two\nerror\n") << "ERROR" << true
                                       << label(3) + "ERROR two\n" << 1LL;
        // The result gets no line feed that the source doesn't have.
        QTest::newRow("last line without terminator")
            << QByteArray("a\nb match") << "match" << true << label(2) + "b match" << 1LL;
        // The CR belongs to the line's content and the LF ends it, so both are copied.
        QTest::newRow("CR LF copied") << QByteArray("a\r\nmatch\r\nz") << "match" << true << label(2) + "match\r\n"
                                      << 1LL;
        QTest::newRow("CR alone does not end a line")
            << QByteArray("match\rb\rc\nd") << "b" << true << label(1) + "match\rb\rc\n" << 1LL;
        // No match still hands over a result, an empty file with count 0; filterBytes would report
        // -1 if there were none.
        QTest::newRow("no match") << QByteArray("a\nb\n") << "zz" << true << QByteArray() << 0LL;
        QTest::newRow("empty source") << QByteArray() << "a" << true << QByteArray() << 0LL;
        QTest::newRow("occurrence across a line end is none")
            << QByteArray("ab\ncd\n") << "b\nc" << true << QByteArray() << 0LL;
        QTest::newRow("occurrence ending on the line feed")
            << QByteArray("ab\ncd\n") << "b\n" << true << label(1) + "ab\n" << 1LL;
        // In "aaab" the match starts at the second a. A matcher that starts afresh after the third
        // a misses it; it has to fall back to the two a's already seen.
        QTest::newRow("overlapping prefix") << QByteArray("aaab\naab\n") << "aab" << true
                                            << label(1) + "aaab\n" + label(2) + "aab\n" << 2LL;
        // The mark EF BB BF fills the first 3-byte chunk of tinySettings exactly, so it must also
        // be recognised when the text comes only in the next chunk.
        QTest::newRow("UTF-8 mark is not copied, line 1 follows it")
            << QByteArray("\xEF\xBB\xBFmatch\nx\n") << "match" << true << label(1) + "match\n" << 1LL;
        QTest::newRow("UTF-8 text") << QByteArray("größe\nklein\n") << "öß" << true << label(1) + "größe\n"
                                    << 1LL;

        QString twelve;
        for (int i = 1; i <= 12; ++i)
            twelve += i == 12 ? QStringLiteral("line twelve Ω\r\n") : QStringLiteral("line %1\n").arg(i);
        QTest::newRow("UTF-16 LE labels and mark")
            << QByteArray("\xFF\xFE") + utf16le(twelve) << "twelve" << false
            << QByteArray("\xFF\xFE") + label(12, TextFileEncoding::utf16LittleEndian)
                   + utf16le(QStringLiteral("line twelve Ω\r\n"))
            << 1LL;
        // Unlike the UTF-8 mark, the UTF-16 one is written even when nothing follows; without it
        // the encoding of the result could not be told.
        QTest::newRow("UTF-16 LE without match keeps the mark")
            << QByteArray("\xFF\xFE") + utf16le(twelve) << "none" << false << QByteArray("\xFF\xFE") << 0LL;
        QTest::newRow("UTF-16 BE")
            << QByteArray("\xFE\xFF") + TextEncoding::encode(u"a\nbx\nc", TextFileEncoding::utf16BigEndian) << "x"
            << true
            << QByteArray("\xFE\xFF") + label(2, TextFileEncoding::utf16BigEndian)
                   + TextEncoding::encode(u"bx\n", TextFileEncoding::utf16BigEndian)
            << 1LL;
        // A line feed is a whole code unit: U+0A41 U+0000 is 41 0A 00 00 in LE,
        // whose pair 0A 00 at an odd offset ends no line.
        const QString misaligned = QStringView(u"\u0A41\u0000y", 3).toString();
        QTest::newRow("UTF-16 LE line feed only as a whole unit")
            << QByteArray("\xFF\xFE") + utf16le(misaligned) << "y" << true
            << QByteArray("\xFF\xFE") + label(1, TextFileEncoding::utf16LittleEndian) + utf16le(misaligned) << 1LL;
        // 一ਕ is 4E 00 0A 15 in BE, with 00 0A at an odd offset.
        QTest::newRow("UTF-16 BE line feed only as a whole unit")
            << QByteArray("\xFE\xFF") + TextEncoding::encode(u"一ਕ\nfoo\n", TextFileEncoding::utf16BigEndian) << "foo"
            << true
            << QByteArray("\xFE\xFF") + label(2, TextFileEncoding::utf16BigEndian)
                   + TextEncoding::encode(u"foo\n", TextFileEncoding::utf16BigEndian)
            << 1LL;
        // Only ASCII units fold, and a match starts on a unit.
        QTest::newRow("UTF-16 LE š keeps no Ł")
            << QByteArray("\xFF\xFE") + utf16le(QStringLiteral("Ł\nš\n")) << "š" << false
            << QByteArray("\xFF\xFE") + label(2, TextFileEncoding::utf16LittleEndian) + utf16le(QStringLiteral("š\n"))
            << 1LL;
        QTest::newRow("UTF-16 BE % keeps no box lines")
            << QByteArray("\xFE\xFF") + TextEncoding::encode(u"──\n%\n", TextFileEncoding::utf16BigEndian) << "%"
            << true
            << QByteArray("\xFE\xFF") + label(2, TextFileEncoding::utf16BigEndian)
                   + TextEncoding::encode(u"%\n", TextFileEncoding::utf16BigEndian)
            << 1LL;
    }

    // Runs each row twice, and chunk size and memory limit must not show in the result. With
    // 3-byte chunks, UTF-16 units are split too: the second one has its bytes in different chunks.
    void writesMatchingLinesBehindLabels()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, query);
        QFETCH(bool, matchCase);
        QFETCH(QByteArray, expected);
        QFETCH(qint64, count);

        for (const FileFilterSettings &settings : {tinySettings, screenSizes}) {
            const auto [bytes, matchCount] = filterBytes(source, query, matchCase, settings);
            QCOMPARE(bytes, expected);
            QCOMPARE(matchCount, count);
        }
    }

    // The match comes after 3 MiB, when the start of the line no longer fits the 1 MiB limit. The
    // start has to come back from the spill file, ahead of the rest, for the line to be whole.
    void longLineMatchingAtItsEndIsWrittenWhole()
    {
        const QByteArray line = longLine(3 * MiB) + "zzz\n";
        const auto [bytes, count] = filterBytes(line + "next zzz\n", QStringLiteral("zzz"), true, screenSizes);
        QCOMPARE(count, 2);
        QVERIFY(bytes == label(1) + line + label(2) + "next zzz\n");
    }

    // The dropped line must still be counted: the kept one has label 2, and none of the 3 MiB
    // before it may appear.
    void longLineWithoutMatchLeavesNoTrace()
    {
        const auto [bytes, count] =
            filterBytes(longLine(3 * MiB) + "\nzzz\n", QStringLiteral("zzz"), true, screenSizes);
        QCOMPARE(bytes, label(2) + "zzz\n");
        QCOMPARE(count, 1);
    }

    // The scan itself: a long line moves to the spill file, and its end empties it.
    void spillFileIsEmptiedWhenTheLongLineEnds()
    {
        // These files are in m_dir, which cleanup() doesn't look at, so the test removes them
        // itself at the end.
        const QString resultPath = m_dir.filePath(QStringLiteral("scan.result"));
        const QString spillPath = m_dir.filePath(QStringLiteral("scan.spill"));
        {
            // The inner block closes both files before the result is read back and removed.
            RandomAccessFile result = RandomAccessFile::createExclusive(resultPath);
            RandomAccessFile spill = RandomAccessFile::createExclusive(spillPath);
            internal::LineResultSink sink(result, TextFileEncoding::utf8);
            internal::LineFilterScan scan("zzz", true, TextFileEncoding::utf8, MiB, MiB, spill, sink);
            scan.addChunk(longLine(2 * MiB));
            // 2 MiB without a line feed is twice the limit, so at least 1 MiB must be on disk by
            // now.
            QVERIFY(QFileInfo(spillPath).size() >= MiB);
            scan.addChunk(longLine(MiB) + "\nab");
            QCOMPARE(QFileInfo(spillPath).size(), 0);
            // The match completes a line begun in the previous chunk, and no line feed follows.
            // finish() comes before the count and the file are checked.
            scan.addChunk("zzz");
            sink.finish();
            QCOMPARE(sink.matchCount(), 1);
        }
        QCOMPARE(readAll(resultPath), label(2) + "abzzz");
        QFile::remove(resultPath);
        QFile::remove(spillPath);
    }

    // The block scan must keep what feeding every byte to the matcher keeps.
    void scanAgreesWithTheByteLoop()
    {
        // The fixed seed makes every run use the same 400 cases, so a failure can be repeated.
        QRandomGenerator random(4);
        // The length is given because the array holds a zero byte, which would otherwise end it.
        // The line feed is in it twice, so about two bytes in seven end a line and lines stay
        // short.
        const QByteArray alphabet("abA\n\r\0\x0a", 7);
        const TextFileEncoding encodings[] = {TextFileEncoding::utf8, TextFileEncoding::utf16LittleEndian,
                                              TextFileEncoding::utf16BigEndian};
        for (int round = 0; round < 400; ++round) {
            QByteArray data;
            // From 0 to 399 bytes: empty input occurs, and so do odd lengths, which leave half a
            // unit at the end in UTF-16.
            const int size = random.bounded(400);
            for (int i = 0; i < size; ++i)
                data += alphabet[random.bounded(alphabet.size())];
            QByteArray pattern;
            const int patternSize = 1 + random.bounded(3);
            // Only a, b and A are drawn, the first three letters, so the pattern holds no line
            // end, and the A makes matchCase matter.
            for (int i = 0; i < patternSize; ++i)
                pattern += alphabet[random.bounded(3)];
            const TextFileEncoding encoding = encodings[random.bounded(3)];
            const bool matchCase = random.bounded(2) == 0;
            // Small chunks split everything; large ones reach the vectorised loops.
            const qsizetype chunk = 1 + random.bounded(round % 2 == 0 ? 20 : 400);

            const QString spillPath = m_dir.filePath(QStringLiteral("random.spill"));
            Reference::CollectingSink sink;
            {
                RandomAccessFile spill = RandomAccessFile::createExclusive(spillPath);
                internal::LineFilterScan scan(pattern, matchCase, encoding, 1 + random.bounded(8), 3, spill, sink);
                // The last slice is cut to what is left: 10 bytes in chunks of 4 go in as 4, 4 and
                // 2. Empty data adds no chunk at all.
                for (qsizetype at = 0; at < data.size(); at += chunk)
                    scan.addChunk(QByteArrayView(data).sliced(at, qMin(chunk, data.size() - at)));
            }
            // The reference gets the data in one piece, so a difference may come from chunk
            // borders as well as from the matching.
            QCOMPARE(sink.matches, Reference::lineFilterReference(data, pattern, matchCase, encoding));
            // The name is used again in the next round, which has to create the file anew.
            QFile::remove(spillPath);
        }
    }

    void progressEndsAtOne()
    {
        // Declared before the service so that it outlives it: the callback holds a reference to
        // this list.
        QList<double> progress;
        // The source is 10,005 bytes, ten chunks of 1024 with the last one partly filled, so there
        // are steps to report between start and end.
        FileFilterService service(FileFilterSettings{1024, MiB, 0us});
        const auto outcome = await(service.filter(openSource(longLine(10'000) + "\nzzz\n"), QStringLiteral("zzz"),
                                                  true, [&progress](double f) { progress.append(f); }));
        QVERIFY(outcome.value && *outcome.value);
        QFile::remove((*outcome.value)->outputPath());
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        // Equal neighbours are allowed; a step back is not.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    }

    // An empty query gives an outcome without a result and without an error, and must not
    // supersede the run in progress as another query does.
    void emptyQueryLeavesRunningFilterAlone()
    {
        // 8 MiB is 128 chunks of 64 KiB, and the 1 ms pause slows the run, so it should still be
        // going when the empty query arrives.
        FileFilterService service(FileFilterSettings{64 * 1024, MiB, 1ms});
        const OpenedFilePtr source = openSource(longLine(8 * MiB) + "\nzzz\n");
        auto running = service.filter(source, QStringLiteral("zzz"), true);
        const auto empty = await(service.filter(source, QString(), true));
        QVERIFY(empty.value && !*empty.value);
        const auto outcome = await(std::move(running));
        QVERIFY2(outcome.value && *outcome.value, qPrintable(outcome.error));
        QCOMPARE((*outcome.value)->matchCount, 1);
        QFile::remove((*outcome.value)->outputPath());
    }

    void cancelDeletesBothFiles()
    {
        FileFilterService service(FileFilterSettings{64 * 1024, MiB, 1ms});
        auto running = service.filter(openSource(longLine(16 * MiB) + "\nzzz\n"), QStringLiteral("zzz"), true);
        // Waits for the result and the spill file to exist; cancelling earlier would leave nothing
        // to delete and prove nothing.
        QTRY_COMPARE(temporaryFiles(m_temp).size(), 2);
        service.cancel();
        const auto outcome = await(std::move(running));
        // Cancelling is not an error: the outer value is there and the inner one is empty.
        QVERIFY(outcome.value && !*outcome.value);
        // Retried, because the files may go a moment after the outcome arrives.
        QTRY_VERIFY(temporaryFiles(m_temp).isEmpty());
    }

    // A second query on the same service ends the first, which then reports no result, as after a
    // cancel.
    void supersededRunDeletesItsFiles()
    {
        FileFilterService service(FileFilterSettings{64 * 1024, MiB, 1ms});
        const OpenedFilePtr source = openSource(longLine(16 * MiB) + "\nzzz\n");
        auto first = service.filter(source, QStringLiteral("zzz"), true);
        QTRY_COMPARE(temporaryFiles(m_temp).size(), 2);
        // Noted before the second run starts, so that the surviving file can be shown not to be
        // one of these.
        const QStringList firstFiles = temporaryFiles(m_temp);
        // "abc" occurs in the long line, so this run has a result to hand over.
        auto second = service.filter(source, QStringLiteral("abc"), true);
        const auto firstOutcome = await(std::move(first));
        QVERIFY(firstOutcome.value && !*firstOutcome.value);
        const auto secondOutcome = await(std::move(second));
        QVERIFY2(secondOutcome.value && *secondOutcome.value, qPrintable(secondOutcome.error));
        const QString kept = QFileInfo((*secondOutcome.value)->outputPath()).fileName();
        QVERIFY(!firstFiles.contains(kept));
        // Just one name may remain, which also means the second run's own spill file is gone.
        QTRY_COMPARE(temporaryFiles(m_temp), QStringList{kept});
        // A later cancel leaves a handed-over result alone.
        service.cancel();
        // Once handed over, the result belongs to the receiver, who has to delete it.
        QVERIFY(QFile::exists((*secondOutcome.value)->outputPath()));
        QFile::remove((*secondOutcome.value)->outputPath());
    }

    // The service is held by pointer so that it can be destroyed in the middle of a run.
    void destroyingTheServiceDeletesItsFiles()
    {
        auto service = std::make_unique<FileFilterService>(FileFilterSettings{64 * 1024, MiB, 1ms});
        auto running = service->filter(openSource(longLine(16 * MiB) + "\nzzz\n"), QStringLiteral("zzz"), true);
        QTRY_COMPARE(temporaryFiles(m_temp).size(), 2);
        service.reset();
        // Checked without a retry: the files must be gone by the time the destructor returns,
        // since the program may be about to exit.
        QVERIFY(temporaryFiles(m_temp).isEmpty());
        // The outcome must still arrive after the service is gone, or a caller awaiting it would
        // hang.
        const auto outcome = await(std::move(running));
        QVERIFY(outcome.value && !*outcome.value);
    }

    // Lines past the new end would be missing from a result that looks whole.
    void sourceShorterThanAtOpenFailsWithoutFiles_data()
    {
        // The source had 8192 bytes, two chunks of 4096. Keeping 5000 leaves 904 for the second
        // read, while 4096 leaves a full first chunk and nothing after it, which could pass for a
        // normal end.
        QTest::addColumn<qint64>("keptBytes");
        QTest::addColumn<bool>("regularExpression");
        for (const bool regularExpression : {false, true}) {
            const char *kind = regularExpression ? "regular expression" : "text";
            QTest::addRow("%s, emptied", kind) << 0LL << regularExpression;
            QTest::addRow("%s, inside a chunk", kind) << 5000LL << regularExpression;
            QTest::addRow("%s, on a chunk border", kind) << 4096LL << regularExpression;
            QTest::addRow("%s, one byte short", kind) << 8191LL << regularExpression;
        }
    }

    void sourceShorterThanAtOpenFailsWithoutFiles()
    {
        QFETCH(qint64, keptBytes);
        QFETCH(bool, regularExpression);
        // 13 bytes a line, cut at 8192: 630 whole lines and two bytes of the next.
        const OpenedFilePtr source = openSource(QByteArray("a match line\n").repeated(1000).left(8192));
        // Shortened only after opening, so the source still carries the old length.
        QVERIFY(QFile::resize(source->path, keptBytes));
        FileFilterService service(FileFilterSettings{4096, MiB, 0us});
        const auto outcome = await(service.filter(
            source, QStringLiteral("match"),
            MatchOptions{.matchCase = true, .regularExpression = regularExpression}));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error, source->path + QStringLiteral(": The file changed while it was being read"));
    }

    void unreadableSourceFailsWithoutFiles()
    {
        // Built by hand, since there is no file to open. The failure then happens inside the
        // filter run, and its text must name the path.
        auto source = std::make_shared<OpenedFile>();
        source->path = m_dir.filePath(QStringLiteral("missing.txt"));
        source->length = 10;
        FileFilterService service;
        const auto outcome = await(service.filter(source, QStringLiteral("x"), true));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error, source->path + QStringLiteral(": No such file or directory"));
    }

    // A file-size limit fails writes the way a full disk does.
    void writeFailureLeavesNoPartialResult()
    {
        // Written before the limit is set, as its 520,000 bytes would exceed it. Every line
        // matches, so the result would be larger still.
        const OpenedFilePtr source = openSource(QByteArray("a match line\n").repeated(40'000));
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error
        // instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Only the soft limit is lowered. The hard one stays, so the old value can be set again
        // without privileges.
        rlimit limited = old;
        limited.rlim_cur = 100'000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        FileFilterService service(FileFilterSettings{64 * 1024, 4, 0us});
        const auto outcome = await(service.filter(source, QStringLiteral("match"), true));
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Limit and handler are restored before the checks, because a failing check returns at
        // once and would leave them to later tests.
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.error.contains(QLatin1String("Write failed")), qPrintable(outcome.error));
        QVERIFY(temporaryFiles(m_temp).isEmpty());
    }

    // A name already taken moves the whole set to another suffix, and the files
    // of the abandoned attempt do not stay.
    void aTakenNameMovesToAnotherSuffix_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("stamp");
        // The stamp is the number passed to the function, here 100, and a suffix padded to sixteen
        // digits.
        const QString first = QStringLiteral("100-0000000000000001");
        const QString second = QStringLiteral("100-0000000000000002");
        QTest::newRow("first name") << QStringList{"t_" + first + ".a"} << second;
        // Here the .a file of suffix 1 can be created before .b is found taken, so it must be
        // deleted again.
        QTest::newRow("second name") << QStringList{"t_" + first + ".b"} << second;
        // Suffix 1 fails on .a and suffix 2 on .b, which leaves 3 for both files.
        QTest::newRow("two suffixes") << QStringList{"t_" + first + ".a", "t_" + second + ".b"}
                                      << QStringLiteral("100-0000000000000003");
    }

    void aTakenNameMovesToAnotherSuffix()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, stamp);
        QTemporaryDir folder;
        for (const QString &name : taken)
            writeFile(folder, name, "someone else's");
        {
            // A counter stands in for the suffix source and gives 1, 2, 3 in turn, which makes the
            // expected names predictable.
            quint64 suffix = 0;
            const std::vector<CreatedTemporaryFile> files = internal::createTemporaryFilesIn(
                folder.path(), {QStringLiteral("t_%1.a"), QStringLiteral("t_%1.b")}, 100, [&suffix] { return ++suffix; });
            QCOMPARE(files.size(), size_t(2));
            QCOMPARE(files[0].owner.path(), folder.filePath(QStringLiteral("t_%1.a").arg(stamp)));
            QCOMPARE(files[1].owner.path(), folder.filePath(QStringLiteral("t_%1.b").arg(stamp)));
            // The folder may hold the taken names and the two new files, nothing else; a leftover
            // from an abandoned attempt would make the list longer. It is sorted to match the
            // order of entryList.
            QStringList expected = taken;
            expected << QFileInfo(files[0].owner.path()).fileName() << QFileInfo(files[1].owner.path()).fileName();
            expected.sort();
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name), expected);
        }
        // Leaving the block destroyed the owners, which deletes their files, while the files that
        // were there before must remain.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name), taken);
    }

    // TMPDIR naming a folder that does not exist: the failure names it, and
    // nothing lands in the root folder (where root could write) instead.
    void aMissingTemporaryFolderIsNamed()
    {
        const QString missing = m_temp.filePath(QStringLiteral("gone"));
        // Listed before and after rather than expected to be empty, so files already there don't
        // matter.
        const QStringList inRoot = QDir::root().entryList({QStringLiteral("moorglass_*")});
        qputenv("TMPDIR", QFile::encodeName(missing));
        FileFilterService service(screenSizes);
        const auto outcome = await(service.filter(openSource("a\nb\n"), QStringLiteral("a"), true));
        // Put back before the first check, so a failure here can't send later tests to the missing
        // folder.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error, missing + QStringLiteral(": Temporary folder not found"));
        QCOMPARE(QDir::root().entryList({QStringLiteral("moorglass_*")}), inRoot);
        // The folder must not be created on the quiet either.
        QVERIFY(!QFileInfo::exists(missing));
    }
};

// Runs with a QCoreApplication and no display, which is enough for the event loop.
QTEST_GUILESS_MAIN(TestFileFilterService)
#include "tst_file_filter_service.moc"
