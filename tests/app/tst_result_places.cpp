/*
 * Drives the whole screen state against a fake host, which supplies the scroll position and the
 * save answers and records the vertical jumps. Each test gets a new state from init, opens a file
 * through the helpers, and checks status, window, marked line and the last jump. The helpers first
 * wait for the coroutine and then for the programmatic scroll to end, so that a test can set or
 * read the scroll position without a pending jump interfering. Afterwards cleanup destroys the
 * state and waits for the temporary folder to empty.
 */
#include "fake_screen_host.h"
#include "test_support.h"
#include "text_lines.h"
#include "viewer_screen_state.h"
#include "viewer_typography.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

// Going to lines across the units of the whole screen: from a filter result to
// its source and back, the caret and the matches numbered by the count, the
// scan to a line cancelled from the screen.
class TestResultPlaces : public QObject
{
    Q_OBJECT

private:
    // Sources, saved files and logs go here, apart from m_temp, so that cleanup can demand an
    // empty temporary folder.
    QTemporaryDir m_dir;
    QTemporaryDir m_temp;
    // Declared before m_state, which holds its address, so that the host is destroyed after the
    // state.
    FakeScreenHost m_host;
    std::unique_ptr<ViewerScreenState> m_state;

    ViewerScreenState &state() { return *m_state; }

    void open(const QString &path)
    {
        QCoro::waitFor(state().openPath(path));
        // The path is compared because a failed open leaves the file shown before in place; a file
        // being shown proves nothing by itself.
        QVERIFY2(state().displayFile() && state().displayFile()->path == path, qPrintable(state().status()));
        QTRY_VERIFY(!state().isProgrammaticScroll());
    }

    // The automatic count is ten minutes off, so a test that needs line numbers starts it here.
    // Both conditions are awaited: statistics present and the analysis over.
    void count()
    {
        state().analyzeCurrentFile();
        QTRY_VERIFY(state().statistics() && !state().isAnalyzing());
    }

    void filter(const QString &query)
    {
        state().setSearchText(query);
        QCoro::waitFor(state().applyFilter());
        QVERIFY2(state().isShowingFilterResult(), qPrintable(state().status()));
        QTRY_VERIFY(!state().isProgrammaticScroll());
    }

    void goTo(const QString &input)
    {
        QCoro::waitFor(state().goToLine(input));
        QTRY_VERIFY(!state().isProgrammaticScroll());
    }

    double lineHeight() const { return ViewerTypography::measure().lineHeight; }

    // The marked line is the line, and stands at the top of the view.
    void verifyMarked(qint64 line, bool numbered)
    {
        QVERIFY(state().markedLine());
        const qsizetype marked = *state().markedLine();
        QCOMPARE(windowLine(state().window()->text, marked), lineText(line));
        if (numbered)
            QCOMPARE(state().windowStartLine() + marked, line);
        QVERIFY(!m_host.verticalJumps.isEmpty());
        // The first line is reached by scrolling to 0, which keeps the padding above it in view.
        // For a later one the padding is added: index 3 gives three line heights plus the padding.
        const double padding = marked > 0 ? ViewerTypography::textPadding : 0.0;
        QCOMPARE(m_host.verticalJumps.constLast(), double(marked) * lineHeight() + padding);
    }

private slots:
    // Set before the first state exists, so that the filter results land in the folder cleanup
    // watches.
    void initTestCase() { qputenv("TMPDIR", QFile::encodeName(m_temp.path())); }

    void init()
    {
        // Assigned in place: the address given to the state stays the same from test to test, and
        // the jumps and answers of the last test are gone.
        m_host = FakeScreenHost();
        // A view far taller than any window: every jump lands where it aims.
        m_host.scroll = ScrollMetrics{0, 1e9, 400};
        // Counted only where a test asks for it.
        m_state = std::make_unique<ViewerScreenState>(
            &m_host, ViewerScreenOptions{std::chrono::minutes(10), {.logFolder = m_dir.filePath(QStringLiteral("logs"))}});
    }

    void cleanup()
    {
        // The state goes first, since it keeps a filter result's files while it shows or remembers
        // them; their deletion may then take a while.
        m_state.reset();
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    void aScanToALineCanBeCancelled()
    {
        open(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(5000)));
        // A copy, to compare with the window left after the cancelled scan.
        const FileWindow before = *state().window();
        // The scan starts before the call returns; it is cancelled before it can answer.
        auto going = state().goToLine(QStringLiteral("4000"));
        QVERIFY(state().isScanningToLine() && state().isCancellable());
        QCOMPARE(state().status(), QStringLiteral("Finding line 4,000\u2026"));
        state().cancelOperation();
        // The cancelled task is still awaited, so that it has ended before its outcome is checked.
        QCoro::waitFor(std::move(going));
        QCOMPARE(state().status(), QStringLiteral("Go to line cancelled"));
        QVERIFY(!state().isBusy() && !state().markedLine());
        QCOMPARE(state().window()->start, before.start);
    }

    void theCaretSaysItsLineAndColumnOnceCounted()
    {
        open(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(5000)));
        goTo(QStringLiteral("2000"));
        // Read before the count, to show below that the count numbers the window already shown.
        const qsizetype marked = *state().markedLine();
        const qsizetype start = state().window()->text.indexOf(lineText(2000));
        state().handleViewerSelectionChanged(TextSelection{start + 5, start + 5}, true);
        QCOMPARE(state().caretPosition(), std::nullopt);
        QCOMPARE(state().statusSnapshot().caret, std::nullopt);

        count();
        QCOMPARE(state().windowStartLine() + marked, 2000);
        QCOMPARE(state().caretPosition(), (CaretPosition{2000, 6}));
        QCOMPARE(state().statusSnapshot().caret, (CaretPosition{2000, 6}));
        state().handleViewerSelectionChanged(TextSelection{start, start + 12}, true);
        QCOMPARE(state().caretPosition(), (CaretPosition{2001, 1}));
    }

    void aMatchSaysItsLineOnceCounted()
    {
        open(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(5000)));
        state().setSearchText(QStringLiteral("line 004321"));
        QCoro::waitFor(state().search(true));
        QCOMPARE(state().status(), QStringLiteral("Match at byte 51,840"));
        count();
        // With the caret at the start of the window the second search finds the same occurrence;
        // going on from the last match it would find none.
        state().handleViewerSelectionChanged(TextSelection{0, 0}, true);
        QCoro::waitFor(state().search(true));
        QCOMPARE(state().status(), QStringLiteral("Match at line 4,321  (byte 51,840)"));
    }

    // --- The source kept beside a filter result ---------------------------------------------

    void clearingTheFilterReturnsToTheCountedSourceWhereItWas()
    {
        open(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(5000)));
        count();
        const FileStatistics counted = *state().statistics();
        goTo(QStringLiteral("3000"));
        const FileWindow window = *state().window();
        const qint64 startLine = state().windowStartLine();
        // Half a line past a line's top, so that restoring only the nearest line would be noticed.
        m_host.scroll->pixels = 37.5 * lineHeight();

        filter(QStringLiteral("line 0042"));
        // The statistics belong to the file shown: the result has none yet, though its source was
        // counted.
        QVERIFY(!state().statistics());
        QCoro::waitFor(state().clearFilter());
        QTRY_VERIFY(!state().isProgrammaticScroll());
        QCOMPARE(state().status(), QStringLiteral("Filter cleared"));
        QCOMPARE(state().displayFile(), state().sourceFile());
        QCOMPARE(state().window()->start, window.start);
        QCOMPARE(state().windowStartLine(), startLine);
        QCOMPARE(m_host.verticalJumps.constLast(), 37.5 * lineHeight());
        // Counted once: a new count would wait ten minutes here.
        QVERIFY(state().statistics());
        QCOMPARE(state().statistics()->lineCount, counted.lineCount);
        QCOMPARE(state().statistics()->checkpoints.size(), counted.checkpoints.size());
        QVERIFY(!state().isAnalyzing());
    }

    void aResultLineLeadsToItsSourceAndBack()
    {
        open(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(5000)));
        count();
        filter(QStringLiteral("7"));
        const OpenedFilePtr result = state().displayFile();
        const QString resultPath = *state().filteredPath();
        // The fifth line of the result, whose label names its source line.
        const QString fifth = windowLine(state().window()->text, 4);
        const qint64 sourceLine = fifth.section(QLatin1Char(']'), 0, 0).section(QLatin1Char(' '), 2).toLongLong();
        QVERIFY(sourceLine > 0);
        // The place in the result that going back has to restore.
        m_host.scroll->pixels = 2 * lineHeight();

        QCoro::waitFor(state().showSourceOfResult(4, 0));
        QTRY_VERIFY(!state().isProgrammaticScroll());
        QCOMPARE(state().displayFile(), state().sourceFile());
        QCOMPARE(state().status(), QStringLiteral("Source line %1").arg(sourceLine));
        verifyMarked(sourceLine, true);
        // The filter stays, with its result, and the source is counted already.
        QCOMPARE(state().filterQuery(), QStringLiteral("7"));
        QCOMPARE(*state().filteredPath(), resultPath);
        QVERIFY(!state().isShowingFilterResult());
        QVERIFY(state().canGoBackToFilteredView());
        QVERIFY(state().statistics() && !state().isAnalyzing());

        QCoro::waitFor(state().backToFilteredView());
        QTRY_VERIFY(!state().isProgrammaticScroll());
        // Compares pointers: the result opened earlier is shown again, not opened anew.
        QCOMPARE(state().displayFile(), result);
        QCOMPARE(state().status(), QStringLiteral("Back to filtered view"));
        QVERIFY(state().isShowingFilterResult());
        QVERIFY(!state().canGoBackToFilteredView());
        QCOMPARE(m_host.verticalJumps.constLast(), 2 * lineHeight());

        // Clearing from the result still returns to the source as it was left for it.
        QCoro::waitFor(state().clearFilter());
        QCOMPARE(state().window()->start, 0);
        QVERIFY(state().statistics());
    }

    void theSourceShownFromAResultLineStaysWhenTheFilterIsCleared()
    {
        open(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(5000)));
        filter(QStringLiteral("line 00400"));
        // Not counted: the source line is found by a scan.
        QCoro::waitFor(state().showSourceOfResult(2, 0));
        QTRY_VERIFY(!state().isProgrammaticScroll());
        verifyMarked(4002, true);
        const FileWindow window = *state().window();

        QCoro::waitFor(state().clearFilter());
        // Cleared while the source is on view, the filter leaves the window where it is; cleared
        // from the result, as in the test before, it returns to the earlier place.
        QCOMPARE(state().status(), QStringLiteral("Filter cleared"));
        QVERIFY(!state().filterQuery() && !state().canGoBackToFilteredView());
        QCOMPARE(state().window()->start, window.start);
        QCOMPARE(state().displayFile(), state().sourceFile());
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    void aResultShownFromItsSourceIsSavedWhole()
    {
        const QByteArray bytes = fixedWidthLines(5000);
        open(writeFile(m_dir, QStringLiteral("numbered.log"), bytes));
        filter(QStringLiteral("line 00400"));
        QCoro::waitFor(state().showSourceOfResult(0, 0));
        QVERIFY(state().canGoBackToFilteredView());
        const QString destination = m_dir.filePath(QStringLiteral("kept.log"));
        // The answer has to be queued before the save asks the host for a destination.
        m_host.saveAnswers.append(destination);
        QCoro::waitFor(state().saveFilteredAs());
        QByteArray expected;
        // The ten matching lines are expected without their source labels, although the source is
        // on view when they are saved.
        for (int line = 4000; line <= 4009; ++line)
            expected += lineText(line).toLatin1() + '\n';
        QCOMPARE(readAll(destination), expected);
    }

    // --- Opening from outside -------------------------------------------------------------

    void aPathFromOutsideOpensOrSaysWhyNot()
    {
        open(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(10)));
        QCOMPARE(state().status(), QStringLiteral("File opened"));
        const QString missing = m_dir.filePath(QStringLiteral("missing.log"));
        // Awaited directly, because the open helper would fail the test when the file is not
        // opened.
        QCoro::waitFor(state().openPath(missing));
        QVERIFY2(state().status().startsWith(QStringLiteral("Could not open file: ")), qPrintable(state().status()));
        QVERIFY(state().status().contains(missing));
        QVERIFY(state().displayFile() && state().displayFile()->path.endsWith(QStringLiteral("numbered.log")));
    }
};

QTEST_MAIN(TestResultPlaces)
#include "tst_result_places.moc"
