/*
 * Checks the counting of lines, JSON objects and checkpoints against hand-written numbers and
 * against slow reference walks over the same bytes. Test files are written to a temporary
 * directory and opened, then handed to a service whose chunk size is kept small, so that strings,
 * escapes and UTF-16 units meet chunk borders. Statistics from one call feed the next: a finished,
 * interrupted or scanned count is extended, and line lookups start from its checkpoints. The
 * remaining tests cover cancelling, superseding and files that shrink or vanish after opening.
 */
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QRandomGenerator>
#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Lays the pairs out as offset, line, offset, line, so that expected checkpoints can be written as
// plain numbers and compared with QCOMPARE. {3, 1} and {1000, 120} become 3, 1, 1000, 120.
QList<qint64> flatten(const QList<LineCheckpoint> &checkpoints)
{
    QList<qint64> flat;
    for (const LineCheckpoint &checkpoint : checkpoints)
        flat << checkpoint.byteOffset << checkpoint.lineNumber;
    return flat;
}

// 1 plus the line feed units that end before offset, counted from the first
// data byte the way a reader of the file would.
qint64 naiveLineAt(const QByteArray &bytes, const OpenedFile &file, qint64 offset)
{
    const int width = unitWidth(file.encoding);
    // An offset past the end is cut to the file length and so yields the number of the last line.
    const qint64 end = qMin(offset, file.length);
    qint64 line = 1;
    for (qint64 i = file.bomLength; i + width <= end; i += width) {
        const bool lineFeed = width == 1 ? bytes[i] == '\n' : utf16UnitAt(bytes.constData(), i, file.encoding) == 0x0A;
        line += lineFeed;
    }
    return line;
}

// Where line lineNumber starts (the last line for one past the end), counted
// unit by unit from the first data byte. A line starts after a line feed only.
qint64 naiveLineStart(const QByteArray &bytes, const OpenedFile &file, qint64 lineNumber)
{
    const int width = unitWidth(file.encoding);
    qint64 line = 1;
    qint64 start = file.bomLength;
    for (qint64 i = file.bomLength; i + width <= file.length && line < lineNumber; i += width) {
        const bool lineFeed = width == 1 ? bytes[i] == '\n' : utf16UnitAt(bytes.constData(), i, file.encoding) == 0x0A;
        if (lineFeed) {
            ++line;
            start = i + width;
        }
    }
    return start;
}

// Lines of random lengths up to maxLength of letters, a non-ASCII letter and
// U+010A, whose UTF-16 form holds the byte 0A outside a line feed unit.
QByteArray generatedLines(TextFileEncoding encoding, int lines, int maxLength, const QString &lineEnd,
                          bool finalLineEnd, quint32 seed)
{
    // A fixed seed gives the same text on each run, so a failing line can be reproduced.
    QRandomGenerator random(seed);
    // The lone carriage return must not end a line. U+010A is 0A 01 in little endian and 01 0A in
    // big endian, so a byte-wise search for 0A would count too many lines.
    const QString letters = QStringLiteral("abc \u00e9\u010a\r");
    QString text;
    for (int line = 0; line < lines; ++line) {
        // bounded() excludes its upper bound, so the + 1 makes maxLength itself possible. A length
        // of 0 gives an empty line.
        const int length = int(random.bounded(maxLength + 1));
        for (int i = 0; i < length; ++i)
            text += letters[random.bounded(int(letters.size()))];
        // Without finalLineEnd the text holds one line end fewer than lines: 400 lines are parted
        // by 399 of them. With it the last one opens a further, empty line, which callers have to
        // add to their expected count.
        if (line + 1 < lines || finalLineEnd)
            text += lineEnd;
    }
    return TextEncoding::bom(encoding) + TextEncoding::encode(text, encoding);
}

// Four objects; the other braces sit in strings, one after an escaped quote and
// one after an escaped backslash that must not escape the closing quote.
QByteArray jsonWithBracesInStrings()
{
    return QByteArray("[{\"a\":\"{\"},{\"b\":\"\\\"{\"},{\"c\":{\"d\":\"\\\\\"},\"e\":\"{\"}]");
}

QList<qint64> everyChunk(qint64 length, qint64 chunkSize)
{
    QList<qint64> checkpoints;
    for (qint64 offset = 0; offset < length; offset += chunkSize)
        checkpoints << offset << 1;
    return checkpoints;
}

} // namespace

// Results of analyze, extend and scanToLine come in two layers. A missing outer value is a failure
// described in error, while an outer value that holds nothing is a run that was cancelled,
// interrupted or superseded. The tests therefore check both layers before they read the
// statistics.
class TestFileStatisticsService : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void countsLinesObjectsAndCheckpoints_data()
    {
        // The cells of a row must have exactly the type of their column, which is why the numbers
        // below carry LL. A plain string literal is accepted for a QString column.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<qint64>("lineCount");
        QTest::addColumn<qint64>("jsonObjectCount"); // -1: not counted
        QTest::addColumn<QList<qint64>>("checkpoints");

        const QByteArray json = jsonWithBracesInStrings();
        // One whole default-sized piece whose last byte is the line feed, so that the line break
        // and the chunk border fall together.
        QByteArray fullChunk(MiB, 'x');
        fullChunk[MiB - 1] = '\n';

        // A file without data has 0 lines and no checkpoint, unlike a file with text but no line
        // feed, which has 1 line.
        QTest::newRow("empty") << "a.txt" << QByteArray() << MiB << 0LL << -1LL << QList<qint64>{};
        QTest::newRow("BOM only") << "a.txt" << utf8Bom << MiB << 0LL << -1LL << QList<qint64>{};
        // A line feed opens a line even when nothing follows it, so two line feeds make three
        // lines.
        QTest::newRow("61 0A 62 0A") << "a.txt" << QByteArray("a\nb\n") << MiB << 3LL << -1LL
                                     << QList<qint64>{0, 1};
        QTest::newRow("no line feed") << "a.txt" << QByteArray("abc\r") << MiB << 1LL << -1LL
                                      << QList<qint64>{0, 1};
        // The length is given because the bytes include zeros, at which a plain string would end.
        // The literal is split after \xFE because a following "a" would be read as one more hex
        // digit of the escape.
        QTest::newRow("UTF-16 LE line feeds") << "a.txt" << QByteArray("\xFF\xFE" "a\0\n\0\n\0", 8) << MiB << 3LL
                                              << -1LL << QList<qint64>{2, 1};
        // The same characters with their bytes swapped: read as little endian the units are
        // 0x6100, 0x0A00 and 0x0A00. None is a line feed, so a count that looks at single bytes
        // would report 3 instead of 1.
        QTest::newRow("UTF-16 LE byte-swapped") << "a.txt" << QByteArray("\xFF\xFE\0a\0\n\0\n", 8) << MiB << 1LL
                                                << -1LL << QList<qint64>{2, 1};
        QTest::newRow("UTF-16 BE line feeds") << "a.txt" << QByteArray("\xFE\xFF\0a\0\n\0\n", 8) << MiB << 3LL
                                              << -1LL << QList<qint64>{2, 1};
        QTest::newRow("UTF-16 BE byte-swapped") << "a.txt" << QByteArray("\xFE\xFF" "a\0\n\0\n\0", 8) << MiB << 1LL
                                                << -1LL << QList<qint64>{2, 1};
        // After the BOM come one whole line feed unit and a single 0A. The lone byte is no unit
        // and adds no line, so the count is 2.
        QTest::newRow("UTF-16 odd trailing byte") << "a.txt" << QByteArray("\xFF\xFE\n\0\n", 5) << MiB << 2LL << -1LL
                                                  << QList<qint64>{2, 1};
        QTest::newRow("exactly 1 MiB after a BOM") << "a.txt" << utf8Bom + fullChunk << MiB << 2LL << -1LL
                                                   << QList<qint64>{3, 1};
        QTest::newRow("1 MiB + 1 after a BOM") << "a.txt" << utf8Bom + fullChunk + "\n" << MiB << 3LL << -1LL
                                               << QList<qint64>{3, 1, 3 + MiB, 2};
        // The chunks are "a\n", "b\n" and "\n". Their checkpoints hold the line number before the
        // chunk is counted: 1 at 0, 2 at 2 and 3 at 4. The last line feed brings the total to 4.
        QTest::newRow("small chunks") << "a.txt" << QByteArray("a\nb\n\n") << 2LL << 4LL << -1LL
                                      << QList<qint64>{0, 1, 2, 2, 4, 3};
        // The upper-case extension checks that the file is taken as JSON whatever the case of its
        // name. Braces inside strings would raise the object count above 4 if string state were
        // ignored.
        QTest::newRow("JSON braces in strings") << "objects.JSON" << json << MiB << 1LL << 4LL << QList<qint64>{0, 1};
        // A string and an escape that cross chunk borders keep their state.
        QTest::newRow("JSON across chunks") << "objects.json" << json << 3LL << 1LL << 4LL
                                            << everyChunk(json.size(), 3);
        QTest::newRow("JSON in UTF-16") << "o.json" << utf16le(QString::fromUtf8(json)) << MiB << 1LL << 4LL
                                        << QList<qint64>{2, 1};
        // The name decides whether objects are counted: the same bytes under a name ending in .txt
        // leave the object count unset.
        QTest::newRow("not JSON by name") << "objects.json.txt" << json << MiB << 1LL << -1LL << QList<qint64>{0, 1};
    }

    void countsLinesObjectsAndCheckpoints()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, chunkSize);
        QFETCH(qint64, lineCount);
        QFETCH(qint64, jsonObjectCount);
        QFETCH(QList<qint64>, checkpoints);

        const OpenedFilePtr file = openFile(writeFile(m_dir, name, bytes));
        // The second argument is the pause between chunks. Zero keeps these runs short, while the
        // tests that stop a running count use 1 ms to keep it running.
        FileStatisticsService service(chunkSize, 0us);
        QList<double> progress;
        const auto outcome = await(service.analyze(file, [&progress](double f) { progress.append(f); }));
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QVERIFY(outcome.value->has_value());
        const FileStatistics &statistics = **outcome.value;
        QCOMPARE(statistics.lineCount, lineCount);
        // An unset count is mapped to -1, which no real count can be, so that "not counted" and
        // "no objects" stay apart.
        QCOMPARE(statistics.jsonObjectCount.value_or(-1), jsonObjectCount);
        QCOMPARE(flatten(statistics.checkpoints), checkpoints);
        // Files without data are left out because the test does not rely on any progress being
        // reported for them. For the others progress may not go backwards and has to finish at
        // exactly 1.
        if (file->hasData()) {
            QVERIFY(!progress.isEmpty());
            QCOMPARE(progress.last(), 1.0);
            QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
        }
    }

    // A count extended over appended bytes must equal a count of the whole
    // file, while reading only the new bytes (from the last checkpoint when
    // the old end splits a UTF-16 unit).
    void extendingEqualsAFullCount_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("appended");
        QTest::addColumn<qint64>("chunkSize");

        const QByteArray lines = QByteArray("one\ntwo\r\nthree\n").repeated(40);
        const QByteArray json = jsonWithBracesInStrings();
        // All of the old and new bytes fit in one chunk, so the extension must add lines without
        // adding a checkpoint.
        QTest::newRow("grew inside the last chunk") << "a.txt" << lines << QByteArray("four\nfive") << MiB;
        // The 600 old bytes end 24 bytes into the chunk that starts at 576. The next checkpoint
        // belongs at 640, so the extension has to finish the old chunk and not start a new grid at
        // 600.
        QTest::newRow("grew across chunks") << "a.txt" << lines << lines + "x" << 64LL;
        // 128 is two full chunks, and the shorter file has no checkpoint there because no data
        // followed. Once bytes are appended, the extension has to add the one at 128.
        QTest::newRow("old end on a chunk border") << "a.txt" << lines.left(128) << lines << 64LL;
        QTest::newRow("from empty") << "a.txt" << QByteArray() << lines << 64LL;
        // The line break is counted at its line feed, which is the first appended byte. The
        // carriage return before it must not have counted as a line already.
        QTest::newRow("CR LF split at the old end") << "a.txt" << QByteArray("a\r") << QByteArray("\nb\r\n") << 2LL;
        // The old file is 11 bytes long: BOM, four units and the low byte of "z". The first
        // appended byte completes that unit, so going on from byte 11 would pair up all later
        // bytes wrongly.
        QTest::newRow("UTF-16 LE, a unit split at the old end")
            << "a.txt" << utf16le(QStringLiteral("x\ny\n")) + "z" << QByteArray("\0\n\0w\0", 5) << 4LL;
        QTest::newRow("UTF-16 BE") << "a.txt"
                                   << TextEncoding::bom(TextFileEncoding::utf16BigEndian) + QByteArray("\0a\0\n\0b", 6)
                                   << QByteArray("\0\n\0c\0\n", 6) << 4LL;
        // The last checkpoint falls inside a string, once right after an escape.
        QTest::newRow("JSON, string open at the old end") << "o.json" << json.left(7) << json.mid(7) << 4LL;
        QTest::newRow("JSON, checkpoint right after an escape")
            << "o.json" << QByteArray("[{\"s\":\"\\\"") << QByteArray("x\"}, {}]") << 8LL;
        // The first copy closes its strings and objects before the comma, so the 4 objects of the
        // second copy have to be added to the 4 already counted.
        QTest::newRow("JSON grew across chunks") << "o.json" << json << QByteArray(",") + json << 5LL;
        // The appended half is encoded without a BOM, since one in the middle of the file would be
        // data and not a mark.
        QTest::newRow("JSON in UTF-16") << "o.json" << utf16le(QString::fromUtf8(json.left(20)))
                                        << TextEncoding::encode(QString::fromUtf8(json.mid(20)),
                                                                TextFileEncoding::utf16LittleEndian)
                                        << 8LL;
    }

    void extendingEqualsAFullCount()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, appended);
        QFETCH(qint64, chunkSize);

        const QString path = writeFile(m_dir, name, before);
        FileStatisticsService service(chunkSize, 0us);
        const auto shorter = await(service.analyze(openFile(path)));
        QVERIFY(shorter.value && shorter.value->has_value());
        // A copy taken while the file still has its old length. The path is rewritten next, and
        // grown is the newly opened, longer file.
        const FileStatistics previous = **shorter.value;
        const OpenedFilePtr grown = openFile(writeFile(m_dir, name, before + appended));

        const auto extended = await(service.extend(grown, previous));
        QVERIFY2(extended.value, qPrintable(extended.error));
        QVERIFY(extended.value->has_value());
        const auto full = await(service.analyze(grown));
        QVERIFY(full.value && full.value->has_value());
        const FileStatistics &expected = **full.value;
        const FileStatistics &actual = **extended.value;
        QCOMPARE(actual.lineCount, expected.lineCount);
        QCOMPARE(actual.jsonObjectCount, expected.jsonObjectCount);
        QCOMPARE(flatten(actual.checkpoints), flatten(expected.checkpoints));
        // Just the presence of the saved JSON state is compared here. Its content is put to the
        // test below, where the extended statistics are extended again.
        QCOMPARE(actual.jsonAtLastCheckpoint.has_value(), expected.jsonAtLastCheckpoint.has_value());
        QCOMPARE(expected.countedFrom, grown->bomLength);
        QCOMPARE(previous.countedTo, qint64(before.size()));
        // Whether the old end lies between two units. In the row with the split unit, (11 - 2) % 2
        // is 1, so the old end cannot be resumed from.
        const bool wholeUnits = (previous.countedTo - grown->bomLength) % unitWidth(grown->encoding) == 0;
        // With no checkpoint there is nothing counted to build on, so the start is the first data
        // byte. With whole units the count goes on at the old end, and otherwise it goes back to
        // the last checkpoint, which lies on a unit border.
        const qint64 resumedAt = previous.checkpoints.isEmpty() ? grown->bomLength
            : wholeUnits                                         ? previous.countedTo
                                                                 : previous.checkpoints.last().byteOffset;
        QCOMPARE(actual.countedFrom, resumedAt);
        QCOMPARE(actual.countedTo, grown->length);

        // The extension itself can be extended again.
        const OpenedFilePtr again = openFile(writeFile(m_dir, name, before + appended + appended));
        const auto twice = await(service.extend(again, actual));
        const auto twiceFull = await(service.analyze(again));
        QVERIFY(twice.value && twice.value->has_value() && twiceFull.value && twiceFull.value->has_value());
        QCOMPARE((*twice.value)->lineCount, (*twiceFull.value)->lineCount);
        QCOMPARE((*twice.value)->jsonObjectCount, (*twiceFull.value)->jsonObjectCount);
        QCOMPARE(flatten((*twice.value)->checkpoints), flatten((*twiceFull.value)->checkpoints));
        // In the rows where the first old end lies on a unit border, the appended bytes are whole
        // units as well. The second extension must then start exactly where the first one ended.
        if (wholeUnits)
            QCOMPARE((*twice.value)->countedFrom, grown->length);
    }

    // A count or a line scan over a file that lost bytes since it was opened
    // covers only part of it: it fails rather than passing that part off as the
    // file.
    void aFileShorterThanAtOpenFailsTheCount_data()
    {
        QTest::addColumn<qint64>("keptBytes");
        // The rows cover the different ways a read can come up short: nothing at all, part of a
        // chunk, whole chunks followed by nothing, and a last chunk missing a single byte.
        QTest::newRow("emptied") << 0LL;
        QTest::newRow("inside a chunk") << 1000LL;
        QTest::newRow("on a chunk border") << 2048LL;
        QTest::newRow("one byte short") << 4095LL;
    }

    void aFileShorterThanAtOpenFailsTheCount()
    {
        QFETCH(qint64, keptBytes);
        const QString path =
            writeFile(m_dir, QStringLiteral("shrinking.txt"), QByteArray("line\n").repeated(1000).left(4096));
        // Opened before the resize, so the recorded length stays 4096 while the file on disk is
        // shorter. Opening it afterwards would leave nothing to detect.
        const OpenedFilePtr file = openFile(path);
        QVERIFY(QFile::resize(path, keptBytes));
        FileStatisticsService service(1024, 0us);
        const auto outcome = await(service.analyze(file));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error, path + QStringLiteral(": The file changed while it was being read"));
        // The scan to a line walks as the count does.
        const auto scan = await(service.scanToLine(file, std::numeric_limits<qint64>::max()));
        // The wanted line number is larger than the file can reach, so the scan cannot stop early
        // at a line found before the missing part.
        QVERIFY(!scan.value);
        QCOMPARE(scan.error, path + QStringLiteral(": The file changed while it was being read"));
    }

    void lineAtOffsetAgreesWithANaiveCount_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::newRow("utf8") << int(TextFileEncoding::utf8);
        QTest::newRow("utf16le") << int(TextFileEncoding::utf16LittleEndian);
        QTest::newRow("utf16be") << int(TextFileEncoding::utf16BigEndian);
    }

    void lineAtOffsetAgreesWithANaiveCount()
    {
        QFETCH(int, encoding);
        const auto textEncoding = TextFileEncoding(encoding);
        QRandomGenerator random(11);
        QByteArray bytes = textEncoding == TextFileEncoding::utf8 ? utf8Bom : TextEncoding::bom(textEncoding);
        // About one byte in eight is 0A and the rest are 00 or "a". In UTF-16 this yields real
        // line feeds, swapped ones and 0A next to "a", so both byte orders have many near misses.
        for (int i = 0; i < 20000; ++i)
            bytes += random.bounded(8) == 0 ? '\n' : char(random.bounded(2) ? 0 : 'a');
        const OpenedFilePtr file = openFile(writeFile(m_dir, QStringLiteral("lines%1.txt").arg(encoding), bytes));
        QCOMPARE(file->encoding, textEncoding);

        FileStatisticsService service(1000, 0us);
        const auto analysis = await(service.analyze(file));
        QVERIFY(analysis.value && analysis.value->has_value());
        const FileStatistics statistics = **analysis.value;
        // 20000 data bytes in chunks of 1000 make exactly 20 checkpoints. The BOM is not part of
        // the first chunk, and the end of the data adds none.
        QCOMPARE(statistics.checkpoints.size(), 20);

        // The second checkpoint is at 1003 after the 3-byte UTF-8 BOM and at 1002 after a UTF-16
        // one, so these offsets fall just before, on and after it. The others lie inside the BOM,
        // within the first unit, at the last byte, at the end and far past it.
        QList<qint64> offsets{0, file->bomLength, file->bomLength + 1, 1000, 1002, 1003, file->length - 1,
                              file->length, file->length + 5000};
        for (int i = 0; i < 60; ++i)
            offsets << qint64(random.bounded(int(file->length)));
        for (const qint64 offset : offsets) {
            const auto line = await(service.lineAtOffset(file, statistics, offset));
            QVERIFY2(line.value, qPrintable(line.error));
            QCOMPARE(*line.value, naiveLineAt(bytes, *file, offset));
        }
    }

    void lineStartAgreesWithANaiveCount_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("lineEnd");
        QTest::addColumn<bool>("finalLineEnd");
        QTest::addColumn<qint64>("chunkSize");

        const auto utf8 = int(TextFileEncoding::utf8);
        const auto le = int(TextFileEncoding::utf16LittleEndian);
        const auto be = int(TextFileEncoding::utf16BigEndian);
        const QString lf = QStringLiteral("\n");
        const QString crlf = QStringLiteral("\r\n");
        QTest::newRow("UTF-8") << utf8 << 120 << lf << true << 1000LL;
        QTest::newRow("UTF-8 CRLF, last line without a line feed") << utf8 << 120 << crlf << false << 1000LL;
        // With lines of up to 3000 characters and chunks of 1000 bytes, several checkpoints in a
        // row can carry the same line number. The line starts before all of them or at the first,
        // so a lookup that begins at the last match would miss its start.
        QTest::newRow("UTF-8, lines longer than a checkpoint interval") << utf8 << 3000 << lf << false << 1000LL;
        // Lines have 0 or 1 characters here, so one chunk of 64 bytes holds many line starts and
        // the right one has to be counted out within it.
        QTest::newRow("UTF-8, empty lines") << utf8 << 1 << lf << true << 64LL;
        QTest::newRow("UTF-16 LE CRLF") << le << 120 << crlf << true << 1000LL;
        QTest::newRow("UTF-16 LE, last line without a line feed") << le << 120 << lf << false << 1000LL;
        QTest::newRow("UTF-16 BE CRLF, long lines") << be << 3000 << crlf << false << 1000LL;
        QTest::newRow("UTF-16 BE") << be << 120 << lf << true << 1000LL;
    }

    // Counted, the line is found from its checkpoint; before counting, by a scan
    // from the start. Both agree with a walk through every unit, at random lines,
    // the lines around each checkpoint and past the end.
    void lineStartAgreesWithANaiveCount()
    {
        QFETCH(int, encoding);
        QFETCH(int, maxLength);
        QFETCH(QString, lineEnd);
        QFETCH(bool, finalLineEnd);
        QFETCH(qint64, chunkSize);
        const auto textEncoding = TextFileEncoding(encoding);
        const QByteArray bytes = generatedLines(textEncoding, 400, maxLength, lineEnd, finalLineEnd, 17);
        const OpenedFilePtr file = openFile(writeFile(m_dir, QStringLiteral("%1.txt").arg(QTest::currentDataTag()),
                                                      bytes));
        QCOMPARE(file->encoding, textEncoding);

        FileStatisticsService service(chunkSize, 0us);
        const auto analysis = await(service.analyze(file));
        QVERIFY(analysis.value && analysis.value->has_value());
        const FileStatistics statistics = **analysis.value;
        // A final line feed opens one more, empty, line.
        const qint64 lineCount = finalLineEnd ? 401 : 400;
        QCOMPARE(statistics.lineCount, lineCount);
        // Ensures that the data really spreads over many chunks. With one checkpoint the lookup
        // would be the same walk from the start as the scan.
        QVERIFY(statistics.checkpoints.size() > 10);

        QList<qint64> lines{-1, 0, 1, 2, lineCount - 1, lineCount, lineCount + 1, std::numeric_limits<qint64>::max()};
        // The line a checkpoint names starts at or before its offset, while the next line starts
        // after it. The two therefore need a walk from different sides of the same checkpoint.
        for (const LineCheckpoint &checkpoint : statistics.checkpoints)
            lines << checkpoint.lineNumber << checkpoint.lineNumber + 1;
        QRandomGenerator random(23);
        for (int i = 0; i < 30; ++i)
            lines << 1 + random.bounded(lineCount);
        for (const qint64 line : std::as_const(lines)) {
            const qint64 expected = naiveLineStart(bytes, *file, line);
            const auto counted = await(service.lineStart(file, statistics, line));
            QVERIFY2(counted.value, qPrintable(counted.error));
            QCOMPARE(*counted.value, expected);
            const auto scanned = await(service.scanToLine(file, line));
            QVERIFY2(scanned.value && scanned.value->has_value(), qPrintable(scanned.error));
            QCOMPARE((*scanned.value)->lineStart, expected);
        }
    }

    void aCountResumedFromALineScanEqualsAFullCount_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("chunkSize");

        const QByteArray json = jsonWithBracesInStrings();
        QTest::newRow("lines") << "lines.txt" << generatedLines(TextFileEncoding::utf8, 120, 80, "\n", true, 3)
                               << 1000LL;
        QTest::newRow("UTF-16 BE lines") << "be.txt"
                                         << generatedLines(TextFileEncoding::utf16BigEndian, 120, 80, "\r\n", false, 5)
                                         << 1000LL;
        // The scan stops inside a string and after an escape: the object count
        // must pick up that state.
        QTest::newRow("JSON across chunks") << "objects.json" << QByteArray(json).replace(",", ",\n") << 3LL;
        // The chunk that holds the line feed ends on an escape inside a string.
        QTest::newRow("JSON, stopped on an escape") << "escape.json" << QByteArray("{\"a\":\"x\n\\{\"}") << 9LL;
        // A chunk of 4 bytes holds two units, so the scan stops after few characters and its JSON
        // state has to be carried over in decoded form, not as bytes.
        QTest::newRow("JSON in UTF-16") << "o.json" << utf16le(QString::fromUtf8(json).replace(",", ",\n")) << 4LL;
        QTest::newRow("empty") << "empty.txt" << QByteArray() << 1000LL;
        QTest::newRow("BOM only") << "bom.txt" << utf8Bom << 1000LL;
    }

    // Scanned to every line and past the end, then counted on: the same
    // statistics as a count from the start, without reading again what the scan
    // counted (the test overwrites those bytes with line feeds before resuming).
    void aCountResumedFromALineScanEqualsAFullCount()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, chunkSize);

        const QString path = writeFile(m_dir, name, bytes);
        const OpenedFilePtr file = openFile(path);
        FileStatisticsService service(chunkSize, 0us);
        const auto full = await(service.analyze(file));
        QVERIFY(full.value && full.value->has_value());
        const FileStatistics &expected = **full.value;
        // One line feed in the encoding of the file, two bytes long for UTF-16, so that
        // overwriting with it keeps the unit borders and the file size.
        const QByteArray lineFeed = TextEncoding::encode(u"\n", file->encoding);

        for (qint64 line = 1; line <= expected.lineCount + 1; ++line) {
            const auto scan = await(service.scanToLine(file, line));
            QVERIFY2(scan.value && scan.value->has_value(), qPrintable(scan.error));
            const FileStatistics counted = (*scan.value)->counted;
            // The scan stops at the end of the chunk that holds the line.
            const qint64 resumedAt = counted.checkpoints.isEmpty() ? file->bomLength : counted.countedTo;
            // Bytes the scan has already counted are replaced by line feeds. If extend read them
            // again, the line count would rise or the JSON state would be lost, and the comparison
            // with the full count would show it.
            QByteArray changed = bytes;
            for (qint64 i = file->bomLength; i + lineFeed.size() <= resumedAt; i += lineFeed.size())
                changed.replace(i, lineFeed.size(), lineFeed);
            writeFile(m_dir, name, changed);

            const auto resumed = await(service.extend(file, counted));
            // Put back before the checks, as the next pass scans the same path from its start and
            // needs the true content.
            writeFile(m_dir, name, bytes);
            QVERIFY(resumed.value && resumed.value->has_value());
            QCOMPARE((*resumed.value)->countedFrom, resumedAt);
            QCOMPARE((*resumed.value)->lineCount, expected.lineCount);
            // In the row stopped on an escape, the first chunk of 9 bytes ends with the backslash
            // and the next byte is "{". The count stays at 1 only if the resumed run knows that it
            // is inside a string and after an escape.
            QCOMPARE((*resumed.value)->jsonObjectCount, expected.jsonObjectCount);
            QCOMPARE(flatten((*resumed.value)->checkpoints), flatten(expected.checkpoints));
            QCOMPARE((*resumed.value)->jsonAtLastCheckpoint.has_value(), expected.jsonAtLastCheckpoint.has_value());
        }
    }

    void anInterruptedCountExtendsToTheFullCount_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // About a thousand chunks with a pause after each: the first progress
        // comes while most of the file is still to count.
        QTest::newRow("lines") << "lines.txt" << generatedLines(TextFileEncoding::utf8, 12'000, 80, "\n", true, 3);
        QTest::newRow("JSON") << "objects.json"
                              << QByteArray(jsonWithBracesInStrings()).replace(",", ",\n").repeated(4000);
    }

    void anInterruptedCountExtendsToTheFullCount()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const OpenedFilePtr file = openFile(writeFile(m_dir, name, bytes));
        // The pause makes the worker slow enough for the first progress to arrive, and interrupt()
        // to run, before the count is finished.
        FileStatisticsService service(1024, 1ms);
        std::optional<InterruptedCount> interrupted;
        const auto stopped = await(service.analyze(file, [&](double) {
            if (!interrupted)
                interrupted = service.interrupt();
        }));
        // An interrupted analysis is no failure: it ends with an outer value that holds nothing,
        // and what was counted is handed out by interrupt() alone.
        QVERIFY(stopped.value && !stopped.value->has_value());
        QVERIFY(interrupted);
        QCOMPARE(interrupted->file, file);
        const FileStatistics &counted = interrupted->counted;
        QVERIFY(counted.countedTo > 0 && counted.countedTo <= file->length);
        // With nothing running any more there is no partial count to hand out, so a second
        // interrupt() returns nothing.
        QVERIFY(!service.interrupt());

        const auto resumed = await(service.extend(file, counted));
        // A separate service without a pause gives the reference count, as the service under test
        // would wait 1 ms per chunk.
        const auto full = await(FileStatisticsService(1024, 0us).analyze(file));
        QVERIFY(resumed.value && resumed.value->has_value() && full.value && full.value->has_value());
        const FileStatistics &expected = **full.value;
        // The resumed run starts just where the interrupted one stopped, so no chunk is counted
        // twice.
        QCOMPARE((*resumed.value)->countedFrom, counted.countedTo);
        QCOMPARE((*resumed.value)->lineCount, expected.lineCount);
        QCOMPARE((*resumed.value)->jsonObjectCount, expected.jsonObjectCount);
        QCOMPARE(flatten((*resumed.value)->checkpoints), flatten(expected.checkpoints));
    }

    void aLineScanReportsProgressAndIsCancelledOnItsOwn()
    {
        const OpenedFilePtr file =
            openFile(writeFile(m_dir, QStringLiteral("scan.txt"), QByteArray(64 * 1024, 'x') + "\nlast"));
        FileStatisticsService service(1024, 0us);

        QList<double> progress;
        auto scan = capture(service.scanToLine(file, 3, [&progress](double f) { progress.append(f); }));
        // Cancelling the analysis leaves the scan alone.
        service.cancel();
        const auto outcome = QCoro::waitFor(std::move(scan));
        QVERIFY(outcome.value && outcome.value->has_value());
        // The wanted line is past the end, so the result is the start of the last line: 65536
        // bytes of "x" and one line feed come before it.
        QCOMPARE((*outcome.value)->lineStart, 64 * 1024 + 1);
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));

        // Cancelled from its first progress: on a busy machine the worker can
        // finish the whole file before a cancel placed after the start runs.
        // Progress always comes before the result, so the result is dropped.
        int progressCalls = 0;
        auto cancelled = capture(service.scanToLine(file, 3, [&progressCalls, &service](double) {
            ++progressCalls;
            service.cancelLineScan();
        }));
        const auto none = QCoro::waitFor(std::move(cancelled));
        QVERIFY(none.value);
        QVERIFY(!none.value->has_value());
        // The cancel comes from within the first progress call, and no further one may be
        // delivered after it, though the worker may already have gone on.
        QCOMPARE(progressCalls, 1);
    }

    // The count for a line number starts at the last checkpoint at or before
    // the offset: an earlier one gives the same number, only slower, so the
    // choice is checked here directly.
    void nearestCheckpointIsTheLastAtOrBefore_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("byteOffset");
        QTest::addColumn<qint64>("lineNumber");
        // No checkpoint lies at or before offset 0, which is inside the BOM, so the first one is
        // used instead of none.
        QTest::newRow("before the first") << 0LL << 3LL << 1LL;
        QTest::newRow("at the first") << 3LL << 3LL << 1LL;
        QTest::newRow("just before the second") << 999LL << 3LL << 1LL;
        QTest::newRow("at the second") << 1000LL << 1000LL << 120LL;
        QTest::newRow("between") << 2500LL << 2000LL << 250LL;
        QTest::newRow("at the last") << 3000LL << 3000LL << 380LL;
        QTest::newRow("past the last") << 9000LL << 3000LL << 380LL;
    }

    void nearestCheckpointIsTheLastAtOrBefore()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, byteOffset);
        QFETCH(qint64, lineNumber);
        // The list is in ascending order of offset, as the service records it. For offset 2500 the
        // answer is {2000, 250}: 3000 is already too far, and 1000 would mean counting 1000 bytes
        // more.
        const QList<LineCheckpoint> checkpoints{{3, 1}, {1000, 120}, {2000, 250}, {3000, 380}};
        const LineCheckpoint nearest = internal::nearestCheckpoint(checkpoints, offset);
        QCOMPARE(nearest.byteOffset, byteOffset);
        QCOMPARE(nearest.lineNumber, lineNumber);
    }

    // With no checkpoints in the statistics there is no line to name, so the answer is 0 and not
    // 1, matching the line count of a file that holds just a BOM.
    void lineAtOffsetOfAFileWithoutLinesIsZero()
    {
        const OpenedFilePtr file = openFile(writeFile(m_dir, QStringLiteral("bom-only.txt"), utf8Bom));
        const auto line = await(FileStatisticsService().lineAtOffset(file, FileStatistics{}, 3));
        QCOMPARE(line.value, std::optional<qint64>(0));
    }

    void failuresNameTheFile()
    {
        const OpenedFilePtr present = openFile(writeFile(m_dir, QStringLiteral("gone.txt"), "a\nb"));
        const auto statistics = await(FileStatisticsService().analyze(present));
        QVERIFY(statistics.value && statistics.value->has_value());
        QVERIFY(QFile::remove(present->path));

        FileStatisticsService service;
        const auto analysis = await(service.analyze(present));
        QVERIFY(!analysis.value);
        QVERIFY2(analysis.error.startsWith(present->path + QStringLiteral(": ")), qPrintable(analysis.error));
        const auto line = await(service.lineAtOffset(present, **statistics.value, 2));
        QVERIFY(!line.value);
        QVERIFY2(line.error.startsWith(present->path + QStringLiteral(": ")), qPrintable(line.error));
        const auto lineStart = await(service.lineStart(present, **statistics.value, 2));
        QVERIFY(!lineStart.value);
        QVERIFY2(lineStart.error.startsWith(present->path + QStringLiteral(": ")), qPrintable(lineStart.error));
        const auto scan = await(service.scanToLine(present, 2));
        QVERIFY(!scan.value);
        QVERIFY2(scan.error.startsWith(present->path + QStringLiteral(": ")), qPrintable(scan.error));
    }

    // No event loop runs between starting and cancelling, so no progress can have been delivered
    // yet. Whatever the worker sends later must be dropped, which is why the number of calls has
    // to stay 0.
    void cancelRightAfterAnalyzeDeliversNothing()
    {
        const OpenedFilePtr file = openFile(writeFile(m_dir, QStringLiteral("long.txt"), QByteArray(64 * 1024, '\n')));
        FileStatisticsService service(1024, 1ms);
        int progressCalls = 0;
        auto analysis = capture(service.analyze(file, [&progressCalls](double) { ++progressCalls; }));
        service.cancel();
        const auto outcome = QCoro::waitFor(std::move(analysis));
        QVERIFY(outcome.value);
        QVERIFY(!outcome.value->has_value());
        QCOMPARE(progressCalls, 0);

        // Cancelling ends just the run in progress. The same service must count the whole file
        // afterwards: 65536 line feeds make 65537 lines.
        const auto again = await(service.analyze(file));
        QVERIFY(again.value && again.value->has_value());
        QCOMPARE((*again.value)->lineCount, 64 * 1024 + 1);
    }

    // Both runs are started before either is waited for. The first must end with an empty result
    // and not with statistics of the other file, and the second must not be stopped by the
    // cancelling of the first.
    void aSecondAnalyzeSupersedesTheFirst()
    {
        const OpenedFilePtr first = openFile(writeFile(m_dir, QStringLiteral("first.txt"), QByteArray(64 * 1024, '\n')));
        const OpenedFilePtr second = openFile(writeFile(m_dir, QStringLiteral("second.txt"), "a\nb\nc"));
        FileStatisticsService service(1024, 1ms);
        auto firstRun = capture(service.analyze(first));
        auto secondRun = capture(service.analyze(second));
        const auto firstOutcome = QCoro::waitFor(std::move(firstRun));
        const auto secondOutcome = QCoro::waitFor(std::move(secondRun));
        QVERIFY(firstOutcome.value && !firstOutcome.value->has_value());
        QVERIFY(secondOutcome.value && secondOutcome.value->has_value());
        QCOMPARE((*secondOutcome.value)->lineCount, 3);
    }

private:
    // Puts the BOM in front, because encode() gives just the text. Appended parts must therefore
    // be encoded without this helper.
    static QByteArray utf16le(const QString &text)
    {
        return TextEncoding::bom(TextFileEncoding::utf16LittleEndian)
               + TextEncoding::encode(text, TextFileEncoding::utf16LittleEndian);
    }
};

// Creates a core application without a display connection. The application object is still needed,
// as the waiting in these tests runs an event loop.
QTEST_GUILESS_MAIN(TestFileStatisticsService)
#include "tst_file_statistics_service.moc"
