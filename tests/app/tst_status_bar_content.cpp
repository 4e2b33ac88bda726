/*
 * Checks how a StatusSnapshot becomes the text, busy flag and metrics of a status bar, and how the
 * number and JSON helpers behind such texts behave. The tests fill a snapshot by hand, with file
 * records made in memory from invented paths, and pass it straight to statusBarContent().
 * Table-driven slots come in pairs: the one ending in _data adds rows, and Qt Test runs its
 * partner once for each row. Strings are compared whole, so wording, decimals and the order of the
 * metrics are all part of what is fixed here.
 */
#include "file_kind.h"
#include "status_bar_content.h"

#include <QTest>

namespace {

// The record is filled by position, so a field added to or moved in OpenedFile must be followed
// here. The encoding is fixed, which is why the full metric lists below all carry "UTF-8".
OpenedFilePtr file(const QString &path, qint64 length)
{
    return std::make_shared<const OpenedFile>(OpenedFile{path, length, TextFileEncoding::utf8, 0});
}

// Comparing plain string lists checks number, order and wording of the metrics in one step.
// Symbols and emphasis are dropped here and have checks of their own.
QStringList metricTexts(const StatusBarContent &content)
{
    QStringList texts;
    for (const StatusMetric &metric : content.metrics)
        texts.append(metric.text);
    return texts;
}

} // namespace

class TestStatusBarContent : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("counting");
        // A negative progress or count means "not known": texts() then leaves the snapshot's field
        // at its default. Zero is a known value and would be set.
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("metrics");

        // The LL suffix makes the product 64-bit; 10,737,418,240 does not fit a 32-bit int.
        const qint64 tenGB = 10LL * 1024 * 1024 * 1024;
        // A known progress turns into bytes done: 0.25 of 10 GB gives "2.50 GB / 10.00 GB", and
        // this text takes the place of the "Ready" status.
        QTest::newRow("counting at 25%") << "/d/big.log" << tenGB << true << 0.25 << -1LL << false
                                         << "Counting lines: 25.0%  \u2022  2.50 GB / 10.00 GB"
                                         << QStringList{"10.00 GB", "UTF-8", "Counting lines\u2026", "0.0%"};
        QTest::newRow("json pending") << "/d/DATA.JSON" << 1536LL << false << -1.0 << -1LL << false << "Ready"
                                      << QStringList{"1.50 KB", "UTF-8", "Analysis pending", "0.0%"};
        // Counting without a progress value leaves the text at "Ready"; the count metric and the
        // busy flag alone show the work.
        QTest::newRow("json counting") << "/d/a.json" << 512LL << true << -1.0 << -1LL << false << "Ready"
                                       << QStringList{"512 B", "UTF-8", "Counting JSON objects\u2026", "0.0%"};
        QTest::newRow("json counted") << "/d/a.json" << 512LL << false << -1.0 << 1234LL << false << "Ready"
                                      << QStringList{"512 B", "UTF-8", "1,234 JSON objects", "0.0%"};
        // A filtered view has two sizes: the 2048 bytes of the result shown, and the 1 << 30 bytes
        // of the file it came from, which gets a metric of its own before the position.
        QTest::newRow("filtered") << "/tmp/moorglass_1.filtered.txt" << 2048LL << false << -1.0 << 1234567LL << true
                                  << "Ready"
                                  << QStringList{"2.00 KB result", "UTF-8", "1,234,567 lines", "1.00 GB source", "0.0%"};
    }

    void texts()
    {
        QFETCH(QString, path);
        QFETCH(qint64, length);
        QFETCH(bool, counting);
        QFETCH(double, progress);
        QFETCH(qint64, count);
        QFETCH(bool, filtered);
        QFETCH(QString, text);
        QFETCH(QStringList, metrics);

        StatusSnapshot state;
        state.status = QStringLiteral("Ready");
        state.displayFile = file(path, length);
        state.sourceFile = filtered ? file(QStringLiteral("/d/src.log"), 1LL << 30) : state.displayFile;
        // The position is left at its default, so the last metric is "0.0%" in each row.
        state.window = FileWindow{QStringLiteral("x"), 0, 1, true, false, false};
        state.counting = counting;
        if (progress >= 0)
            state.progress = progress;
        if (count >= 0)
            state.count = count;
        state.filtered = filtered;

        const StatusBarContent content = statusBarContent(state);
        QCOMPARE(content.text, text);
        // The snapshot's own busy flag is not set in this test, so counting alone has to make the
        // bar busy.
        QCOMPARE(content.busy, counting);
        QCOMPARE(metricTexts(content), metrics);
    }

    // Counting at 0.5 would otherwise put its progress in the text, as the first row of texts()
    // shows. With busy set, the command's status has to win.
    void aCommandInTheForegroundKeepsItsOwnText()
    {
        StatusSnapshot state;
        state.status = QStringLiteral("Searching forward\u2026");
        state.busy = true;
        state.counting = true;
        state.progress = 0.5;
        state.displayFile = file(QStringLiteral("/d/x.log"), 1000);
        const StatusBarContent content = statusBarContent(state);
        QCOMPARE(content.text, state.status);
        QVERIFY(content.busy && content.showProgress);
        QVERIFY(content.metrics.isEmpty()); // no window yet
    }

    void positionMetric()
    {
        StatusSnapshot state;
        state.displayFile = file(QStringLiteral("/d/x.log"), 1000);
        state.sourceFile = state.displayFile;
        state.window = FileWindow{QString(), 0, 1000, true, true, false};
        // A window from 0 to 1000 of a 1000-byte file holds the whole file, so the metric tells
        // that instead of a percentage.
        QCOMPARE(statusBarContent(state).metrics.last().text, QStringLiteral("100% loaded"));
        // The view's position, not the window's start.
        state.window = FileWindow{QString(), 333, 600, false, false, false};
        // The window's start would give 33.3%, so a result of 40.0% shows which of the two values
        // was used.
        state.position = 0.4;
        QCOMPARE(statusBarContent(state).metrics.last().text, QStringLiteral("40.0%"));
        QVERIFY(statusBarContent(state).metrics.last().emphasized);
        // This window reaches the end but not the start of the file: position 1 reads "100.0%",
        // which must stay distinct from "100% loaded".
        state.window = FileWindow{QString(), 400, 1000, false, true, false};
        state.position = 1;
        QCOMPARE(statusBarContent(state).metrics.last().text, QStringLiteral("100.0%"));
    }

    void theCaretStandsBeforeThePosition()
    {
        StatusSnapshot state;
        state.displayFile = file(QStringLiteral("/d/x.log"), 1000);
        state.sourceFile = state.displayFile;
        state.window = FileWindow{QString(), 333, 600, false, false, false};
        state.position = 0.333;
        state.count = 40000;
        state.caret = CaretPosition{12345, 7};
        // Line numbers are grouped like counts, 12345 as "12,345", while byte sizes below 1024 are
        // not: "1000 B".
        QCOMPARE(metricTexts(statusBarContent(state)),
                 (QStringList{"1000 B", "UTF-8", "40,000 lines", "Ln 12,345, Col 7", "33.3%"}));
        // Index 3 exists because the comparison above has already fixed five metrics; a failing
        // QCOMPARE returns from the slot.
        QCOMPARE(statusBarContent(state).metrics.at(3).symbol, StatusMetric::Symbol::caret);
    }

    // A change on disk and following stand before the file's own metrics; the
    // notice stays through other commands' messages.
    void liveMetrics_data()
    {
        // The enum travels through the table as an int and is cast back in liveMetrics().
        QTest::addColumn<int>("following");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QList<bool>>("emphasized");
        QTest::newRow("unchanged") << int(Following::off) << QString() << QStringList{"1000 B"} << QList<bool>{false};
        QTest::newRow("notice") << int(Following::off) << QStringLiteral("The file grew on disk \u2014 press F5 to reload")
                                << QStringList{"The file grew on disk \u2014 press F5 to reload", "1000 B"}
                                << QList<bool>{true, false};
        QTest::newRow("following") << int(Following::on) << QString() << QStringList{"Following", "1000 B"}
                                   << QList<bool>{true, false};
        // A pause is still shown, but without the emphasis that active following gets.
        QTest::newRow("paused") << int(Following::paused) << QString() << QStringList{"Following paused", "1000 B"}
                                << QList<bool>{false, false};
    }

    void liveMetrics()
    {
        QFETCH(int, following);
        QFETCH(QString, notice);
        QFETCH(QStringList, first);
        QFETCH(QList<bool>, emphasized);
        StatusSnapshot state;
        state.status = QStringLiteral("Match at byte 10");
        state.displayFile = file(QStringLiteral("/d/x.log"), 1000);
        state.sourceFile = state.displayFile;
        state.window = FileWindow{QString(), 0, 1000, true, true, false};
        state.following = Following(following);
        if (!notice.isEmpty())
            state.notice = notice;
        const StatusBarContent content = statusBarContent(state);
        QCOMPARE(content.text, state.status);
        // Just the leading metrics are compared, as many as the row names; the ones after the size
        // are left to the other tests.
        QCOMPARE(metricTexts(content).first(first.size()), first);
        // Each row has as many flags as texts, so the index stays within the metrics compared
        // above. The size's own flag is included, to show that emphasis does not spread to it.
        for (qsizetype i = 0; i < emphasized.size(); ++i)
            QCOMPARE(content.metrics[i].emphasized, emphasized[i]);
    }

    void numberFormats_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("integer");
        QTest::addColumn<QString>("bytes");
        QTest::newRow("0") << 0LL << "0" << "0 B";
        QTest::newRow("512") << 512LL << "512" << "512 B";
        // The unit changes at 1024, not 1000, so 1023 is grouped as an integer but remains a plain
        // byte count.
        QTest::newRow("1023") << 1023LL << "1,023" << "1023 B";
        QTest::newRow("1536") << 1536LL << "1,536" << "1.50 KB";
        QTest::newRow("1 GiB") << (1LL << 30) << "1,073,741,824" << "1.00 GB";
        // 1,234,567 / 1,048,576 is 1.177, rounded to two decimals.
        QTest::newRow("1234567") << 1234567LL << "1,234,567" << "1.18 MB";
        // PB is the last unit: 2^61 / 2^50 = 2048 stays in PB instead of moving up once more.
        QTest::newRow("2048 PB stays PB") << (1LL << 61) << "2,305,843,009,213,693,952" << "2048.00 PB";
        // The largest value is one below 2^63, a hair under 8192 PB, and rounds up to it without
        // overflowing.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9,223,372,036,854,775,807"
                                 << "8192.00 PB";
    }

    void numberFormats()
    {
        QFETCH(qint64, value);
        QFETCH(QString, integer);
        QFETCH(QString, bytes);
        QCOMPARE(formatInteger(value), integer);
        QCOMPARE(formatBytes(value), bytes);
    }

    // Grouping counts digits from the right and leaves the minus sign out: seven digits get two
    // commas, two digits get none.
    void negativeIntegersKeepTheirSign()
    {
        QCOMPARE(formatInteger(-1234567), QStringLiteral("-1,234,567"));
        QCOMPARE(formatInteger(-12), QStringLiteral("-12"));
    }

    // The end of the file name decides, in either case. A folder ending in .json does not make its
    // files JSON, and .jsonl is a different ending.
    void jsonByName()
    {
        QVERIFY(isJson(QStringLiteral("/d/a.json")));
        QVERIFY(isJson(QStringLiteral("/d/DATA.JSON")));
        QVERIFY(isJson(QStringLiteral("/tmp/moorglass_json_1.json")));
        QVERIFY(!isJson(QStringLiteral("/d.json/notes")));
        QVERIFY(!isJson(QStringLiteral("/d/a.jsonl")));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it for
// the slots to be found and linked.
QTEST_MAIN(TestStatusBarContent)
#include "tst_status_bar_content.moc"
