/*
 * Checks forward and backward searches of file bytes, from the whole service down to the scanner,
 * the chunk plan and the chunk reader below it. Table rows fix the answers for known edge cases,
 * while seeded random rounds compare results with slow reference scans. The service tests write a
 * file, run the search to its end and unpack an outcome with two layers: a missing outer value is
 * a failure, a missing inner value is a search that found nothing. Several of them then look in
 * /proc to see that the file was closed again.
 */
#include "file_window_service.h"
#include "reference_scans.h"
#include "search_service.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

using namespace TestSupport;

namespace {

// Whether this process still holds a descriptor on the file.
bool isOpenInProcess(const QString &path)
{
    // Links under /proc/self/fd show resolved paths, so the path is made canonical first; one that
    // leads through a symbolic link would not compare equal. Without /proc the loop sees no
    // entries and the answer is false.
    const QString target = QFileInfo(path).canonicalFilePath();
    QDirIterator descriptors(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files);
    while (descriptors.hasNext()) {
        if (QFileInfo(descriptors.next()).symLinkTarget() == target)
            return true;
    }
    return false;
}

// Tests every start position in order: the answer any search must give.
qint64 oracle(const QByteArray &bytes, const OpenedFile &file, const QByteArray &pattern, qint64 startOffset,
              bool forward, bool matchCase)
{
    const qint64 length = pattern.size();
    // Offsets outside the data are legal and are pulled into the range from the first data byte to
    // the end of the file. In a file of 6 bytes 600 acts as 6, and behind a three-byte mark 0 acts
    // as 3.
    const qint64 start = std::clamp(startOffset, file.bomLength, file.length);
    if (length == 0)
        return -1;
    // Code units count from the first data byte.
    const QByteArrayView data = QByteArrayView(bytes).sliced(file.bomLength);
    const auto matchesAt = [&](qint64 p) {
        // p counts from the start of the file but the reference counts from the first data byte,
        // hence the subtraction.
        return Reference::matchesAt(data, pattern, p - file.bomLength, matchCase, file.encoding);
    };
    if (forward) {
        // The <= admits a match that ends exactly at the end of the file. A pattern longer than
        // the remaining data skips the loop and gives -1.
        for (qint64 p = start; p + length <= file.length; ++p) {
            if (matchesAt(p))
                return p;
        }
        return -1;
    }
    // Backward, a match has to begin before the start offset but may run past it. For "abc" in
    // "xabcx" from 2, p begins at min(2 - 1, 5 - 3) = 1 and matches there; from 1 it begins at 0,
    // where nothing matches, and the answer is -1.
    for (qint64 p = qMin(start - 1, file.length - length); p >= file.bomLength; --p) {
        if (matchesAt(p))
            return p;
    }
    return -1;
}

// Bytes this process has read so far, by every read call (Linux only).
std::optional<qint64> bytesReadByProcess()
{
    // The counter covers the whole process, so reads on pool threads are included, and it also
    // grows for data served from the page cache. A test file that was just written is therefore
    // counted like one read from disk.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    }
    return std::nullopt;
}

QByteArray randomBytes(QRandomGenerator &random, int size, const QByteArray &alphabet)
{
    // The bytes may start uninitialized because the loop writes each of them. The alphabet must
    // hold at least one byte, as the index is drawn below its size.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = alphabet[random.bounded(int(alphabet.size()))];
    return bytes;
}

} // namespace

// Qt Test runs the private slots as tests, once per row where a slot with the same name plus _data
// fills a table. One object serves them all, so the directory and the file counter carry over from
// test to test.
class TestSearchService : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Gives each fixture file a new name. With a shared name, a descriptor left open by one row
    // would look like one held by a later row.
    int m_files = 0;

    OpenedFilePtr fixture(const QByteArray &bytes)
    {
        return openFile(writeFile(m_dir, QStringLiteral("f%1.txt").arg(++m_files), bytes));
    }

private slots:
    // Each row gives the search's input first, then the expected offset and length. Offsets count
    // from the start of the file, mark included, and both offsets and lengths are in bytes, so a
    // five-letter word in UTF-16 has length 10.
    void findsTheRightOccurrence_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("query");
        QTest::addColumn<qint64>("startOffset");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<qint64>("offset"); // -1: none
        QTest::addColumn<qint64>("matchLength");

        const QByteArray le("\xFF\xFE");
        const QByteArray be("\xFE\xFF");
        // The row that uses this starts at offset 10, so the first MiB of the search ends before
        // 10 + MiB. The match has its first byte there and the other five beyond it, and is lost
        // if neighbouring chunks do not overlap.
        QByteArray acrossBorder(2 * MiB, 'x');
        acrossBorder.replace(10 + MiB - 1, 6, "needle");
        // Here three bytes of the match lie before the last MiB and three inside it, the same trap
        // for a search that walks down from the end.
        QByteArray backwardBorder(3 * MiB, 'x');
        const qint64 backwardMatch = 3 * MiB - MiB - 3; // starts 3 bytes before the last chunk
        backwardBorder.replace(backwardMatch, 6, "needle");

        QTest::newRow("empty query") << QByteArray("abc") << QString() << 0LL << true << true << MiB << -1LL << 0LL;
        QTest::newRow("BOM only") << utf8Bom << "a" << 0LL << true << true << MiB << -1LL << 0LL;
        QTest::newRow("at the start offset") << QByteArray("xxabcxx") << "abc" << 2LL << true << true << MiB << 2LL
                                             << 3LL;
        QTest::newRow("just after the start offset") << QByteArray("xxabcxx") << "abc" << 3LL << true << true << MiB
                                                     << -1LL << 0LL;
        QTest::newRow("forward from the end") << QByteArray("abcabc") << "abc" << 6LL << true << true << MiB << -1LL
                                              << 0LL;
        QTest::newRow("backward from the end") << QByteArray("abcabc") << "abc" << 6LL << false << true << MiB << 3LL
                                               << 3LL;
        QTest::newRow("backward past the end") << QByteArray("abcabc") << "abc" << 600LL << false << true << MiB
                                               << 3LL << 3LL;
        QTest::newRow("start below the BOM") << utf8Bom + "abc" << "abc" << 0LL << true << true << MiB << 3LL << 3LL;
        // U+FEFF encodes to the same three bytes as the mark, so a search that looked at the mark
        // would report offset 0 here instead of nothing.
        QTest::newRow("the BOM is never searched") << utf8Bom + "abc" << QString(QChar(0xFEFF)) << 0LL << true << true
                                                   << MiB << -1LL << 0LL;
        QTest::newRow("the BOM is never searched backward") << utf8Bom + "abc" << QString(QChar(0xFEFF)) << 6LL << false
                                                            << true << MiB << -1LL << 0LL;
        QTest::newRow("backward: starts before d, reaches past it") << QByteArray("xabcx") << "abc" << 2LL << false
                                                                    << true << MiB << 1LL << 3LL;
        QTest::newRow("backward: a start at d does not count") << QByteArray("xabcx") << "abc" << 1LL << false << true
                                                               << MiB << -1LL << 0LL;
        // The pattern is longer than the chunk, so a chunk has to bring along bytes beyond its own
        // start positions. This match begins at 2, below the start offset 4, and ends at 6.
        QTest::newRow("backward: small chunks overlap") << QByteArray("xxabcdxxxx") << "abcd" << 4LL << false << true
                                                        << 2LL << 2LL << 4LL;
        // With chunks of 2 from offset 0, the match start at 3 belongs to the second chunk, while
        // its bytes run up to offset 6.
        QTest::newRow("forward: small chunks overlap") << QByteArray("xxxabcdxxx") << "abcd" << 0LL << true << true
                                                       << 2LL << 3LL << 4LL;
        QTest::newRow("fold the query") << QByteArray("hello wOrLd") << "WORLD" << 0LL << true << false << MiB << 6LL
                                        << 5LL;
        QTest::newRow("match case") << QByteArray("hello wOrLd WORLD") << "WORLD" << 0LL << true << true << MiB
                                    << 12LL << 5LL;
        // '[' is 0x5B and '{' is 0x7B, apart only in the bit that separates upper from lower case.
        // Folding by that bit alone would report offset 0; the real brace is at 7.
        QTest::newRow("folding stops at the ASCII letters") << QByteArray("[\\]^_` {") << "{" << 0LL << true << false
                                                            << MiB << 7LL << 1LL;
        // In UTF-8 the two letters are C3 A9 and C3 89, again one case bit apart, yet they must
        // stay different because neither byte is an ASCII letter.
        QTest::newRow("no folding of accented letters") << QString::fromUtf8("\u00e9").toUtf8()
                                                        << QString::fromUtf8("\u00c9") << 0LL << true << false << MiB
                                                        << -1LL << 0LL;
        // The two-byte mark and the "x" come first, which puts the letter at offset 4. Lengths are
        // passed explicitly in such rows because the literals contain NUL bytes.
        QTest::newRow("UTF-16 LE letter") << le + QByteArray("x\0A\0", 4) << "A" << 0LL << true << true << MiB << 4LL
                                          << 2LL;
        QTest::newRow("UTF-16 BE letter") << be + QByteArray("\0x\0A", 4) << "A" << 0LL << true << true << MiB << 4LL
                                          << 2LL;
        // A UTF-16 match starts on a code unit, and without case only a unit
        // that is an ASCII letter folds, never a byte inside another character.
        QTest::newRow("UTF-16 bytes across two units") << le + QByteArray("\0A\0x", 4) << "A" << 0LL << true << true
                                                       << MiB << -1LL << 0LL;
        // The pattern is 41 00. Those bytes stand at offset 5, across two units, and at offset 2,
        // on a unit. Walking down from 8, the search meets the first place earlier and has to pass
        // over it.
        QTest::newRow("UTF-16 bytes across two units, backward") << le + QByteArray("A\0xA\0x", 6) << "A" << 8LL
                                                                 << false << true << MiB << 2LL << 2LL;
        // The box line is U+2500, so two of them are 00 25 00 25 in little endian. The pattern 25
        // 00 appears at the odd data index 1 and is no character there.
        QTest::newRow("UTF-16 LE % inside two box lines")
            << le + TextEncoding::encode(u"──", TextFileEncoding::utf16LittleEndian) << "%" << 0LL << true << true
            << MiB << -1LL << 0LL;
        QTest::newRow("UTF-16 BE % inside two box lines")
            << be + TextEncoding::encode(u"──", TextFileEncoding::utf16BigEndian) << "%" << 0LL << true << true << MiB
            << -1LL << 0LL;
        // In little endian the text is 4D 2D 4E 2D and the query is 2D 4E, which again appears
        // only at data index 1.
        QTest::newRow("UTF-16 LE 中 inside ⵍⵎ") << le + TextEncoding::encode(u"ⵍⵎ", TextFileEncoding::utf16LittleEndian)
                                              << QStringLiteral("中") << 0LL << true << true << MiB << -1LL << 0LL;
        QTest::newRow("UTF-16 LE 中 inside ⵍⵎ, backward")
            << le + TextEncoding::encode(u"ⵍⵎ", TextFileEncoding::utf16LittleEndian) << QStringLiteral("中") << 6LL
            << false << true << MiB << -1LL << 0LL;
        // The units are 61 01 for the query and 41 01 for the file. Folding single bytes would
        // turn 41 into 61 and report a match between two unrelated letters.
        QTest::newRow("UTF-16 LE š does not find Ł") << le + TextEncoding::encode(u"Ł", TextFileEncoding::utf16LittleEndian)
                                                    << QStringLiteral("š") << 0LL << true << false << MiB << -1LL << 0LL;
        // The same trap in big endian: 01 42 against 01 62, where the low bytes look like "B" and
        // "b".
        QTest::newRow("UTF-16 BE ł does not find Ţ") << be + TextEncoding::encode(u"Ţ", TextFileEncoding::utf16BigEndian)
                                                    << QStringLiteral("ł") << 0LL << true << false << MiB << -1LL << 0LL;
        // The file holds the unit 6E00 and the query is 4E00. Their high bytes are the codes of
        // "n" and "N", but a unit above the ASCII range is not a letter to fold.
        QTest::newRow("UTF-16 high byte does not fold") << le + QByteArray("\0\x6E", 2) << QString(QChar(0x4E00))
                                                        << 0LL << true << false << MiB << -1LL << 0LL;
        // The mark, the first letter and the space take two bytes each, so the word starts at 6.
        QTest::newRow("UTF-16 ASCII units fold") << be + TextEncoding::encode(u"Ł wOrLd", TextFileEncoding::utf16BigEndian)
                                                 << "WORLD" << 0LL << true << false << MiB << 6LL << 10LL;
        // The letters "A" stand at 4 and 8. Offset 5 lies inside the first one, which therefore
        // starts too early, and the chunk size of 3 would put later chunks off the unit grid
        // unless the search realigns them.
        QTest::newRow("UTF-16 odd start offset, odd chunk size")
            << le + TextEncoding::encode(u"xAyA", TextFileEncoding::utf16LittleEndian) << "A" << 5LL << true << true
            << 3LL << 8LL << 2LL;
        QTest::newRow("forward across the 1 MiB border") << acrossBorder << "needle" << 10LL << true << true << MiB
                                                         << 10 + MiB - 1 << 6LL;
        QTest::newRow("backward across the 1 MiB border") << backwardBorder << "needle" << 3 * MiB << false << true
                                                          << MiB << backwardMatch << 6LL;
    }

    void findsTheRightOccurrence()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, query);
        QFETCH(qint64, startOffset);
        QFETCH(bool, forward);
        QFETCH(bool, matchCase);
        QFETCH(qint64, chunkSize);
        QFETCH(qint64, offset);
        QFETCH(qint64, matchLength);

        const OpenedFilePtr file = fixture(bytes);
        SearchService service(chunkSize);
        const auto outcome = await(service.search(file, query, startOffset, forward, matchCase));
        // The outer value is checked first, with the error text as the message, because the lines
        // below dereference it.
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QCOMPARE(outcome.value->has_value(), offset >= 0);
        // Rows without a match carry a length of 0, which is not compared since there is no result
        // to read it from.
        if (offset >= 0) {
            QCOMPARE((*outcome.value)->offset, offset);
            QCOMPARE((*outcome.value)->matchLength, matchLength);
        }
        QVERIFY(!isOpenInProcess(file->path));
    }

    void anEmptyQueryTouchesNoFile()
    {
        // The path does not exist, so any attempt to open it would end in an error, as the next
        // test shows. A successful outcome with no match proves that the query was checked first.
        const OpenedFilePtr missing = std::make_shared<const OpenedFile>(
            OpenedFile{m_dir.filePath(QStringLiteral("missing.txt")), 10, TextFileEncoding::utf8, 0});
        const auto outcome = await(SearchService().search(missing, QString(), 0, true, true));
        QVERIFY(outcome.value && !outcome.value->has_value());
    }

    void aFailureNamesTheFile()
    {
        const OpenedFilePtr missing = std::make_shared<const OpenedFile>(
            OpenedFile{m_dir.filePath(QStringLiteral("missing.txt")), 10, TextFileEncoding::utf8, 0});
        const auto outcome = await(SearchService().search(missing, QStringLiteral("a"), 0, true, true));
        QVERIFY(!outcome.value);
        // The message has to begin with the full path and a colon, so that a caller can show it
        // without adding which file was meant.
        QVERIFY2(outcome.error.startsWith(missing->path + QStringLiteral(": ")), qPrintable(outcome.error));
    }

    void reportsProgressAfterEveryChunkWithoutAMatch_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QList<double>>("progress");
        // Forward from 2 over 14 bytes; backward from 14 down to 0.
        QTest::newRow("forward") << true << QList<double>{4 / 12.0, 8 / 12.0, 1.0};
        // The fraction is the part of the span already searched, not a position in the file.
        // Backward from 14, chunks of 4 leave a last one of 2, so the steps are 4, 8, 12 and 14
        // out of 14.
        QTest::newRow("backward") << false << QList<double>{4 / 14.0, 8 / 14.0, 12 / 14.0, 1.0};
    }

    void reportsProgressAfterEveryChunkWithoutAMatch()
    {
        QFETCH(bool, forward);
        QFETCH(QList<double>, progress);
        const OpenedFilePtr file = fixture(QByteArray(14, 'x'));
        SearchService service(4);
        QList<double> reported;
        // The callback holds a reference to a local list, which is sound because the search is
        // awaited within this statement.
        const auto outcome = await(service.search(file, QStringLiteral("y"), forward ? 2 : 14, forward, true,
                                                  [&reported](double f) { reported.append(f); }));
        QVERIFY(outcome.value && !outcome.value->has_value());
        QCOMPARE(reported, progress);
    }

    void noProgressForTheChunkWithTheMatch()
    {
        const OpenedFilePtr file = fixture("xxxxxxxxxy");
        SearchService service(4);
        QList<double> reported;
        const auto outcome = await(
            service.search(file, QStringLiteral("y"), 0, true, true, [&reported](double f) { reported.append(f); }));
        QVERIFY(outcome.value && outcome.value->has_value());
        QCOMPARE((*outcome.value)->offset, 9);
        // Chunks begin at 0, 4 and 8, and the "y" at 9 is in the third. The first two report 4/10
        // and 8/10; the third ends the search and reports nothing.
        QCOMPARE(reported, (QList<double>{0.4, 0.8}));
    }

    void cancelEndsTheSearchAndClosesTheFile_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("fromProgress");
        QTest::newRow("forward, at once") << true << false;
        QTest::newRow("backward, at once") << false << false;
        QTest::newRow("forward, between chunks") << true << true;
        QTest::newRow("backward, between chunks") << false << true;
    }

    void cancelEndsTheSearchAndClosesTheFile()
    {
        QFETCH(bool, forward);
        QFETCH(bool, fromProgress);
        QByteArray bytes(64 * 1024, 'x');
        // The match sits in the middle, 32 chunks away from either end, so a search that ignored
        // the cancel would report many chunks and then find it.
        bytes.replace(32 * 1024, 6, "needle");
        const OpenedFilePtr file = fixture(bytes);
        SearchService service(1024);
        int progressCalls = 0;
        // The search has already begun when this call returns, so a cancel issued before waiting
        // reaches it. The lambda refers to locals that have to live until the wait below is over.
        auto search = capture(service.search(file, QStringLiteral("needle"), forward ? 0 : bytes.size(), forward,
                                             true, [&](double) {
                                                 ++progressCalls;
                                                 if (fromProgress)
                                                     service.cancel();
                                             }));
        if (!fromProgress)
            service.cancel();
        const auto outcome = QCoro::waitFor(std::move(search));
        QVERIFY(outcome.value && !outcome.value->has_value());
        // A chunk already being read when the cancel comes is still examined.
        QVERIFY(progressCalls <= 1);
        // When the cancel comes from the callback, the first report must have happened, and the
        // limit above then makes it the last.
        if (fromProgress)
            QCOMPARE(progressCalls, 1);
        QVERIFY(!isOpenInProcess(file->path));
    }

    void aCancelBeforeTheSearchHasNoEffect()
    {
        const OpenedFilePtr file = fixture("abc");
        SearchService service;
        // A cancel applies to a running search and must not be remembered, or the first search on
        // this service would end with nothing.
        service.cancel();
        const auto outcome = await(service.search(file, QStringLiteral("c"), 0, true, true));
        QVERIFY(outcome.value && outcome.value->has_value());
        QCOMPARE((*outcome.value)->offset, 2);
    }

    // Random files, queries, offsets, chunk sizes and encodings against the
    // every-position oracle.
    void agreesWithTestingEveryPosition()
    {
        // The fixed seed makes each run draw the same cases, so a failing round can be repeated.
        QRandomGenerator random(5);
        // The units are picked to collide: 4E00 and 6E00 differ in the case bit of their high
        // byte, and the low byte of 0141 is the code of "A". A byte-wise search or fold would
        // report false matches among them.
        const QList<QChar> units{u'a', u'A', u'b', u'\n', QChar(0x4E00), QChar(0x6E00), QChar(0x0141)};
        for (int round = 0; round < 300; ++round) {
            const auto encoding = TextFileEncoding(random.bounded(3));
            QString text;
            for (int i = int(random.bounded(40)); i > 0; --i)
                text += units[random.bounded(int(units.size()))];
            QByteArray bytes = TextEncoding::encode(text, encoding);
            // In half of the rounds one arbitrary byte goes in anywhere, the end included. In
            // UTF-16 this shifts what follows off the unit grid and makes the length odd; in UTF-8
            // it can break a character.
            if (random.bounded(2))
                bytes.insert(random.bounded(int(bytes.size()) + 1), char(random.bounded(256)));
            // UTF-16 gets its mark each time, UTF-8 in about half of the rounds, because bom()
            // returns nothing for UTF-8.
            const QByteArray mark =
                encoding == TextFileEncoding::utf8 && random.bounded(2) ? utf8Bom : TextEncoding::bom(encoding);
            bytes.prepend(mark);
            const OpenedFilePtr file = fixture(bytes);
            // The expected answer below is worked out with the drawn encoding, so the comparison
            // means something only if opening the file arrived at the same one.
            QCOMPARE(file->encoding, encoding);

            QString query;
            for (int i = 1 + int(random.bounded(3)); i > 0; --i)
                query += units[random.bounded(int(units.size()))];
            // Ranges from 0, which may lie inside the mark, to three bytes past the end of the
            // file, so clamping is exercised at both ends.
            const qint64 startOffset = qint64(random.bounded(int(bytes.size()) + 4));
            const bool forward = random.bounded(2);
            const bool matchCase = random.bounded(2);
            // Sizes from 1 to 9 bytes are often smaller than the pattern, which can take up to 9
            // bytes itself: three CJK characters in UTF-8.
            SearchService service(1 + random.bounded(9));
            const auto outcome = await(service.search(file, query, startOffset, forward, matchCase));
            QVERIFY2(outcome.value, qPrintable(outcome.error));
            const QByteArray pattern = TextEncoding::encode(query, encoding);
            const qint64 expected = oracle(bytes, *file, pattern, startOffset, forward, matchCase);
            QCOMPARE(outcome.value->has_value() ? (*outcome.value)->offset : -1, expected);
            if (expected >= 0)
                QCOMPARE((*outcome.value)->matchLength, pattern.size());
        }
    }

    void everyScanLevelAgreesWithTheNaiveScan_data()
    {
        QTest::addColumn<int>("level");
        // Indexed by the value of the scan level, so the order of the names has to follow the
        // enum. Levels that are not supported here get no row.
        const char *const names[] = {"portable", "SSE2", "AVX2"};
        for (const internal::ScanLevel level : internal::supportedScanLevels())
            QTest::newRow(names[int(level)]) << int(level);
    }

    // Buffers of several vector blocks, patterns planted whole and with one byte
    // changed or cut out of the buffer (up to 40 bytes, past the eight compared
    // at once), and pairs of bytes that differ only in the case bit, letters
    // and not: only a letter may meet the other case.
    void everyScanLevelAgreesWithTheNaiveScan()
    {
        QFETCH(int, level);
        QRandomGenerator random(11);
        // Neighbours such as "@" and "`", "[" and "{", "!" and 01, "0" and 10, or C1 and E1 differ
        // only in the case bit. The literal is split so that the "0" is not read as part of the
        // hex escape, and the explicit length keeps the final NUL.
        const QByteArray alphabet("aA@`zZ[{!\x01" "0\x10\xC1\xE1\n\0", 16);
        for (int round = 0; round < 3000; ++round) {
            // Uses the first 2 to 16 bytes of the alphabet. Round 0 draws only "a" and "A", where
            // matches are dense; round 14 draws from the whole set.
            const QByteArray letters = alphabet.left(2 + round % 15);
            QByteArray bytes = randomBytes(random, int(random.bounded(700)), letters);
            QByteArray pattern = randomBytes(random, 1 + int(random.bounded(16)), letters);
            if (!bytes.isEmpty() && random.bounded(3) == 0) {
                QByteArray planted = pattern;
                // The new byte may equal the old one, in which case the pattern is still planted
                // whole. The reference scan decides the expected answer, so that does no harm.
                if (random.bounded(2))
                    planted[random.bounded(int(planted.size()))] = letters[random.bounded(int(letters.size()))];
                // Near the end of the buffer fewer bytes are replaced than inserted, so the buffer
                // grows and the planted bytes stay complete.
                bytes.replace(random.bounded(int(bytes.size())), planted.size(), planted);
            } else if (!bytes.isEmpty() && random.bounded(2) == 0) {
                // A cut near the end is shorter than asked for but holds at least one byte,
                // because the position is below the size.
                pattern = bytes.mid(random.bounded(int(bytes.size())), 1 + int(random.bounded(40)));
            }
            const bool matchCase = random.bounded(2);
            const auto encoding = TextFileEncoding(round % 3);
            const internal::PatternScanner scanner(pattern, matchCase, encoding, internal::ScanLevel(level));
            QCOMPARE(scanner.indexOf(bytes), Reference::naiveIndexOf(bytes, pattern, matchCase, encoding));
            // Gives -1 to bytes.size(): from a limit that allows no start at all to one beyond the
            // last possible start.
            const qsizetype highest = qsizetype(random.bounded(int(bytes.size()) + 2)) - 1;
            QCOMPARE(scanner.lastIndexOf(bytes, highest),
                     Reference::naiveLastIndexOf(bytes, pattern, highest, matchCase, encoding));
            QCOMPARE(scanner.lastIndexOf(bytes, bytes.size()),
                     Reference::naiveLastIndexOf(bytes, pattern, bytes.size(), matchCase, encoding));
            std::vector<qsizetype> starts;
            // The scanner appends to the vector, so a fresh one is needed in each round for the
            // comparison.
            scanner.appendAllIndexes(bytes, starts);
            QCOMPARE(starts, Reference::naiveAllIndexes(bytes, pattern, matchCase, encoding));
        }
    }

    // A chunk read and scanned in pieces smaller than itself gives the answer
    // of scanning the whole chunk at once, in both directions.
    void aChunkReadInPiecesAgreesWithTheWholeChunk()
    {
        QRandomGenerator random(13);
        const QByteArray bytes = randomBytes(random, 3000, "abAB\n");
        const QString path = writeFile(m_dir, QStringLiteral("pieces.txt"), bytes);
        for (int round = 0; round < 600; ++round) {
            const QByteArray pattern = randomBytes(random, 1 + int(random.bounded(7)), "abAB\n");
            const bool forward = random.bounded(2);
            const bool matchCase = random.bounded(2);
            const qint64 chunkSize = 1 + random.bounded(400);
            const qsizetype pieceSize = 1 + random.bounded(int(chunkSize));
            // Only shifts where the data is taken to begin; no mark is written to this file.
            const qint64 bom = random.bounded(3);
            const internal::ChunkPlan plan{forward, bom, bytes.size(), pattern.size(), chunkSize};
            // The position is the first start to test when going forward, but the exclusive upper
            // end when going backward. Adding 1 there keeps at least one start below it, so
            // hasChunkAt() must hold for both directions.
            const qint64 position = bom + random.bounded(int(bytes.size() - bom)) + (forward ? 0 : 1);
            QVERIFY(plan.hasChunkAt(position));
            const internal::ChunkRequest chunk = plan.chunkAt(position);

            const internal::ChunkReader reader(path, pattern, matchCase, TextFileEncoding::utf8, pieceSize);
            const internal::ChunkScan scan = reader.scan(chunk);
            const QByteArray whole = bytes.mid(chunk.offset, chunk.count);
            // The match and highestStart count from the start of the chunk, which is why the
            // reference scans a copy cut out at chunk.offset and not the whole array.
            QCOMPARE(scan.match, forward ? Reference::naiveIndexOf(whole, pattern, matchCase)
                                         : Reference::naiveLastIndexOf(whole, pattern, chunk.highestStart, matchCase));
            // A forward scan without a match has to have looked at the whole chunk. With a match,
            // or backward, this test makes no demand on the number of bytes read.
            if (forward && scan.match < 0)
                QCOMPARE(scan.bytesRead, chunk.count);
        }
    }

    void aStoppedReaderReadsNoMore()
    {
        const QString path = writeFile(m_dir, QStringLiteral("stopped.txt"), "xxneedlexx");
        internal::ChunkReader reader(path, "needle", true, TextFileEncoding::utf8, 4);
        // Position 0, data length 10, pattern length 6 and chunk size 4. The match at 2 ends at 8,
        // so the request must cover more than the 4 start positions, and the reader needs more
        // than one piece of 4 bytes.
        const internal::ChunkRequest chunk = internal::forwardChunk(0, 10, 6, 4);
        QCOMPARE(reader.scan(chunk).match, 2);
        reader.stop();
        // The same request found the match a moment ago, so the -1 can come only from the stop.
        QCOMPARE(reader.scan(chunk).match, -1);
    }

    void aFileShorterThanWhenOpened_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("offset"); // -1: none
        QTest::addColumn<QList<double>>("progress");
        // Recorded as 40 bytes, searched for "y" in chunks of 4. Forward, the
        // read at 8 comes back short, the search goes on at 10 and ends there
        // with nothing read; backward, the chunks past the real end are empty.
        QTest::newRow("forward, no match") << true << QByteArray(10, 'x') << -1LL << QList<double>{0.1, 0.2, 0.25};
        QTest::newRow("forward, match in the short chunk") << true << QByteArray("xxxxxxxxxy") << 9LL
                                                           << QList<double>{0.1, 0.2};
        // Walking down from 40, seven chunks without a match end at 12, which is 28/40 = 0.7. The
        // eighth covers 8 to 11, finds the "y" at 9 and reports no progress.
        QTest::newRow("backward from past the real end")
            << false << QByteArray("xxxxxxxxxy") << 9LL << QList<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
    }

    void aFileShorterThanWhenOpened()
    {
        QFETCH(bool, forward);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, offset);
        QFETCH(QList<double>, progress);
        // The record is built by hand because opening the file would note its real length of 10.
        const OpenedFilePtr file = std::make_shared<const OpenedFile>(
            OpenedFile{writeFile(m_dir, QStringLiteral("shrunk.txt"), bytes), 40, TextFileEncoding::utf8, 0});
        SearchService service(4);
        QList<double> reported;
        const auto outcome = await(service.search(file, QStringLiteral("y"), forward ? 0 : 40, forward, true,
                                                  [&reported](double f) { reported.append(f); }));
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QCOMPARE(outcome.value->has_value() ? (*outcome.value)->offset : -1, offset);
        QCOMPARE(reported, progress);
        QVERIFY(!isOpenInProcess(file->path));
    }

    void aNearMatchCostsOneChunk_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("onTheText");
        QTest::newRow("forward") << true << false;
        QTest::newRow("backward") << false << false;
        QTest::newRow("forward on the text") << true << true;
    }

    // A match in the first chunk is found before the search reads ahead: the
    // read-ahead grows only with chunks that held none.
    void aNearMatchCostsOneChunk()
    {
        QFETCH(bool, forward);
        QFETCH(bool, onTheText);
        constexpr qint64 chunk = 64 * 1024;
        QByteArray bytes(32 * chunk, 'x');
        // Puts a line feed after each 99 bytes, so that the text search has a short line to finish
        // behind its chunk instead of one that runs through the whole file.
        for (qint64 end = 99; end < bytes.size(); end += 100)
            bytes[end] = '\n';
        const qint64 needle = forward ? 1'000 : bytes.size() - 1'000;
        bytes.replace(needle, 6, "needle");
        const OpenedFilePtr file = fixture(bytes);
        SearchService service(chunk);
        // Taken after the file was written and opened, so the difference below covers the search
        // and not the setup.
        const std::optional<qint64> readBefore = bytesReadByProcess();
        if (!readBefore)
            QSKIP("no /proc/self/io to count the bytes read");
        // The query has no special characters, so as a regular expression it matches the same
        // bytes and the expected offset is the same in all rows.
        const MatchOptions options{.matchCase = true, .regularExpression = onTheText};
        const auto outcome = await(service.search(file, QStringLiteral("needle"), forward ? 0 : bytes.size(), forward,
                                                  options));
        // The limit comes to 192 KiB, while the file has 2 MiB; a search that read far ahead
        // before its first chunk was examined would exceed it.
        const qint64 read = *bytesReadByProcess() - *readBefore;
        QVERIFY(outcome.value && outcome.value->has_value());
        QCOMPARE((*outcome.value)->offset, needle);
        // The chunk, and the line the text search reads past it.
        QVERIFY2(read <= chunk + 2 * 65'536, qPrintable(QString::number(read)));
    }

    void aCancelIgnoresAMatchAlreadyReadAhead_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("forward") << true;
        QTest::newRow("backward") << false;
    }

    // The chunk two ahead holds a match and is on the pool, or already done,
    // when the cancel comes after the first chunk: the search still ends with
    // nothing, as if it had never been read.
    void aCancelIgnoresAMatchAlreadyReadAhead()
    {
        QFETCH(bool, forward);
        QByteArray bytes(64 * 1024, 'x');
        // Forward the match starts at 2058, in the third chunk of 1024. Backward it starts 2058
        // bytes before the end and is over before the last two chunks begin, so it is in the third
        // chunk from that side as well.
        bytes.replace(forward ? 2 * 1024 + 10 : bytes.size() - 2 * 1024 - 10, 6, "needle");
        const OpenedFilePtr file = fixture(bytes);
        SearchService service(1024);
        int progressCalls = 0;
        const auto outcome = await(service.search(file, QStringLiteral("needle"), forward ? 0 : bytes.size(), forward,
                                                  true, [&](double) {
                                                      ++progressCalls;
                                                      service.cancel();
                                                  }));
        QVERIFY(outcome.value && !outcome.value->has_value());
        // Exactly one report shows that the search took no further chunk into account after the
        // cancel, whatever the pool had finished by then.
        QCOMPARE(progressCalls, 1);
        QVERIFY(!isOpenInProcess(file->path));
    }
};

// The tests need an event loop to wait for the coroutines but no windows, so a core application is
// enough. The generated moc code is included below because the class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(TestSearchService)
#include "tst_search_service.moc"
