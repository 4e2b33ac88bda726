/*
 * Runs the open command and its paging against a context that records what it is told, so a test
 * can check statuses, failures, window installs and begun activities without a real window. A test
 * queues the file dialog's answer or passes a path, waits for the command's coroutine to end, and
 * then compares the shown file and window with the recorded calls. Failures get the closest look:
 * a path that cannot be opened or read has to leave the earlier view in place and no busy flag
 * set. The last test calls the line number inference directly, on windows made by hand.
 */
#include "command_units_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace TestSupport;
using namespace std::chrono_literals;

// Opening, closing and paging, on the units of a recording context.
class TestOpenCommand : public QObject, private CommandUnitsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    // Qt Test calls this before each test function and each data row, so the recorded lists start
    // afresh. A test that needs another delay or log folder calls build again with its own
    // arguments.
    void init() { build(); }
    void cleanup() { tearDown(); }

    // --- Opening --------------------------------------------------------------------------------

    void openingReportsTheFirstWindow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("startLine");
        // The suffix matters: Qt Test checks a row's value against the column's type, and a plain
        // 0 is an int, not a qint64. With no text there is no first line, so the start line is 0
        // and not 1.
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("File opened") << 0LL;
        // The three bytes are the UTF-8 byte order mark, which leaves no text behind; the file
        // counts as empty although its size is 3.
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
        // Comparing the whole list also shows that no other activity, such as a count, has begun
        // by now.
        QCOMPARE(context().begun, QList<Activity>{Activity::loading});
        QCOMPARE(context().fakeHost.textFocusRequests, 1);
    }

    void cancellingTheDialogChangesNothing()
    {
        open(writeFile(m_dir, QStringLiteral("kept.log"), "kept\n"));
        const OpenedFilePtr before = shown().displayFile();
        // An empty optional is the dialog's cancelled answer. The redraw and the install expected
        // below are both left from the first open, so a cancel adds neither.
        context().fakeHost.openAnswers.append(std::nullopt);
        QCoro::waitFor(units().open.openFile());
        QCOMPARE(shown().displayFile(), before);
        QCOMPARE(context().status(), QStringLiteral("File opened"));
        QCOMPARE(context().fakeHost.redraws, 1);
        QCOMPARE(context().installs.size(), 1);
    }

    void failedOpenIsLoggedAndKeepsTheFileShown()
    {
        const QString previous = writeFile(m_dir, QStringLiteral("previous.log"), "x\n");
        open(previous);
        const QString missing = m_dir.filePath(QStringLiteral("missing.log"));
        context().fakeHost.openAnswers.append(missing);
        QCoro::waitFor(units().open.openFile());
        QVERIFY(shown().displayFile());
        QCOMPARE(shown().displayFile()->path, previous);
        QVERIFY(!context().isBusy());
        const QString prefix = QStringLiteral("Could not open file: ") + missing
                               + QStringLiteral(": No such file or directory \u2014 logged to ") + logFolder();
        QVERIFY2(context().status().startsWith(prefix), qPrintable(context().status()));
        QCOMPARE(context().failures, QStringList{context().status()});
        // The log's path is read out of the status itself: 10 is the length of "logged to ", so
        // what remains is the path. The prefix check above has to pass first, as it makes sure
        // those words are there.
        QFile log(context().status().mid(context().status().indexOf(QStringLiteral("logged to ")) + 10));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("missing.log: No such file or directory\n"));
    }

    void failureWithoutALogStillSaysWhatFailed()
    {
        // A file where the log folder should be, as with a read-only program folder.
        build(10min, {}, writeFile(m_dir, QStringLiteral("not-a-folder"), "x") + QStringLiteral("/logs"));
        const QString missing = m_dir.filePath(QStringLiteral("gone.log"));
        context().fakeHost.openAnswers.append(missing);
        QCoro::waitFor(units().open.openFile());
        QCOMPARE(context().status(), QStringLiteral("Could not open file: ") + missing
                                         + QStringLiteral(": No such file or directory \u2014 logging also failed"));
    }

    // The command line named more files than are shown: the note stands beside
    // the opened status, and a path that fails says only why.
    void aNoteFromTheCommandLineStandsBesideTheOpenedStatus()
    {
        const QString note = QStringLiteral("Only one file is shown at a time: showing a.log, not the other 1.");
        QCoro::waitFor(units().open.openPath(writeFile(m_dir, QStringLiteral("a.log"), "plain\n"), note));
        QCOMPARE(context().status(), QStringLiteral("File opened \u2014 ") + note);
        QCoro::waitFor(units().open.openPath(m_dir.filePath(QStringLiteral("missing.log")), note));
        QVERIFY2(context().status().startsWith(QStringLiteral("Could not open file: ")), qPrintable(context().status()));
        QVERIFY(!context().status().contains(note));
    }

    void aFailedOpenKeepsTheViewAndItsResult_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("device") << "device";
        QTest::newRow("missing path") << "missing";
    }

    // Chosen in the dialog, dropped or named on the command line, a path that
    // cannot be shown leaves the file, its filter result (and the result's
    // file) and the window as they were.
    void aFailedOpenKeepsTheViewAndItsResult()
    {
        QFETCH(QString, kind);
        QString path = m_dir.filePath(QStringLiteral("unopenable-") + kind);
        // A plain blocking open of a FIFO for reading waits until a writer comes, so a command
        // that tried it here would hang instead of failing.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir(m_dir.path()).mkdir(QFileInfo(path).fileName()));
        else if (kind == QLatin1String("device"))
            path = QStringLiteral("/dev/zero");
        open(writeFile(m_dir, QStringLiteral("kept.log"), logLines(40)));
        filter(QStringLiteral("ERROR"));
        QCOMPARE(context().status(), QStringLiteral("4 matching lines"));
        const OpenedFilePtr source = shown().sourceFile();
        const OpenedFilePtr result = shown().displayFile();
        // A copy, because the shown window may be replaced by the commands below and the
        // comparison needs the old text.
        const FileWindow window = *shown().window();
        // The path is copied too: it is still needed after the filter is cleared, to see that the
        // result's file goes away.
        const QString resultPath = *filteredPath();
        const qsizetype installs = context().installs.size();

        context().fakeHost.openAnswers.append(path);
        QCoro::waitFor(units().open.openFile());
        QVERIFY2(context().status().startsWith(QStringLiteral("Could not open file: ")), qPrintable(context().status()));
        QCOMPARE(shown().sourceFile(), source);
        QCOMPARE(shown().displayFile(), result);
        QCOMPARE(shown().window()->text, window.text);
        QCOMPARE(units().filter.query(), QStringLiteral("ERROR"));
        QCOMPARE(filteredPath(), resultPath);
        QVERIFY(QFileInfo::exists(resultPath));
        QVERIFY(!context().isBusy());
        QCOMPARE(context().installs.size(), installs);

        // Dropped the same way: still there, and the result can be cleared as usual.
        QCoro::waitFor(units().open.openPath(path, {}));
        QCOMPARE(shown().displayFile(), result);
        QVERIFY(QFileInfo::exists(resultPath));
        QCoro::waitFor(units().filter.clear());
        QCOMPARE(shown().displayFile(), source);
        QTRY_VERIFY(!QFileInfo::exists(resultPath));
    }

    // A second drop while the first still opens: the first, failing late, says
    // nothing over the file the second shows.
    void anOpeningOvertakenByAnotherFailsUnseen()
    {
        const QString second = writeFile(m_dir, QStringLiteral("second.log"), "second\n");
        // The task is kept, not awaited, so the second opening starts before the first has been
        // waited for.
        auto first = units().open.openPath(m_dir.filePath(QStringLiteral("missing.log")), {});
        QCoro::waitFor(units().open.openPath(second, {}));
        QCoro::waitFor(std::move(first));
        // The display file may still be null while this polls, hence the empty path in its place.
        QTRY_COMPARE(shown().displayFile() ? shown().displayFile()->path : QString(), second);
        const QStringList &said = context().statuses;
        // Looks through every status recorded, since a failure message that a later status
        // replaced would not show in the last one.
        QVERIFY2(std::none_of(said.cbegin(), said.cend(),
                              [](const QString &status) { return status.startsWith(QStringLiteral("Could not")); }),
                 qPrintable(said.join(QLatin1Char('|'))));
        QVERIFY(context().failures.isEmpty());
        QCOMPARE(context().status(), QStringLiteral("File opened"));
        QVERIFY(!context().isBusy());
    }

    void closingResetsTheScreen()
    {
        // The short delay lets the count scheduled by opening come due within the test.
        build(shortDelay);
        open(writeFile(m_dir, QStringLiteral("close.log"), numberedLines(2000)));
        // Paging away from the start first makes the position nonzero, so that its return to 0
        // after closing proves something.
        QCoro::waitFor(units().open.loadAt(shown().window()->end, WindowAnchor::start));
        QVERIFY(context().globalPosition > 0);
        QCoro::waitFor(units().open.close(true));
        QCOMPARE(context().status(), QStringLiteral("File closed"));
        QVERIFY(!shown().sourceFile() && !shown().displayFile() && !shown().window());
        // With no file the start line is back at 1, unlike an open empty file, which reports 0.
        QCOMPARE(shown().startLine(), 1);
        QCOMPARE(context().globalPosition, 0.0);
        QCOMPARE(shown().contentVersion(), 0);
        // Its scheduled count finds the file gone and does nothing.
        QTest::qWait(3 * shortDelay.count());
        QVERIFY(!context().isCounting());
        QCOMPARE(context().countsBegun, 0);
    }

    // --- Paging ---------------------------------------------------------------------------------

    void loadsAreDroppedWhileOneRuns()
    {
        open(writeFile(m_dir, QStringLiteral("page.log"), numberedLines(3000)));
        const qint64 versionBefore = shown().contentVersion();
        const qint64 end = shown().window()->end;
        BlockedPool pool; // keeps the first load waiting
        auto first = units().open.loadAt(end, WindowAnchor::start);
        QVERIFY(context().isBusy());
        QCoro::waitFor(units().open.loadAt(0, WindowAnchor::start)); // dropped, not queued
        // Has to come before the wait below: the first load can't finish while the pool is
        // blocked.
        pool.release();
        QCoro::waitFor(std::move(first));
        // One step up means one load took effect. Had the second also run, the version would be
        // two higher and the window would start at 0.
        QCOMPARE(shown().contentVersion(), versionBefore + 1);
        QCOMPARE(shown().window()->start, end);
        QCOMPARE(context().status(), QStringLiteral("Window loaded"));
        // Without statistics the number is carried from the previous window.
        QCOMPARE(shown().startLine(), 801);
        QCOMPARE(context().installs.size(), 2);
    }

    void aFailedLoadClearsEveryBusyFlag()
    {
        const QString path = writeFile(m_dir, QStringLiteral("vanishes.log"), numberedLines(3000));
        open(path);
        // The file goes after its first window was read, so the failure comes from the load and
        // not from opening.
        QVERIFY(QFile::remove(path));
        QCoro::waitFor(units().open.loadAt(shown().window()->end, WindowAnchor::start));
        QVERIFY2(context().status().startsWith(QStringLiteral("Could not read file: ") + path),
                 qPrintable(context().status()));
        QVERIFY(!context().isBusy() && !context().isCounting());
        QCOMPARE(shown().window()->start, 0); // the previous window stays
        QCOMPARE(context().failures.size(), 1);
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
        // A gap of 4 bytes after 200 still counts as adjacent: 7 + 3 = 10, whatever the new
        // window's own text holds.
        QTest::newRow("follows within 4 bytes") << 204LL << 300LL << QString() << 7LL << 10LL;
        // Going backwards, the new window's own line feeds are subtracted: 7 - 2 = 5.
        QTest::newRow("precedes") << 0LL << 100LL << QStringLiteral("a\nb\n") << 7LL << 5LL;
        // 3 - 10 would be -7, so the result is held at 1. The end at 98 is 2 bytes short of 100
        // and still counts as adjacent.
        QTest::newRow("precedes, never below 1") << 10LL << 98LL << QStringLiteral("\n\n\n\n\n\n\n\n\n\n") << 3LL
                                                 << 1LL;
        // Far from the previous window nothing can be carried over, and 0 stands for an unknown
        // line.
        QTest::newRow("jump elsewhere") << 5'000LL << 6'000LL << QStringLiteral("a\n") << 7LL << 0LL;
        // An unknown previous line stays unknown: adding the three line feeds to 0 would give a
        // false 3.
        QTest::newRow("previous undetermined") << 200LL << 300LL << QStringLiteral("a\n") << 0LL << 0LL;
    }

    void lineInference()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(QString, text);
        QFETCH(qint64, previousStartLine);
        QFETCH(qint64, expected);
        // Three line feeds, with the CR LF pair counting once. The text is much shorter than the
        // 100 bytes the window claims, which shows that the result rests on the offsets and the
        // line feeds alone.
        const FileWindow previous{QStringLiteral("x\ny\r\nz\n"), 100, 200, false, false, false};
        const FileWindow window{text, start, end, false, false, false};
        QCOMPARE(OpenCommand::inferWindowStartLine(window, previousStartLine, previous), expected);
        // Each row is tried again with the first flag set and a start of 3, where text begins
        // after a UTF-8 byte order mark. The previous window no longer matters: "follows" gives 1
        // instead of 10, and a row without text gives 0.
        const FileWindow first{text, 3, end, true, false, false};
        QCOMPARE(OpenCommand::inferWindowStartLine(first, previousStartLine, previous), text.isEmpty() ? 0 : 1);
    }
};

// The moc output is included after this because the class with Q_OBJECT is defined in a source
// file, not in a header.
QTEST_MAIN(TestOpenCommand)
#include "tst_open_command.moc"
