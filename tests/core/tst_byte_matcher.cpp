/*
 * Checks internal::OccurrenceScanner, which receives its data block by block, against a plain
 * search over the whole data. Both sides are brought to one form, the index in the whole data of
 * each occurrence's last byte. Hand-written cases run at every block size and also test the plain
 * search itself; random cases then compare the two on inputs nobody worked out by hand. The
 * scanner carries a partly matched occurrence from one scan() call to the next, so one scanner
 * must get all blocks of an input in order.
 */
#include "pattern_scanner.h"
#include "reference_scans.h"
#include "text_encoding.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

namespace {

// Indexes at which an occurrence ends, from every start the plain definition
// accepts.
std::vector<qsizetype> plainEnds(const QByteArray &data, const QByteArray &pattern, bool matchCase,
                                 TextFileEncoding encoding)
{
    std::vector<qsizetype> ends = Reference::naiveAllIndexes(data, pattern, matchCase, encoding);
    // Turns starts into ends: "aa" in "aaaa" starts at 0, 1 and 2, so it ends at 1, 2 and 3.
    for (qsizetype &end : ends)
        end += pattern.size() - 1;
    return ends;
}

// The scanner's ends, the data cut into blocks of the given size.
std::vector<qsizetype> scannedEnds(const QByteArray &data, const QByteArray &pattern, bool matchCase,
                                   TextFileEncoding encoding, qsizetype blockSize)
{
    // One scanner serves all blocks; a new one per block would lose occurrences that cross a
    // border.
    internal::OccurrenceScanner scanner(pattern, matchCase, encoding);
    std::vector<qsizetype> found;
    // blockSize must be at least 1, or the loop would not advance. The last block may be shorter.
    for (qsizetype at = 0; at < data.size(); at += blockSize) {
        std::vector<qsizetype> ends;
        scanner.scan(QByteArrayView(data).sliced(at, qMin(blockSize, data.size() - at)), ends);
        // Ends are relative to their block. For "abababc" in blocks of 3, the last block starts at
        // 6 and reports 0, which becomes 6. The start of that occurrence lies in an earlier block,
        // which is why ends are compared.
        for (const qsizetype end : ends)
            found.push_back(at + end);
    }
    return found;
}

} // namespace

class TestByteMatcher : public QObject
{
    Q_OBJECT

private slots:
    void reportsEveryOccurrenceEnd_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<TextFileEncoding>("encoding");
        QTest::addColumn<QList<qsizetype>>("ends");

        const auto utf8 = TextFileEncoding::utf8;
        const auto le = TextFileEncoding::utf16LittleEndian;
        const auto be = TextFileEncoding::utf16BigEndian;
        QTest::newRow("overlapping") << QByteArray("aaaa") << QByteArray("aa") << true << utf8
                                     << QList<qsizetype>{1, 2, 3};
        // After "abab" the next "a" does not fit, but the last "ab" still counts as a beginning,
        // so the match from index 2 completes at 6. Starting over at the mismatch would miss it.
        QTest::newRow("failure links") << QByteArray("abababc") << QByteArray("ababc") << true << utf8
                                       << QList<qsizetype>{6};
        QTest::newRow("folded") << QByteArray("xERRor") << QByteArray("eRRoR") << false << utf8 << QList<qsizetype>{5};
        // With case matched, the "ERRor" at index 1 is passed over and the word from 7 to 11
        // remains.
        QTest::newRow("exact") << QByteArray("xERRor error") << QByteArray("error") << true << utf8
                               << QList<qsizetype>{11};
        // The second bytes, 84 and A4, differ by 0x20 just as ASCII upper and lower case do, so
        // folding by that bit alone would report a false match.
        QTest::newRow("no letters beyond ASCII fold") << QByteArray("\xC3\x84") << QByteArray("\xC3\xA4") << false
                                                      << utf8 << QList<qsizetype>{};
        // In UTF-16 only a unit that is an ASCII letter folds, and an
        // occurrence starts on a unit.
        QTest::newRow("UTF-16 LE high byte does not fold") << QByteArray("\x00\x41", 2) << QByteArray("\x00\x61", 2)
                                                           << false << le << QList<qsizetype>{};
        // The unit here is 0x4100, not the letter 0x0041, although one of its bytes looks like
        // "A".
        QTest::newRow("UTF-16 BE high byte does not fold") << QByteArray("\x41\x00", 2) << QByteArray("\x61\x00", 2)
                                                           << false << be << QList<qsizetype>{};
        // The second unit is 0x0041 and folds to 0x0061; it fills bytes 2 and 3.
        QTest::newRow("UTF-16 LE letter unit folds") << QByteArray("\x00\x00\x41\x00", 4)
                                                     << QByteArray("\x61\x00", 2) << false << le
                                                     << QList<qsizetype>{3};
        // Starts at bytes 0 and 2, one unit apart, give ends 3 and 5.
        QTest::newRow("UTF-16 BE units overlap") << QByteArray("\x00\x61\x00\x61\x00\x61", 6)
                                                 << QByteArray("\x00\x61\x00\x61", 4) << true << be
                                                 << QList<qsizetype>{3, 5};
        // The bytes 61 00 do occur, but at offset 1, across the units 0x6161 and 0x6200.
        QTest::newRow("UTF-16 odd offset is none") << QByteArray("\x61\x61\x00\x62", 4)
                                                   << QByteArray("\x61\x00", 2) << true << le << QList<qsizetype>{};
    }

    void reportsEveryOccurrenceEnd()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, pattern);
        QFETCH(bool, matchCase);
        QFETCH(TextFileEncoding, encoding);
        QFETCH(QList<qsizetype>, ends);

        // From single bytes up to the whole input at once, so each possible border inside an
        // occurrence is tried.
        for (qsizetype blockSize = 1; blockSize <= data.size(); ++blockSize) {
            const std::vector<qsizetype> found = scannedEnds(data, pattern, matchCase, encoding, blockSize);
            QCOMPARE(QList<qsizetype>(found.begin(), found.end()), ends);
        }
        // The plain search must meet the same expected ends, since the random test relies on it as
        // the measure.
        const std::vector<qsizetype> plain = plainEnds(data, pattern, matchCase, encoding);
        QCOMPARE(QList<qsizetype>(plain.begin(), plain.end()), ends);
    }

    // The block scanner must report the plain definition's ends, whatever the
    // block borders (of odd sizes too, so UTF-16 units straddle them).
    void scannerAgreesWithThePlainDefinition()
    {
        // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
        QRandomGenerator random(3);
        // The few characters make matches frequent, and both cases of each letter exercise
        // folding. The explicit length keeps the final zero byte, which is half of an ASCII
        // letter's unit in UTF-16.
        const QByteArray alphabet("abAB\n\0", 6);
        for (int round = 0; round < 3000; ++round) {
            const auto encoding = TextFileEncoding(round % 3);
            // Long inputs reach the 32-position vector steps of the literal scan.
            const bool longInput = round % 3 == 0;
            QByteArray data;
            // The bound is exclusive and zero is possible; with empty data no block is scanned and
            // both sides must report nothing.
            const int size = random.bounded(longInput ? 700 : 120);
            for (int i = 0; i < size; ++i)
                data += alphabet[random.bounded(alphabet.size())];
            QByteArray pattern;
            // One to 4 bytes, or up to 40 in every tenth round; the added 1 keeps the pattern from
            // being empty.
            const int patternSize = 1 + random.bounded(round % 10 == 0 ? 40 : 4);
            for (int i = 0; i < patternSize; ++i)
                pattern += alphabet[random.bounded(int(alphabet.size()))];
            const bool matchCase = random.bounded(2) == 0;

            // Scans like scannedEnds(), but with a new block size at each step, so borders fall
            // unevenly.
            internal::OccurrenceScanner scanner(pattern, matchCase, encoding);
            std::vector<qsizetype> found;
            for (qsizetype at = 0; at < data.size();) {
                // At least one byte, so the loop advances, and at most what is left.
                const qsizetype block = qMin(data.size() - at, qsizetype(1 + random.bounded(longInput ? 250 : 40)));
                std::vector<qsizetype> ends;
                scanner.scan(QByteArrayView(data).sliced(at, block), ends);
                for (const qsizetype end : ends)
                    found.push_back(at + end);
                at += block;
            }
            // Compares whole vectors, so a missing, repeated or misplaced end fails.
            QCOMPARE(found, plainEnds(data, pattern, matchCase, encoding));
        }
    }
};

QTEST_GUILESS_MAIN(TestByteMatcher)
#include "tst_byte_matcher.moc"
