/*
 * Applies, repeats, replaces and clears line and JSON filters, and lets searches collide with
 * them. The result is a temporary file of its own, shown in place of the source, so the tests
 * follow three things together: which file is displayed, which query counts as applied, and which
 * files remain in the temporary folder. Workers may remove their files after the command has
 * ended, hence the QTRY checks on that folder. Tests of a collision start both commands before
 * awaiting either, or start the second from within the first one's progress report.
 */
#include "command_units_fixture.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

// The filter result: applying, showing and clearing it, and a search that
// meets it, on the units of a recording context.
class TestFilterSession : public QObject, private CommandUnitsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void init() { build(); }
    void cleanup() { tearDown(); }

    // --- Applying and clearing ------------------------------------------------------------------

    void filterPreconditions()
    {
        // No file has been shown yet, so this refusal comes before the query is looked at.
        QCoro::waitFor(units().filter.apply(QStringLiteral("x"), plainQuery()));
        QCOMPARE(context().status(), QStringLiteral("Open a file before filtering"));
        context().showFile(writeFile(m_dir, QStringLiteral("p.log"), "x\n"));
        QCoro::waitFor(units().filter.apply(QString(), plainQuery()));
        QCOMPARE(context().status(), QStringLiteral("Enter text to filter lines"));
        // Only the empty query sends the user back to the search field; the refusal for lack of a
        // file does not.
        QCOMPARE(context().fakeHost.searchFocusRequests, 1);
        QVERIFY(!units().filter.query());
        // Both refusals come before any activity begins, so there is none to end.
        QVERIFY(context().begun.isEmpty());
    }

    void filterShowsTheResultWithItsSourceNumbers()
    {
        const QString path = writeFile(m_dir, QStringLiteral("server.log"), logLines(100));
        open(path);
        filter(QStringLiteral("ERROR"));
        QCOMPARE(context().status(), QStringLiteral("10 matching lines"));
        QCOMPARE(units().filter.query(), QStringLiteral("ERROR"));
        QCOMPARE(shown().sourceFile()->path, path);
        QVERIFY(shown().displayFile()->path.endsWith(QStringLiteral(".filtered.txt")));
        // The label gives the number in the source, while startLine() below counts the lines of
        // the result itself, from 1.
        QVERIFY(shown().window()->text.startsWith(QStringLiteral("[source line 10] ERROR request 10\n")));
        QCOMPARE(shown().startLine(), 1);
        // The run's spill file may outlive the command for a moment; what stays is the file of the
        // result.
        QTRY_COMPARE(temporaryFiles(m_temp).size(), 1);

        // Searches in a line-filter result start at the window's edges.
        context().content().setSelection(TextSelection{200, 200}, true);
        // The match is in the first line although the selection stands at 200, so the selection is
        // not the starting point. The offset includes the label: 17 bytes for it and 6 for "ERROR
        // ".
        search(QStringLiteral("request"));
        QCOMPARE(matchOffset(), qint64(QByteArray("[source line 10] ERROR ").size()));
        search(QStringLiteral("ERROR"), true);
        const qint64 firstError = matchOffset();
        // Nothing lies before a selection at 0. The backward search still finds a later ERROR
        // because it starts from the end of the window.
        context().content().setSelection(TextSelection{0, 0}, true);
        search(QStringLiteral("ERROR"), false);
        QVERIFY(matchOffset() > firstError);

        // The same filter again changes nothing; with match case toggled it runs again.
        const OpenedFilePtr result = shown().displayFile();
        // Query and options both equal those applied, so the run is skipped and the same opened
        // file stays shown.
        filter(QStringLiteral("ERROR"));
        QCOMPARE(context().status(), QStringLiteral("This line filter is already applied"));
        QCOMPARE(shown().displayFile(), result);
        // ERROR is written in capitals in the log, so matching case still finds 10 lines; the new
        // opened file is what proves that the filter ran again.
        MatchOptions matchCase;
        matchCase.matchCase = true;
        filter(QStringLiteral("ERROR"), matchCase);
        QCOMPARE(context().status(), QStringLiteral("10 matching lines"));
        QVERIFY(shown().displayFile() != result);
        // The previous result is gone; the run's spill file goes as its worker ends.
        QTRY_COMPARE(temporaryFiles(m_temp).size(), 1);

        QCoro::waitFor(units().filter.clear());
        QCOMPARE(context().status(), QStringLiteral("Filter cleared"));
        QCOMPARE(shown().displayFile(), shown().sourceFile());
        // Clearing goes back to the beginning of the source, not to the line the result was
        // showing.
        QCOMPARE(shown().window()->start, 0);
        QCOMPARE(context().globalPosition, 0.0);
        QVERIFY(!units().filter.query());
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    void anEmptyResultIsStillShown()
    {
        open(writeFile(m_dir, QStringLiteral("none.log"), logLines(5)));
        filter(QStringLiteral("nowhere"));
        QCOMPARE(context().status(), QStringLiteral("0 matching lines"));
        QVERIFY(shown().window()->text.isEmpty());
        // An empty result has no first line, so the number is 0 rather than 1.
        QCOMPARE(shown().startLine(), 0);
    }

    void jsonByCapitalExtensionFiltersObjects()
    {
        // The match lies in the inner object, and the result holds that one alone, {"b": "x"}, not
        // the outer object around it. The objects found are written as an array, without line
        // labels.
        open(writeFile(m_dir, QStringLiteral("DATA.JSON"), "[{\"a\": {\"b\": \"x\"}}, {\"a\": 1}]"));
        filter(QStringLiteral("x"));
        QCOMPARE(units().filter.chip().value_or(QString()),
                 QStringLiteral("Showing JSON objects containing \u201Cx\u201D"));
        QCOMPARE(context().status(), QStringLiteral("1 matching JSON objects"));
        QCOMPARE(shown().window()->text, QStringLiteral("[\n{\"b\": \"x\"}\n]"));
        filter(QStringLiteral("x"));
        QCOMPARE(context().status(), QStringLiteral("This JSON-object filter is already applied"));
    }

    // A filter whose expression was too complex for some lines says which,
    // so the result does not pass for complete.
    void aFilterNamesTheLinesItsExpressionWasTooComplexFor_data()
    {
        QTest::addColumn<QList<int>>("complexLines");
        QTest::addColumn<QString>("status");
        QTest::newRow("one") << QList<int>{1234}
                             << u"2 matching lines. Line 1,234 was skipped: the expression is too complex for it"_qs;
        QTest::newRow("three") << QList<int>{1234, 1500, 1750}
                               << u"2 matching lines. Line 1,234 and 2 more were skipped: the expression is too "
                                  u"complex for them"_qs;
    }

    void aFilterNamesTheLinesItsExpressionWasTooComplexFor()
    {
        QFETCH(QList<int>, complexLines);
        QFETCH(QString, status);
        QByteArray bytes;
        for (int line = 1; line <= 2500; ++line) {
            // The long line ends in "tail", not Q, so the expression fails, but only after trying
            // the very many ways to divide its words among the repeats of \w+\s?. The short lines
            // leave few ways to try and are decided quickly.
            bytes += complexLines.contains(line) ? "abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh Q tail\n"
                     : line % 1000 == 0        ? "word Q\n"
                                               : "word x\n";
        }
        context().showFile(writeFile(m_dir, QStringLiteral("complex.log"), bytes));
        // The lookahead keeps it from the linear-time engine.
        QCoro::waitFor(units().filter.apply(QStringLiteral(R"(^(?=(\w+\s?)+Q$))"), regularExpression()));
        QCOMPARE(context().status(), status);
    }

    // A filter that fails leaves the result shown before it as it was: shown,
    // applied, and on disk.
    void aFailedFilterLeavesTheOldResultShown()
    {
        const QString path = writeFile(m_dir, QStringLiteral("app.log"), logLines(200));
        context().showFile(path);
        QCoro::waitFor(units().filter.apply(QStringLiteral("ERROR"), plainQuery()));
        QVERIFY2(units().filter.isShowingResult(), qPrintable(context().status()));
        // The pointer, the path on disk and the number of installs are noted before the failure,
        // to compare with afterwards.
        const OpenedFilePtr result = shown().displayFile();
        const QString resultPath = units().filter.result()->file()->path;
        const qsizetype installs = context().installs.size();

        // Removing the source makes the next filter fail, while the first result lives in its own
        // file and doesn't depend on it.
        QVERIFY(QFile::remove(path));
        QCoro::waitFor(units().filter.apply(QStringLiteral("INFO"), plainQuery()));
        QVERIFY2(context().status().startsWith(QStringLiteral("Filter failed: ")), qPrintable(context().status()));
        QCOMPARE(context().failures.size(), 1);
        QCOMPARE(context().installs.size(), installs);
        QCOMPARE(shown().displayFile(), result);
        // The applied query must still describe what is on screen, not the attempt that failed.
        QCOMPARE(units().filter.query(), QStringLiteral("ERROR"));
        QVERIFY(units().filter.isShowingResult());
        QVERIFY(QFile::exists(resultPath));
        QVERIFY(!context().isBusy());
    }

    // The shown position is the start less the labels before it. They take 16 and 17 characters,
    // so 17 becomes 1, 38 becomes 5 and 42 becomes 9; the \r still counts as a character. A start
    // inside a label, 0 to 15 or 21 to 37, has no shown position, written here as -1.
    void highlightInALineFilterResult_data()
    {
        QTest::addColumn<qsizetype>("start");
        QTest::addColumn<int>("shownStart");
        QTest::newRow("in the first line") << qsizetype(17) << 1;
        QTest::newRow("in the second line") << qsizetype(38) << 5;
        QTest::newRow("in an unlabelled line") << qsizetype(42) << 9;
        QTest::newRow("inside a label") << qsizetype(3) << -1;
        QTest::newRow("inside the second label") << qsizetype(25) << -1;
    }

    void highlightInALineFilterResult()
    {
        QFETCH(qsizetype, start);
        QFETCH(int, shownStart);
        const QString text = QStringLiteral("[source line 7] abc\r\n[source line 12] xyz\nplain\n");
        // The files can be null because the mapping works from the text of the window alone.
        const ShownText shown = ShownDocument::result(nullptr, nullptr, FileFilterResult{}, QString(), MatchOptions{})
                                    ->shownText(FileWindow{.text = text}, start, 2);
        if (shownStart < 0) {
            QVERIFY(!shown.highlightStart);
        } else {
            QVERIFY(shown.highlightStart);
            QCOMPARE(*shown.highlightStart, qsizetype(shownStart));
            QCOMPARE(shown.highlightLength, std::optional<qsizetype>(2));
        }
    }

    // --- A search beside the filter -------------------------------------------------------------

    void findDuringAFilterCancelsIt()
    {
        // Large enough that the filter is still running when the search begins.
        open(writeFile(m_dir, QStringLiteral("busy.log"), logLines(300'000)));
        auto filtering = units().filter.apply(QStringLiteral("ERROR"), plainQuery());
        QCOMPARE(context().foreground(), Activity::filtering);
        search(QStringLiteral("ERROR"));
        // The cancelled filter is awaited too, so that it has ended before the checks and the
        // cleanup.
        QCoro::waitFor(std::move(filtering));
        QVERIFY(!context().isBusy());
        QCOMPARE(shown().displayFile(), shown().sourceFile());
        QCOMPARE(matchOffset(), logLines(9).size());
        QVERIFY(!units().filter.query());
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    void aFilterDuringASearchCancelsTheSearch()
    {
        open(writeFile(m_dir, QStringLiteral("both.log"), logLines(2000)));
        // Holds the search so that it can't finish before the filter starts. The pool has to be
        // released before either command is awaited, or the wait would not end.
        BlockedPool pool;
        auto searching = units().search.search(true, QStringLiteral("ERROR"), plainQuery());
        QCOMPARE(context().foreground(), Activity::searching);
        auto filtering = units().filter.apply(QStringLiteral("ERROR"), plainQuery());
        QCOMPARE(context().foreground(), Activity::filtering);
        pool.release();
        QCoro::waitFor(std::move(filtering));
        QCoro::waitFor(std::move(searching));
        QCOMPARE(context().status(), QStringLiteral("200 matching lines"));
        QVERIFY(!context().isBusy());
        // The cancelled search must leave no match behind, since its position would belong to the
        // source and not to the result now shown.
        QVERIFY(!units().search.lastMatch());
    }

    void clearingTheFilterUnderASearchLeavesNothingRunning()
    {
        open(writeFile(m_dir, QStringLiteral("under.log"), logLines(2000)));
        filter(QStringLiteral("ERROR"));
        {
            BlockedPool pool;
            // The text does occur in the result, so a missing match afterwards means that it was
            // dropped, not that there was none.
            auto searching = units().search.search(true, QStringLiteral("request 20"), plainQuery());
            QCOMPARE(context().foreground(), Activity::searching);
            auto clearing = units().filter.clear();
            pool.release();
            QCoro::waitFor(std::move(clearing));
            QCoro::waitFor(std::move(searching));
        }
        // The search found its file replaced and dropped its result.
        QCOMPARE(context().status(), QStringLiteral("Filter cleared"));
        QVERIFY(!units().search.lastMatch());
        QVERIFY(!context().isBusy());
    }

    // Clearing the filter shows the source without raising the operation
    // counter; the search still running in the result is dropped all the same.
    void clearingTheFilterDuringASearchLeavesNothingBusy()
    {
        // Every line matches and is over 200 bytes long, which gives the search in the result
        // enough to read to report progress on the way.
        QByteArray bytes;
        const QByteArray line = "ERROR " + QByteArray(200, 'x') + '\n';
        for (int i = 0; i < 20'000; ++i)
            bytes += line;
        open(writeFile(m_dir, QStringLiteral("wide.log"), bytes));
        filter(QStringLiteral("ERROR"));
        QCOMPARE(context().status(), QStringLiteral("20,000 matching lines"));

        bool cleared = false;
        QList<double> lateProgress;
        context().progressed = [&](std::optional<double> fraction) {
            // Reports without a value or at zero come before the search has got anywhere, and
            // clearing then would not interrupt it midway.
            if (!fraction || *fraction <= 0)
                return;
            if (cleared)
                return lateProgress.append(*fraction);
            // The search waits in its own report until the filter is gone.
            cleared = true;
            // Waiting here runs an event loop, so further reports can enter this callback again.
            // The flag is set first, which sends them to lateProgress instead of clearing a second
            // time.
            QCoro::waitFor(units().filter.clear());
        };
        // The text occurs nowhere, so no match can end the search before its first report.
        search(QStringLiteral("nowhere"));
        // The callback refers to local variables, so it is removed before they go out of scope and
        // before the load below reports anything.
        context().progressed = {};

        QVERIFY(cleared);
        QCOMPARE(context().status(), QStringLiteral("Filter cleared"));
        QVERIFY(!context().isBusy());
        // Progress left standing would show a search that no longer exists.
        QCOMPARE(context().progress(), std::nullopt);
        QCOMPARE(lateProgress, QList<double>());
        // Nothing is refused any more: paging loads.
        QCoro::waitFor(units().open.loadAt(shown().window()->end, WindowAnchor::start));
        QCOMPARE(context().status(), QStringLiteral("Window loaded"));
    }
};

QTEST_MAIN(TestFilterSession)
#include "tst_filter_session.moc"
