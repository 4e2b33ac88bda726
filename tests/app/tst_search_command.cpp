#include "command_units_fixture.h"
#include "viewer_typography.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

// Search, on the units of a recording context.
class TestSearchCommand : public QObject, private CommandUnitsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void init() { build(); }
    void cleanup() { tearDown(); }

    // --- Where a search starts and what it finds ------------------------------------------------

    void nextAndPreviousContinueFromTheLastMatch()
    {
        open(writeFile(m_dir, QStringLiteral("overlap.txt"), "zaaaa\n"));
        search(QStringLiteral("aa"));
        QCOMPARE(matchOffset(), 1);
        QCOMPARE(context().status(), QStringLiteral("Match at byte 1"));
        QCOMPARE(shown().highlightStart(), 1);
        QCOMPARE(shown().highlightLength(), 2);
        // Forward skips the occurrence overlapping from the right (2) and finds
        // the adjacent one (3).
        search(QStringLiteral("aa"));
        QCOMPARE(matchOffset(), 3);
        // Backward finds the one overlapping from the left.
        search(QStringLiteral("aa"), false);
        QCOMPARE(matchOffset(), 2);
        // From 4 on there is none; the match and its highlight stay.
        search(QStringLiteral("aa"));
        QCOMPARE(context().status(), QStringLiteral("No further match found from the current position"));
        QCOMPARE(matchOffset(), 2);
        QCOMPARE(shown().highlightStart(), 2);
    }

    void searchStartsAtTheCaretOrTheTopLine()
    {
        open(writeFile(m_dir, QStringLiteral("caret.txt"), "key one\nkey two\nkey three\nkey four\n"));
        // A caret placed by the user: an occurrence starting exactly there is found.
        context().content().setSelection(TextSelection{16, 16}, true);
        search(QStringLiteral("key"));
        QCOMPARE(matchOffset(), 16);

        // Another window shown: the search starts at the line at the top of the view.
        QCoro::waitFor(units().open.loadAt(0, WindowAnchor::start));
        const double lineHeight = ViewerTypography::measure().lineHeight;
        context().fakeHost.scroll = ScrollMetrics{3 * lineHeight + 1, 100, 50};
        search(QStringLiteral("key"));
        QCOMPARE(matchOffset(), 26);
    }

    // The line gone to takes the caret: the next search starts there, neither
    // from the top of the window nor on from the match before.
    void searchAfterAGoToStartsOnTheLineGoneTo()
    {
        open(writeFile(m_dir, QStringLiteral("goto.txt"), "key one\nkey two\nkey three\nkey four\n"));
        search(QStringLiteral("key"));
        search(QStringLiteral("key"));
        QCOMPARE(matchOffset(), 8);

        QCoro::waitFor(units().goToLine.run(QStringLiteral("4")));
        QCOMPARE(shown().markedLine(), 3);
        // Where the surface puts the caret on the marked line.
        QVERIFY(context().content().setSelection(TextSelection{26, 26}, false));
        search(QStringLiteral("key"));
        QCOMPARE(matchOffset(), 26);

        // Content without a marked line still puts no caret of the user's.
        QCoro::waitFor(units().open.loadAt(0, WindowAnchor::start));
        QVERIFY(!context().content().setSelection(TextSelection{16, 16}, false));
        search(QStringLiteral("key"));
        QCOMPARE(matchOffset(), 0);
    }

    void searchAfterDamagedUtf8StartsAtTheCaret()
    {
        // Each damaged byte shows as one U+FFFD, which in the file is one byte.
        // The valid sequence before them keeps the file UTF-8.
        open(writeFile(m_dir, QStringLiteral("damaged.txt"), "\xC3\xA9\x80\x80\x80key key\n"));
        QVERIFY(shown().window()->replacedInvalid);
        context().content().setSelection(TextSelection{5, 5}, true);
        search(QStringLiteral("key"));
        QCOMPARE(matchOffset(), 9);
        QCOMPARE(shown().highlightStart(), 8);
    }

    void utf16BytesAcrossTwoUnitsAreNoMatch()
    {
        // Units 0x4161 0x6200 0x000A: the bytes 41 00 ("A") at offset 3 straddle two units.
        open(writeFile(m_dir, QStringLiteral("odd.txt"), QByteArray("\xFF\xFE\x61\x41\x00\x62\x0A\x00", 8)));
        search(QStringLiteral("A"));
        QCOMPARE(matchOffset(), -1);
        search(QString(QChar(0x6200)));
        QCOMPARE(matchOffset(), 4);
        QCOMPARE(shown().highlightStart(), 1);
    }

    // A search passes over a line its expression is too complex for, and
    // says which: by its number once the lines are counted, else by its byte.
    void aSearchNamesALineItsExpressionWasTooComplexFor_data()
    {
        QTest::addColumn<bool>("counted");
        QTest::addColumn<QString>("note");
        QTest::newRow("counted") << true << u". Line 500 was skipped: the expression is too complex for it"_qs;
        QTest::newRow("not counted") << false
                                     << u". The line at byte 3,493 was skipped: the expression is too complex for it"_qs;
    }

    void aSearchNamesALineItsExpressionWasTooComplexFor()
    {
        QFETCH(bool, counted);
        QFETCH(QString, note);
        QByteArray bytes;
        for (int line = 1; line <= 2500; ++line) {
            bytes += line == 500 ? "abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh Q tail\n"
                     : line % 1000 == 0 ? "word Q\n"
                                        : "word x\n";
        }
        context().showFile(writeFile(m_dir, QStringLiteral("complex.log"), bytes));
        if (counted)
            QCoro::waitFor(units().schedule.start(shown().displayFile()));
        QCOMPARE(shown().statistics().has_value(), counted);
        // The lookahead keeps it from the linear-time engine.
        QCoro::waitFor(units().search.search(true, QStringLiteral(R"(^(?=(\w+\s?)+Q$))"), regularExpression()));
        QCOMPARE(units().search.lastMatch() ? units().search.lastMatch()->offset : -1, bytes.indexOf("word Q"));
        QVERIFY2(context().status().endsWith(note), qPrintable(context().status()));
    }

    // --- Failures and stale results -------------------------------------------------------------

    void searchWithoutAFileOrAQuery()
    {
        QCoro::waitFor(units().search.search(true, QStringLiteral("x"), plainQuery()));
        QCOMPARE(context().status(), QStringLiteral("Open a file before searching"));
        context().showFile(writeFile(m_dir, QStringLiteral("q.log"), "x\n"));
        QCoro::waitFor(units().search.search(true, QString(), plainQuery()));
        QCOMPARE(context().status(), QStringLiteral("Enter text to search for"));
        QCOMPARE(context().fakeHost.searchFocusRequests, 1);
        QVERIFY(context().begun.isEmpty());
    }

    void aReadFailureIsReported()
    {
        const QString path = writeFile(m_dir, QStringLiteral("gone.log"), logLines(100));
        context().showFile(path);
        QVERIFY(QFile::remove(path));
        QCoro::waitFor(units().search.search(true, QStringLiteral("ERROR"), plainQuery()));
        QVERIFY2(context().status().startsWith(QStringLiteral("Search failed: ") + path), qPrintable(context().status()));
        QCOMPARE(context().failures.size(), 1);
        QCOMPARE(context().logged.size(), 1);
        QVERIFY(!context().isBusy());
    }

    void aStaleSearchResultChangesNothing()
    {
        context().showFile(writeFile(m_dir, QStringLiteral("stale.log"), logLines(1000)));
        BlockedPool pool;
        auto running = units().search.search(true, QStringLiteral("ERROR"), plainQuery());
        QCoro::waitFor(units().open.close(true));
        pool.release();
        QCoro::waitFor(std::move(running));
        QCOMPARE(context().status(), QStringLiteral("File closed"));
        QVERIFY(!shown().window() && !units().search.lastMatch() && !context().isBusy());
        QCOMPARE(context().installs.size(), 1);
    }

    // A search overtaken by other content fails unseen when it fails, and
    // leaves nothing busy behind it.
    void aStaleSearchsFailureLeavesNoActivity()
    {
        const QString path = writeFile(m_dir, QStringLiteral("searched.log"), logLines(200));
        context().showFile(path);
        const NewContent other = context().openedSource(writeFile(m_dir, QStringLiteral("other.log"), "other\n"));
        BlockedPool pool;
        auto searching = units().search.search(true, QStringLiteral("request 150"), plainQuery());
        QCOMPARE(context().foreground(), Activity::searching);
        context().show(other);
        QVERIFY(QFile::remove(path));
        pool.release();
        QCoro::waitFor(std::move(searching));
        QCOMPARE(context().foreground(), Activity::idle);
        QCOMPARE(context().dropped, 1);
        QVERIFY(context().failures.isEmpty());
        QVERIFY(context().logged.isEmpty());
        QCOMPARE(context().status(), QStringLiteral("File opened"));
        QCOMPARE(shown().displayFile(), other.document->file());
        QVERIFY(!units().search.lastMatch());
    }
};

QTEST_MAIN(TestSearchCommand)
#include "tst_search_command.moc"
