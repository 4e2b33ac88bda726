#include "command_units.h"
#include "export_command.h"
#include "temporary_file.h"
#include "test_support.h"
#include "viewer_typography.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

QByteArray numberedLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += "line " + QByteArray::number(i) + '\n';
    return bytes;
}

QByteArray logLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += (i % 10 == 0 ? "ERROR" : "INFO") + QByteArray(" request ") + QByteArray::number(i) + '\n';
    return bytes;
}

MatchOptions plainQuery()
{
    return {};
}

MatchOptions regularExpression()
{
    MatchOptions options;
    options.regularExpression = true;
    return options;
}

} // namespace

// The commands' guards against what changes while they wait, each on the
// units of a recording context.
class TestCommandUnits : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_temp; // the temporary folder the filters write to
    std::unique_ptr<RecordingContext> m_context;
    std::unique_ptr<CommandUnits> m_units;

    RecordingContext &context() { return *m_context; }
    const ShownContent &shown() { return m_context->content(); }
    CommandUnits &units() { return *m_units; }

    // Opened as from the dialog.
    void open(const QString &path)
    {
        context().fakeHost.openAnswers.append(path);
        QCoro::waitFor(units().open.openFile());
        QVERIFY2(shown().displayFile() && shown().displayFile()->path == path, qPrintable(context().status()));
    }

    void search(const QString &query, bool forward = true)
    {
        QCoro::waitFor(units().search.search(forward, query, plainQuery()));
    }

    qint64 matchOffset() { return units().search.lastMatch() ? units().search.lastMatch()->offset : -1; }

    void build(std::chrono::milliseconds statisticsDelay)
    {
        m_units.reset();
        m_context = std::make_unique<RecordingContext>(m_dir.filePath(QStringLiteral("logs")));
        m_units = std::make_unique<CommandUnits>(*m_context, statisticsDelay);
    }

private slots:
    void initTestCase() { qputenv("TMPDIR", QFile::encodeName(m_temp.path())); }

    void init() { build(10min); }

    void cleanup()
    {
        m_context->dispose();
        QTRY_COMPARE(m_context->fakeHost.pendingFrames, 0);
        m_units.reset();
        m_context.reset();
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    // A filter that fails leaves the result shown before it as it was: shown,
    // applied, and on disk.
    void aFailedFilterLeavesTheOldResultShown()
    {
        const QString path = writeFile(m_dir, QStringLiteral("app.log"), logLines(200));
        context().showFile(path);
        QCoro::waitFor(units().filter.apply(QStringLiteral("ERROR"), plainQuery()));
        QVERIFY2(units().filter.isShowingResult(), qPrintable(context().status()));
        const OpenedFilePtr result = shown().displayFile();
        const QString resultPath = units().filter.result()->file()->path;
        const qsizetype installs = context().installs.size();

        QVERIFY(QFile::remove(path));
        QCoro::waitFor(units().filter.apply(QStringLiteral("INFO"), plainQuery()));
        QVERIFY2(context().status().startsWith(QStringLiteral("Filter failed: ")), qPrintable(context().status()));
        QCOMPARE(context().failures.size(), 1);
        QCOMPARE(context().installs.size(), installs);
        QCOMPARE(shown().displayFile(), result);
        QCOMPARE(units().filter.query(), QStringLiteral("ERROR"));
        QVERIFY(units().filter.isShowingResult());
        QVERIFY(QFile::exists(resultPath));
        QVERIFY(!context().isBusy());
    }

    // A followed file rewritten shorter is another file: its count starts over
    // rather than going on from the old one's.
    void aFollowedFileThatRotatesRestartsItsCount()
    {
        build(0ms);
        const QString path = writeFile(m_dir, QStringLiteral("followed.log"), logLines(300));
        const OpenedFilePtr opened = context().showFile(path);
        units().live.watch(opened);
        QTRY_VERIFY(shown().statistics().has_value());
        QCOMPARE(shown().statistics()->lineCount, 301);
        QCoro::waitFor(units().live.setFollowing(true));
        QCOMPARE(units().live.following(), Following::on);

        writeFile(m_dir, QStringLiteral("followed.log"), "rotated\n" + logLines(2));
        QTRY_VERIFY(context().statuses.contains(QStringLiteral("The file was truncated; following it from its new end")));
        QVERIFY(shown().displayFile() != opened);
        QCOMPARE(shown().sourceFile(), shown().displayFile());
        QTRY_VERIFY(shown().statistics().has_value());
        QCOMPARE(shown().statistics()->lineCount, 4);
        QCOMPARE(shown().statistics()->countedFrom, 0);
        QCOMPARE(context().countsBegun, 2);
        QVERIFY(context().failures.isEmpty());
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

    // --- Opening and paging -------------------------------------------------------------------

    void openingReportsTheFirstWindow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("startLine");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("File opened") << 0LL;
        QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << QStringLiteral("File opened") << 0LL;
        QTest::newRow("damaged byte") << QByteArray("\xC3\xA9ok\xFFok\n")
                                      << QStringLiteral("Opened with invalid byte sequences replaced") << 1LL;
    }

    void openingReportsTheFirstWindow()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, status);
        QFETCH(qint64, startLine);
        open(writeFile(m_dir, QStringLiteral("first.txt"), bytes));
        QCOMPARE(context().status(), status);
        QCOMPARE(shown().startLine(), startLine);
        QCOMPARE(context().begun, QList<Activity>{Activity::loading});
        QCOMPARE(context().fakeHost.textFocusRequests, 1);
    }

    void cancellingTheDialogChangesNothing()
    {
        open(writeFile(m_dir, QStringLiteral("kept.log"), "kept\n"));
        const OpenedFilePtr before = shown().displayFile();
        context().fakeHost.openAnswers.append(std::nullopt);
        QCoro::waitFor(units().open.openFile());
        QCOMPARE(shown().displayFile(), before);
        QCOMPARE(context().status(), QStringLiteral("File opened"));
        QCOMPARE(context().fakeHost.redraws, 1);
        QCOMPARE(context().installs.size(), 1);
    }

    void loadsAreDroppedWhileOneRuns()
    {
        open(writeFile(m_dir, QStringLiteral("page.log"), numberedLines(3000)));
        const qint64 versionBefore = shown().contentVersion();
        const qint64 end = shown().window()->end;
        BlockedPool pool; // keeps the first load waiting
        auto first = units().open.loadAt(end, WindowAnchor::start);
        QVERIFY(context().isBusy());
        QCoro::waitFor(units().open.loadAt(0, WindowAnchor::start)); // dropped, not queued
        pool.release();
        QCoro::waitFor(std::move(first));
        QCOMPARE(shown().contentVersion(), versionBefore + 1);
        QCOMPARE(shown().window()->start, end);
        QCOMPARE(context().status(), QStringLiteral("Window loaded"));
        // Without statistics the number is carried from the previous window.
        QCOMPARE(shown().startLine(), 801);
        QCOMPARE(context().installs.size(), 2);
    }

    // --- Search and filter on their own -------------------------------------------------------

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

    void filterPreconditions()
    {
        QCoro::waitFor(units().filter.apply(QStringLiteral("x"), plainQuery()));
        QCOMPARE(context().status(), QStringLiteral("Open a file before filtering"));
        context().showFile(writeFile(m_dir, QStringLiteral("p.log"), "x\n"));
        QCoro::waitFor(units().filter.apply(QString(), plainQuery()));
        QCOMPARE(context().status(), QStringLiteral("Enter text to filter lines"));
        QCOMPARE(context().fakeHost.searchFocusRequests, 1);
        QVERIFY(!units().filter.query());
        QVERIFY(context().begun.isEmpty());
    }

    // --- Lines an expression is too complex for ------------------------------------------------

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
            bytes += complexLines.contains(line) ? "abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh Q tail\n"
                     : line % 1000 == 0        ? "word Q\n"
                                               : "word x\n";
        }
        context().showFile(writeFile(m_dir, QStringLiteral("complex.log"), bytes));
        // The lookahead keeps it from the linear-time engine.
        QCoro::waitFor(units().filter.apply(QStringLiteral(R"(^(?=(\w+\s?)+Q$))"), regularExpression()));
        QCOMPARE(context().status(), status);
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

    // --- What the units answer without a screen -------------------------------------------------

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

    void suggestedNames_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("suggestion");
        QTest::newRow("log") << "/var/log/server.log" << "server-filtered.log";
        QTest::newRow("json") << "/d/data.json" << "data-filtered.json";
        QTest::newRow("no extension") << "/d/notes" << "notes-filtered.txt";
        QTest::newRow("dot file") << "/home/u/.bashrc" << ".bashrc-filtered.txt";
        QTest::newRow("two dots") << "/d/app.2026.log" << "app.2026-filtered.log";
    }

    void suggestedNames()
    {
        QFETCH(QString, source);
        QFETCH(QString, suggestion);
        QCOMPARE(ExportCommand::suggestedFilteredName(source), suggestion);
    }

    void lineInference_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("previousStartLine");
        QTest::addColumn<qint64>("expected");

        // The previous window covers bytes 100..200 and holds three line feeds.
        QTest::newRow("follows") << 200LL << 300LL << QStringLiteral("a\nb\n") << 7LL << 10LL;
        QTest::newRow("follows within 4 bytes") << 204LL << 300LL << QString() << 7LL << 10LL;
        QTest::newRow("precedes") << 0LL << 100LL << QStringLiteral("a\nb\n") << 7LL << 5LL;
        QTest::newRow("precedes, never below 1") << 10LL << 98LL << QStringLiteral("\n\n\n\n\n\n\n\n\n\n") << 3LL
                                                 << 1LL;
        QTest::newRow("jump elsewhere") << 5'000LL << 6'000LL << QStringLiteral("a\n") << 7LL << 0LL;
        QTest::newRow("previous undetermined") << 200LL << 300LL << QStringLiteral("a\n") << 0LL << 0LL;
    }

    void lineInference()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(QString, text);
        QFETCH(qint64, previousStartLine);
        QFETCH(qint64, expected);
        const FileWindow previous{QStringLiteral("x\ny\r\nz\n"), 100, 200, false, false, false};
        const FileWindow window{text, start, end, false, false, false};
        QCOMPARE(OpenCommand::inferWindowStartLine(window, previousStartLine, previous), expected);
        const FileWindow first{text, 3, end, true, false, false};
        QCOMPARE(OpenCommand::inferWindowStartLine(first, previousStartLine, previous), text.isEmpty() ? 0 : 1);
    }
};

QTEST_MAIN(TestCommandUnits)
#include "tst_command_units.moc"
