/*
 * Drives several commands over one recording context and checks the state they share: the
 * displayed file, its statistics, the status text, the foreground activity and the requests for
 * keyboard focus. A test opens a file, runs or overlaps commands on it, then waits with
 * QCoro::waitFor for a command, or with the QTRY macros for the background count, which ends in
 * its own time. Where an overlap matters, the thread pool is blocked while the other work comes
 * due and released before the held command is awaited. Tests that depend on when a count begins
 * call build() again with their own delay.
 */
#include "command_units_fixture.h"
#include "text_encoding.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

// The commands together on the units of a recording context, joined as the
// screen joins them: the count beside the other commands, a followed file,
// the keyboard's focus and an encoding every command reads in.
class TestCommandUnits : public QObject, private CommandUnitsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    // Qt Test runs this before each test function and each data row, so the rows of one test share
    // no context.
    void init() { build(); }
    void cleanup() { tearDown(); }

    // --- The count beside the commands ----------------------------------------------------------

    void aCountInterruptedByAFilterGoesOnAfterIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("counted");
        // Twelve chunks of the count, so it is still under way when the filter comes.
        QByteArray lines;
        for (int i = 0; lines.size() < 12 * MiB; ++i)
            lines += (i % 100 == 0 ? "ERROR " : "INFO ") + QByteArray::number(i) + " request done\n";
        QByteArray objects = "[\n";
        // Each object sits on its own line and opens exactly one brace, which lets the test take
        // the number of '{' as the number of objects.
        for (int i = 0; objects.size() < 12 * MiB; ++i)
            objects += "{\"id\": " + QByteArray::number(i) + (i % 100 == 0 ? ", \"level\": \"ERROR\"},\n" : "},\n");
        // The loop leaves a comma after its last object, so an empty object closes the array as
        // valid JSON; it counts as an object too.
        objects += "{}]\n";
        QTest::newRow("lines") << "big.log" << lines << "Line count complete";
        QTest::newRow("JSON objects") << "big.json" << objects << "JSON object count complete";
    }

    void aCountInterruptedByAFilterGoesOnAfterIt()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, counted);
        // A slow count, so that the filter finds it under way.
        build(10min, 100ms);
        open(writeFile(m_dir, name, bytes));
        // Started by hand, because the ten-minute delay given to build() will not run out during
        // the test.
        units().schedule.start(shown().displayFile());
        // Progress above zero means part of the file is already counted, so there is something to
        // go on from after the filter.
        QTRY_VERIFY(context().isCounting() && context().progress().value_or(0) > 0);

        filter(QStringLiteral("ERROR"));
        QVERIFY(units().filter.isShowingResult());
        QCoro::waitFor(units().filter.clear());
        QVERIFY(!units().filter.isShowingResult());
        // Clearing the filter may or may not have set the count going again; either way the checks
        // below need one under way.
        if (!context().isCounting())
            units().schedule.start(shown().displayFile());
        // The progress goes on from there too, not from 0 %.
        QVERIFY(context().isCounting() && context().progress().value_or(0) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(context().status(), counted, 30000);
        // Read on from where the first count stopped, to the same counts.
        QVERIFY(shown().statistics()->countedFrom > 0);
        // The text ends in a newline, and the empty line after it counts too, hence the 1 added.
        QCOMPARE(shown().statistics()->lineCount, bytes.count('\n') + 1);
        if (name.endsWith(QLatin1String(".json")))
            QCOMPARE(shown().statistics()->jsonObjectCount, bytes.count('{'));
    }

    void aSecondFileDropsTheFirstFilesCount()
    {
        build(0ms);
        // 24 MiB without a newline keeps the first count busy long enough to be interrupted. Its
        // result would be 1 line, so it can't be mistaken for the 6 expected of the second file.
        const QString first = writeFile(m_dir, QStringLiteral("first.log"), QByteArray(24 << 20, 'a'));
        const QString second = writeFile(m_dir, QStringLiteral("second.log"), numberedLines(5));
        open(first);
        QTRY_VERIFY(context().isCounting());
        open(second);
        QCOMPARE(shown().displayFile()->path, second);
        // Checked before control returns to the event loop: the old count has to be gone at once,
        // not when its worker notices.
        QVERIFY(!context().isCounting());
        QVERIFY(!context().isBusy());
        QTRY_VERIFY(shown().statistics().has_value());
        QCOMPARE(shown().statistics()->lineCount, 6);
    }

    void statisticsWaitWhileALoadRuns()
    {
        build(shortDelay);
        open(writeFile(m_dir, QStringLiteral("busy.log"), numberedLines(3000)));
        {
            BlockedPool pool;
            auto load = units().open.loadAt(shown().window()->end, WindowAnchor::start);
            QVERIFY(context().isBusy());
            // Waiting four times the delay lets the count come due while the load is still held,
            // so its absence shows that it waits for the load.
            QTest::qWait(4 * shortDelay.count());
            QVERIFY(!context().isCounting());
            QVERIFY(!shown().statistics());
            pool.release();
            QCoro::waitFor(std::move(load));
        }
        QTRY_VERIFY(shown().statistics().has_value());
        // The counted number replaces the inferred one for the window on screen.
        QCOMPARE(shown().startLine(), 801);
    }

    void reanalysisKeepsTheOldCountsOnDisplay()
    {
        build(shortDelay);
        open(writeFile(m_dir, QStringLiteral("again.log"), numberedLines(10)));
        QTRY_VERIFY(shown().statistics().has_value());
        // A second count of a file already counted. Its 11 lines (10 and the empty last one) must
        // stay readable until the new count replaces them.
        units().schedule.start(shown().displayFile());
        QVERIFY(context().isCounting());
        QCOMPARE(context().status(), QStringLiteral("Counting lines in background\u2026"));
        QCOMPARE(shown().statistics()->lineCount, 11);
        QTRY_COMPARE(context().status(), QStringLiteral("Line count complete"));
        // One count came from the delay after opening, the other from the explicit start.
        QCOMPARE(context().countsBegun, 2);
    }

    // A followed file rewritten shorter is another file: its count starts over
    // rather than going on from the old one's.
    void aFollowedFileThatRotatesRestartsItsCount()
    {
        build(0ms);
        const QString path = writeFile(m_dir, QStringLiteral("followed.log"), logLines(300));
        // The pointer is kept because the path stays the same after the rotation; only the
        // identity of the opened file tells the two apart.
        const OpenedFilePtr opened = context().showFile(path);
        units().live.watch(opened);
        QTRY_VERIFY(shown().statistics().has_value());
        QCOMPARE(shown().statistics()->lineCount, 301);
        QCoro::waitFor(units().live.setFollowing(true));
        QCOMPARE(units().live.following(), Following::on);

        // Three newlines make 4 lines, far from the 301 counted before, so a count continued from
        // the old one would show.
        writeFile(m_dir, QStringLiteral("followed.log"), "rotated\n" + logLines(2));
        // Looked up among all statuses so far, since the new count may already have replaced this
        // one.
        QTRY_VERIFY(context().statuses.contains(QStringLiteral("The file was truncated; following it from its new end")));
        QVERIFY(shown().displayFile() != opened);
        QCOMPARE(shown().sourceFile(), shown().displayFile());
        QTRY_VERIFY(shown().statistics().has_value());
        QCOMPARE(shown().statistics()->lineCount, 4);
        QCOMPARE(shown().statistics()->countedFrom, 0);
        QCOMPARE(context().countsBegun, 2);
        QVERIFY(context().failures.isEmpty());
    }

    // --- Across the commands --------------------------------------------------------------------

    // Whatever the user asked to see takes the keyboard, so its keys work at
    // once; a search stays in the field it was typed in.
    void viewsTheUserAsksForTakeTheKeyboard()
    {
        // The hour's delay keeps a count from starting and interfering with the statuses and the
        // focus.
        build(1h);
        QByteArray bytes;
        for (int i = 1; i <= 40; ++i)
            bytes += (i % 5 == 0 ? "WARN " : "INFO ") + QByteArray::number(i) + '\n';
        FakeScreenHost &host = context().fakeHost;
        open(writeFile(m_dir, QStringLiteral("focus.log"), bytes));
        QCOMPARE(host.textFocusRequests, 1);
        search(QStringLiteral("WARN"));
        QVERIFY(shown().highlightStart().has_value());
        QCOMPARE(host.textFocusRequests, 1);
        filter(QStringLiteral("WARN"));
        QVERIFY(units().filter.isShowingResult());
        QCOMPARE(host.textFocusRequests, 2);
        QCoro::waitFor(units().goToLine.run(QStringLiteral("3")));
        QCOMPARE(shown().markedLine(), 2);
        QCOMPARE(host.textFocusRequests, 3);
        QCoro::waitFor(units().filter.clear());
        QVERIFY(!units().filter.query());
        QCOMPARE(host.textFocusRequests, 4);
        // Opening a missing file shows nothing new, so the focus count stays at 4.
        QCoro::waitFor(units().open.openPath(m_dir.filePath(QStringLiteral("missing.log")), {}));
        QCOMPARE(host.textFocusRequests, 4);
    }

    // A reload overtaken by another file shown meanwhile installs nothing over
    // it, and leaves nothing busy.
    void aReloadOvertakenByAnotherFileInstallsNothing()
    {
        open(writeFile(m_dir, QStringLiteral("reloaded.log"), logLines(100)));
        // Opened while the pool is still free, so that it can be shown at once when the reload is
        // held.
        const NewContent other = context().openedSource(writeFile(m_dir, QStringLiteral("other.log"), "other\n"));
        BlockedPool pool;
        auto reloading = units().live.reload();
        QCOMPARE(context().foreground(), Activity::loading);
        // Replaces the shown file between the start of the reload and its end, the moment at which
        // the reload would install its own content.
        context().show(other);
        pool.release();
        QCoro::waitFor(std::move(reloading));
        QCOMPARE(shown().displayFile(), other.document->file());
        // The two installs are the first open and the other file; a reload that got through would
        // have made a third.
        QCOMPARE(context().installs.size(), 2);
        QCOMPARE(context().status(), QStringLiteral("File opened"));
        QCOMPARE(context().foreground(), Activity::idle);
        QCOMPARE(context().dropped, 1);
        QVERIFY(context().failures.isEmpty());
    }

    // Search, filter and count read an old log in the encoding chosen for it.
    void aChosenEncodingServesEveryCommand()
    {
        // Every tenth entry carries bytes that are quotes and a euro sign in Windows-1252 but
        // invalid in UTF-8. The literal is split before the 5 because a hex escape would otherwise
        // take that digit in.
        QByteArray bytes;
        for (int i = 1; i <= 40; ++i)
            bytes += "entry " + QByteArray::number(i) + (i % 10 == 0 ? " \x93paid\x94 \x80" "5" : " free") + '\n';
        const QString path = writeFile(m_dir, QStringLiteral("old.log"), bytes);
        open(path);
        QCOMPARE(context().status(), QStringLiteral("File opened as Windows-1252, detected without a byte-order mark"));
        // A detected encoding is not a choice: encodingChoice() stays empty until the user picks
        // one.
        QCOMPARE(units().open.encodingChoice(), std::nullopt);
        QCoro::waitFor(units().open.chooseEncoding(TextFileEncoding::utf8));
        QCOMPARE(context().status(), QStringLiteral("Opened with invalid byte sequences replaced"));

        QCoro::waitFor(units().open.chooseEncoding(TextFileEncoding::windows1252));
        QCOMPARE(context().status(), QStringLiteral("File opened as Windows-1252"));
        QCOMPARE(units().open.encodingChoice(), TextFileEncoding::windows1252);
        QCOMPARE(shown().sourceFile()->encoding, TextFileEncoding::windows1252);
        QCOMPARE(shown().window()->text, TextEncoding::decode(bytes, TextFileEncoding::windows1252).text);
        QVERIFY(shown().window()->text.contains(QStringLiteral("\u201cpaid\u201d \u20ac5")));

        search(QStringLiteral("\u20ac5"));
        // The match offset is a position in the file's bytes, first found in entry 10. The query
        // must be encoded as the file is: in UTF-8 its euro sign would take three bytes that occur
        // nowhere here.
        QCOMPARE(matchOffset(), bytes.indexOf("\x80" "5"));
        QCOMPARE(shown().window()->text.mid(*shown().highlightStart(), *shown().highlightLength()),
                 QStringLiteral("\u20ac5"));

        // Entries 10, 20, 30 and 40 match.
        filter(QStringLiteral("\u201cpaid\u201d"));
        QCOMPARE(context().status(), QStringLiteral("4 matching lines"));
        QCOMPARE(shown().displayFile()->encoding, TextFileEncoding::windows1252);
        QVERIFY(shown().window()->text.startsWith(QStringLiteral("[source line 10] entry 10 \u201cpaid\u201d \u20ac5\n")));
        // The export gives the source's own bytes back.
        const QString destination = m_dir.filePath(QStringLiteral("paid.log"));
        context().fakeHost.saveAnswers.append(destination);
        QCoro::waitFor(units().exports.saveFilteredAs());
        // split() drops the newlines, so each kept line gets its own back.
        QByteArray paid;
        for (const QByteArray &line : bytes.split('\n'))
            if (line.contains("\x93paid\x94"))
                paid += line + '\n';
        QCOMPARE(readAll(destination), paid);
        QCoro::waitFor(units().filter.clear());
        // The filter is cleared first, so this counts the source: 40 entries and the empty last
        // line make 41.
        QCoro::waitFor(units().schedule.start(shown().displayFile()));
        QCOMPARE(context().status(), QStringLiteral("Line count complete"));
        QCOMPARE(shown().statistics()->lineCount, 41);

        // Back to detection, which finds the same.
        QCoro::waitFor(units().open.chooseEncoding(std::nullopt));
        QCOMPARE(shown().sourceFile()->encoding, TextFileEncoding::windows1252);
        // The encoding is the same as the one chosen before, so only the origin and the empty
        // choice show that detection is back in charge.
        QCOMPARE(shown().sourceFile()->encodingOrigin, EncodingOrigin::detected);
        QCOMPARE(units().open.encodingChoice(), std::nullopt);
        QVERIFY(context().failures.isEmpty());
    }
};

QTEST_MAIN(TestCommandUnits)
#include "tst_command_units.moc"
