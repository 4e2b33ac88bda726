/*
 * Checks two searchers for a byte pattern: a reference matcher fed one byte at a time and a
 * scanner fed whole blocks. Fixed cases pin down what the matcher reports, then random data holds
 * the scanner to the same answers. Both report the index of an occurrence's last byte, and
 * overlapping occurrences count separately.
 */
#include "pattern_scanner.h"
#include "reference_scans.h"
#include "text_encoding.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

namespace {

// Indexes at which the matcher reports an occurrence end, byte by byte.
std::vector<qsizetype> matcherEnds(const QByteArray &data, const QByteArray &pattern, bool matchCase)
{
    Reference::ByteMatcher matcher(pattern, matchCase);
    std::vector<qsizetype> ends;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (matcher.add(static_cast<unsigned char>(data[i])))
            ends.push_back(i);
    }
    return ends;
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
        QTest::addColumn<QList<qsizetype>>("ends");

        QTest::newRow("overlapping") << QByteArray("aaaa") << QByteArray("aa") << true << QList<qsizetype>{1, 2, 3};
        // After "abab" the matcher wants "c" but reads "a"; it must fall back to the prefix "ab"
        // and go on from there to end at index 6. Starting over would miss the match.
        QTest::newRow("failure links") << QByteArray("abababc") << QByteArray("ababc") << true << QList<qsizetype>{6};
        QTest::newRow("folded") << QByteArray("xERRor") << QByteArray("eRRoR") << false << QList<qsizetype>{5};
        QTest::newRow("exact") << QByteArray("xERRor error") << QByteArray("error") << true << QList<qsizetype>{11};
        // Folding works on bytes: the high byte 0x41 of a UTF-16 unit folds to 0x61.
        QTest::newRow("UTF-16 high byte folds") << QByteArray("\x00\x41", 2) << QByteArray("\x00\x61", 2) << false
                                                << QList<qsizetype>{1};
        QTest::newRow("no letters beyond ASCII fold") << QByteArray("\xC3\x84") << QByteArray("\xC3\xA4") << false
                                                      << QList<qsizetype>{};
    }

    void reportsEveryOccurrenceEnd()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, pattern);
        QFETCH(bool, matchCase);
        QFETCH(QList<qsizetype>, ends);

        const std::vector<qsizetype> found = matcherEnds(data, pattern, matchCase);
        QCOMPARE(QList<qsizetype>(found.begin(), found.end()), ends);
    }

    // The block scanner must report the matcher's ends, whatever the block
    // borders.
    void scannerAgreesWithTheMatcher()
    {
        // A fixed seed, so a failing round comes up again on the next run.
        QRandomGenerator random(3);
        const QByteArray alphabet("abAB\n");
        for (int round = 0; round < 3000; ++round) {
            // Long inputs reach the 32-position vector steps of the literal scan.
            const bool longInput = round % 3 == 0;
            QByteArray data;
            const int size = random.bounded(longInput ? 700 : 120);
            for (int i = 0; i < size; ++i)
                data += alphabet[random.bounded(alphabet.size())];
            QByteArray pattern;
            const int patternSize = 1 + random.bounded(round % 10 == 0 ? 40 : 4);
            // Only the four letters are drawn, so a pattern never holds the line feed that the
            // data may contain.
            for (int i = 0; i < patternSize; ++i)
                pattern += alphabet[random.bounded(4)];
            const bool matchCase = random.bounded(2) == 0;

            // One scanner serves all blocks of a round, since it must carry a half-matched
            // occurrence over a border.
            internal::OccurrenceScanner scanner(pattern, matchCase);
            std::vector<qsizetype> found;
            for (qsizetype at = 0; at < data.size();) {
                // Blocks hold at least one byte, so the loop always moves on; qMin keeps the last
                // one inside the data.
                const qsizetype block = qMin(data.size() - at, qsizetype(1 + random.bounded(longInput ? 250 : 40)));
                std::vector<qsizetype> ends;
                scanner.scan(QByteArrayView(data).sliced(at, block), ends);
                // The scanner counts from the start of its block: end 2 in a block at 10 is index
                // 12 of the data. An occurrence begun in an earlier block is reported in the block
                // where it ends.
                for (const qsizetype end : ends)
                    found.push_back(at + end);
                at += block;
            }
            QCOMPARE(found, matcherEnds(data, pattern, matchCase));
        }
    }
};

QTEST_GUILESS_MAIN(TestByteMatcher)
#include "tst_byte_matcher.moc"
