/*
 * Runs the viewer's commands on a ViewerScreenState without a real window. A FakeScreenHost
 * supplies the answers of the open and save dialogs and the scroll metrics, and records focus
 * requests and suggested names. Commands are coroutines: most tests wait for them at once, while
 * those about overlap keep the task, hold the thread pool with a BlockedPool, act in between and
 * only then release and wait. The outcome is read from the status text, the window, the files
 * shown and the temporary folder, which has to be empty again after a test.
 */
#include "fake_screen_host.h"
#include "test_support.h"
#include "text_encoding.h"
#include "viewer_screen_state.h"
#include "viewer_typography.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Line i reads "INFO request i", and one line in ten starts with "ERROR" instead. So 100 lines
// hold 10 errors, and the first of them starts at byte 135, after nine lines of 15 bytes. The last
// line ends with a newline too, which the line count takes as the start of one more, empty line.
QByteArray logLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += (i % 10 == 0 ? "ERROR" : "INFO") + QByteArray(" request ") + QByteArray::number(i) + '\n';
    return bytes;
}

} // namespace

// QFETCH and addColumn need the type known to Qt's meta-type system. The macro has to stand at
// global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(ScrollMetrics)

class TestViewerCommands : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files written by one test are still there in the next.
    // Several tests rely on "missing.log" not existing here, so no test may write a file of that
    // name.
    QTemporaryDir m_dir;
    QTemporaryDir m_temp; // the temporary folder the filters write to
    FakeScreenHost m_host;
    // Holds a pointer to m_host. It is declared after the host and is therefore destroyed before
    // it.
    std::unique_ptr<ViewerScreenState> m_state;

    ViewerScreenState &state() { return *m_state; }
    // Replaces the state the test works on; a test that needs another delay calls this again after
    // init(). The new state is built before the old one is destroyed, so for a moment both point
    // at the same host.
    void makeState(std::chrono::milliseconds statisticsDelay)
    {
        m_state = std::make_unique<ViewerScreenState>(
            &m_host, ViewerScreenOptions{statisticsDelay, m_dir.filePath(QStringLiteral("logs"))});
    }

    // Opens the path as if it had been chosen in the dialog: the answer must be queued before
    // openFile() asks for it. A failed QVERIFY2 leaves only this helper, so the calling test still
    // goes on, with the failure recorded.
    void open(const QString &path)
    {
        m_host.openAnswers.append(path);
        QCoro::waitFor(state().openFile());
        QVERIFY2(state().displayFile() && state().displayFile()->path == path, qPrintable(state().status()));
    }

    // Returns once the search has ended. waitFor() runs an event loop meanwhile, so queued signals
    // and results are delivered before the caller checks anything. Tests that act during a search
    // call state().search() themselves and keep its task.
    void search(const QString &query, bool forward = true)
    {
        state().setSearchText(query);
        QCoro::waitFor(state().search(forward));
    }

    // Applies the filter and waits for its end, whether it ran, was refused or found nothing. The
    // query goes through the same search text that search() uses.
    void filter(const QString &query)
    {
        state().setSearchText(query);
        QCoro::waitFor(state().applyFilter());
    }

    // The byte offset of the last match in the displayed file, not a position in the text. Without
    // a match it is -1, which no real match can have.
    qint64 matchOffset() const { return m_state->lastMatch() ? m_state->lastMatch()->offset : -1; }

private slots:
    // Qt takes the temporary folder from TMPDIR on Unix, so this has to be set before a state
    // creates its first file. m_temp was created before the change and itself lies in the usual
    // folder.
    void initTestCase() { qputenv("TMPDIR", QFile::encodeName(m_temp.path())); }

    // Replacing the host drops the answers, recorded names and focus count of the previous test.
    // No state points at it at this moment, because cleanup() has ended the last one.
    void init()
    {
        m_host = FakeScreenHost();
        // Counting only where a test asks for it: a count that starts would
        // overwrite the status the test checks.
        makeState(std::chrono::minutes(10));
    }


    // The state has to go first, since it keeps the temporary file of a result or snapshot on
    // show. Files may also be removed on other threads, so the folder is polled for up to 30
    // seconds instead of being checked once.
    void cleanup()
    {
        m_state.reset();
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    // --- The count beside the commands ---------------------------------------------------------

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
        for (int i = 0; objects.size() < 12 * MiB; ++i)
            objects += "{\"id\": " + QByteArray::number(i) + (i % 100 == 0 ? ", \"level\": \"ERROR\"},\n" : "},\n");
        // The object lines above end with a comma, so one last empty object closes the array as
        // valid JSON. It counts as an object too, and it adds a "{" to the number the test
        // compares with.
        objects += "{}]\n";
        QTest::newRow("lines") << "big.log" << lines << "Line count complete";
        QTest::newRow("JSON objects") << "big.json" << objects << "JSON object count complete";
    }

    // Starts a slow count, applies and clears a filter while it runs, then asks for the count
    // again. The second count has to continue from what the first one had read and still end with
    // the totals for the whole file.
    void aCountInterruptedByAFilterGoesOnAfterIt()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, counted);
        ViewerScreenOptions options{10min, m_dir.filePath(QStringLiteral("logs"))};
        // A slow count, so that the filter finds it under way.
        options.countPause = 100ms;
        m_state = std::make_unique<ViewerScreenState>(&m_host, options);
        open(writeFile(m_dir, name, bytes));
        state().analyzeCurrentFile();
        // Progress above 0 shows that part of the file has been counted. Interrupted before that,
        // the count would have nothing to go on from and countedFrom could not be above 0.
        QTRY_VERIFY(state().isAnalyzing() && state().progress().value_or(0) > 0);

        state().setSearchText(QStringLiteral("ERROR"));
        QCoro::waitFor(state().applyFilter());
        QVERIFY(state().isShowingFilterResult());
        QCoro::waitFor(state().clearFilter());
        QVERIFY(!state().isShowingFilterResult());
        state().analyzeCurrentFile();
        // The progress goes on from there too, not from 0 %.
        QVERIFY(state().isAnalyzing() && state().progress().value_or(0) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(state().status(), counted, 30000);
        // Read on from where the first count stopped, to the same counts.
        QVERIFY(state().statistics()->countedFrom > 0);
        // The text after the last newline counts as a line even when it is empty, so the total is
        // one more than the newlines.
        QCOMPARE(state().statistics()->lineCount, bytes.count('\n') + 1);
        // No object is nested in another and no string holds a brace, so the number of "{" bytes
        // is the number of objects.
        if (name.endsWith(QLatin1String(".json")))
            QCOMPARE(state().statistics()->jsonObjectCount, bytes.count('{'));
    }


    // A count asked for while a window loads is refused without being queued, so the test has to
    // ask again after the load. The blocked pool keeps the load pending for as long as the test
    // needs.
    void aCountRequestedWhileBusyWaitsForTheCommand()
    {
        QByteArray bytes;
        for (int i = 1; i <= 3000; ++i)
            bytes += "line " + QByteArray::number(i) + '\n';
        open(writeFile(m_dir, QStringLiteral("busy.log"), bytes));
        BlockedPool pool;
        auto load = state().loadAt(state().window()->end);
        QVERIFY(state().isBusy());
        // Asked for by the menu, which is refused while a command runs.
        state().analyzeCurrentFile();
        QVERIFY(!state().isAnalyzing() && !state().statistics());
        pool.release();
        // The pool must be released before this wait; the other way round the load could not
        // finish and the test would hang.
        QCoro::waitFor(std::move(load));
        state().analyzeCurrentFile();
        QTRY_VERIFY(state().statistics().has_value());
        // The counted number replaces the inferred one for the window on screen.
        QCOMPARE(state().windowStartLine(), 801);
    }

    // --- Paging by scrolling --------------------------------------------------------------------

    // The next window is joined to the text shown once the view rests within
    // a view's height of its bottom, or a step goes past it.
    void scrollingJoinsOnlyFromARestingEdge_data()
    {
        QTest::addColumn<ScrollMetrics>("scroll");
        QTest::addColumn<bool>("byWheel");
        QTest::addColumn<double>("dy");
        QTest::addColumn<bool>("joins");

        // The first three numbers are the scroll position, its maximum and the height of the view.
        // {0, 0, 500} has nowhere to scroll and so rests at both edges, while {100, 100, 50} is at
        // the bottom of a longer text.
        const ScrollMetrics fits{0, 0, 500};
        const ScrollMetrics bottom{100, 100, 50};
        QTest::newRow("wheel down in a window that fits") << fits << true << 1.0 << true;
        QTest::newRow("wheel up in the first window") << fits << true << -1.0 << false;
        QTest::newRow("a window that fits reports a scroll") << fits << false << 0.0 << true;
        // There are 1100 pixels left below the view, more than its height of 500, so this is not
        // yet near enough to the bottom.
        QTest::newRow("a scroll far above the bottom") << ScrollMetrics{0, 1100, 500} << false << 0.0 << false;
        QTest::newRow("wheel down at the bottom") << bottom << true << 1.0 << true;
        QTest::newRow("wheel up at the bottom") << bottom << true << -1.0 << false;
        QTest::newRow("a scroll reaches the bottom") << bottom << false << 0.0 << true;
        // The fourth field marks a scroll that is still being animated. Its position equals the
        // bottom, but the view does not rest there, so nothing is joined.
        QTest::newRow("a key's animation reaches the bottom")
            << ScrollMetrics{100, 100, 50, true} << false << 0.0 << false;
    }

    void scrollingJoinsOnlyFromARestingEdge()
    {
        QFETCH(ScrollMetrics, scroll);
        QFETCH(bool, byWheel);
        QFETCH(double, dy);
        QFETCH(bool, joins);
        open(writeFile(m_dir, QStringLiteral("pages.log"), logLines(3000)));
        // Opening a file scrolls the view by itself. That has to be over before the test's own
        // scroll, which should count as the user's.
        QTRY_VERIFY(!state().isProgrammaticScroll());
        const FileWindow first = *state().window();
        m_host.scroll = scroll;

        if (byWheel)
            state().handleWheelAtEdge(dy);
        else
            state().handleLocalScroll();
        // In the rows that join nothing this holds at once; in the others it waits for the next
        // window to be read and added.
        QTRY_VERIFY(!state().isBusy() && !state().isExtendingView());
        // An unchanged start tells joining from replacing: the text grows at its end and keeps
        // what was already shown.
        QCOMPARE(state().window()->start, first.start);
        QCOMPARE(state().window()->end > first.end, joins);
    }

    // --- Search -------------------------------------------------------------------------------

    // Search, filter and count read an old log in the encoding chosen for it.
    void aChosenEncodingServesEveryCommand()
    {
        QByteArray bytes;
        // The literal is split before the 5 because a hex escape takes all the hex digits that
        // follow: "\x805" would be one escape that is too large for a char.
        for (int i = 1; i <= 40; ++i)
            bytes += "entry " + QByteArray::number(i) + (i % 10 == 0 ? " \x93paid\x94 \x80" "5" : " free") + '\n';
        const QString path = writeFile(m_dir, QStringLiteral("old.log"), bytes);
        open(path);
        QCOMPARE(state().status(), QStringLiteral("File opened as Windows-1252, detected without a byte-order mark"));
        QCOMPARE(state().encodingChoice(), std::nullopt);
        // The bytes 0x93, 0x94 and 0x80 cannot stand alone in UTF-8, so the forced choice is
        // followed but the status reports replaced bytes.
        QCoro::waitFor(state().chooseEncoding(TextFileEncoding::utf8));
        QCOMPARE(state().status(), QStringLiteral("Opened with invalid byte sequences replaced"));

        QCoro::waitFor(state().chooseEncoding(TextFileEncoding::windows1252));
        QCOMPARE(state().status(), QStringLiteral("File opened as Windows-1252"));
        QCOMPARE(state().encodingChoice(), TextFileEncoding::windows1252);
        QCOMPARE(state().sourceFile()->encoding, TextFileEncoding::windows1252);
        QCOMPARE(state().window()->text, TextEncoding::decode(bytes, TextFileEncoding::windows1252).text);
        QVERIFY(state().window()->text.contains(QStringLiteral("\u201cpaid\u201d \u20ac5")));

        search(QStringLiteral("\u20ac5"));
        // Nine lines of 13 bytes and the 16 bytes before the euro sign put this match at 133. A
        // search for the UTF-8 form of the sign would find nothing, so the query has to be encoded
        // as the file is.
        QCOMPARE(matchOffset(), bytes.indexOf("\x80" "5"));
        QCOMPARE(state().window()->text.mid(*state().highlightStart(), *state().highlightLength()),
                 QStringLiteral("\u20ac5"));

        filter(QStringLiteral("\u201cpaid\u201d"));
        QCOMPARE(state().status(), QStringLiteral("4 matching lines"));
        QCOMPARE(state().displayFile()->encoding, TextFileEncoding::windows1252);
        QVERIFY(state().window()->text.startsWith(QStringLiteral("[source line 10] entry 10 \u201cpaid\u201d \u20ac5\n")));
        // The export gives the source's own bytes back.
        const QString destination = m_dir.filePath(QStringLiteral("paid.log"));
        m_host.saveAnswers.append(destination);
        QCoro::waitFor(state().saveFilteredAs());
        // Built from the raw bytes, without the "[source line N]" labels that the filtered view
        // shows. An export that wrote UTF-8 would differ at the quotes and the euro sign.
        QByteArray paid;
        for (const QByteArray &line : bytes.split('\n'))
            if (line.contains("\x93paid\x94"))
                paid += line + '\n';
        QCOMPARE(readAll(destination), paid);
        QCoro::waitFor(state().clearFilter());
        state().analyzeCurrentFile();
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        // The filter is cleared by now, so the source is counted: 40 newlines and the empty line
        // after the last one.
        QCOMPARE(state().statistics()->lineCount, 41);

        // Back to detection, which finds the same.
        QCoro::waitFor(state().chooseEncoding(std::nullopt));
        QCOMPARE(state().sourceFile()->encoding, TextFileEncoding::windows1252);
        QCOMPARE(state().sourceFile()->encodingOrigin, EncodingOrigin::detected);
        QCOMPARE(state().encodingChoice(), std::nullopt);
    }

    // Whatever the user asked to see takes the keyboard, so its keys work at
    // once; a search stays in the field it was typed in.
    void viewsTheUserAsksForTakeTheKeyboard()
    {
        // With the automatic count an hour away, nothing but the commands below can change the
        // state during the test.
        makeState(std::chrono::hours(1));
        QByteArray bytes;
        for (int i = 1; i <= 40; ++i)
            bytes += (i % 5 == 0 ? "WARN " : "INFO ") + QByteArray::number(i) + '\n';
        open(writeFile(m_dir, QStringLiteral("focus.log"), bytes));
        QCOMPARE(m_host.textFocusRequests, 1);
        search(QStringLiteral("WARN"));
        QVERIFY(state().highlightStart().has_value());
        QCOMPARE(m_host.textFocusRequests, 1);
        filter(QStringLiteral("WARN"));
        QVERIFY(state().isShowingFilterResult());
        QCOMPARE(m_host.textFocusRequests, 2);
        QCoro::waitFor(state().goToLine(QStringLiteral("3")));
        QCOMPARE(state().markedLine(), 2);
        QCOMPARE(m_host.textFocusRequests, 3);
        QCoro::waitFor(state().clearFilter());
        QVERIFY(!state().filterQuery());
        QCOMPARE(m_host.textFocusRequests, 4);
        QCoro::waitFor(state().openPath(m_dir.filePath(QStringLiteral("missing.log"))));
        // The failed opening shows nothing new, so the keyboard stays where it was and the count
        // of requests stays at 4.
        QCOMPARE(m_host.textFocusRequests, 4);
    }

    // The command line named more files than are shown: the note stands beside
    // the opened status, and a path that fails says only why.
    void aNoteFromTheCommandLineStandsBesideTheOpenedStatus()
    {
        const QString note = QStringLiteral("Only one file is shown at a time: showing a.log, not the other 1.");
        QCoro::waitFor(state().openPath(writeFile(m_dir, QStringLiteral("a.log"), "plain\n"), note));
        QCOMPARE(state().status(), QStringLiteral("File opened \u2014 ") + note);
        QCoro::waitFor(state().openPath(m_dir.filePath(QStringLiteral("missing.log")), note));
        QVERIFY2(state().status().startsWith(QStringLiteral("Could not open file: ")), qPrintable(state().status()));
        QVERIFY(!state().status().contains(note));
    }

    void theStatusSaysHowAFileWasRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("metrics"); // beside size, count and position

        QTest::newRow("utf-8") << QByteArray("plain\n") << QStringLiteral("File opened") << QStringList{"UTF-8"};
        QTest::newRow("utf-16 without mark")
            << TextEncoding::encode(QStringLiteral("no mark\n"), TextFileEncoding::utf16BigEndian)
            << QStringLiteral("File opened as UTF-16 BE, detected without a byte-order mark")
            << QStringList{"UTF-16 BE"};
        // The literal is split after \x93 because the "c" that follows is a hex digit and would be
        // read as part of the escape.
        QTest::newRow("windows-1252") << QByteArray("caf\xE9 \x93" "cr\xE8me\x94\n")
                                      << QStringLiteral("File opened as Windows-1252, detected without a byte-order mark")
                                      << QStringList{"Windows-1252"};
        // The valid pair C3 A9 makes this damaged UTF-8 rather than Windows-1252; the lone E8 is
        // what gets replaced.
        QTest::newRow("damaged utf-8") << QByteArray("caf\xC3\xA9 cr\xE8me\n")
                                       << QStringLiteral("Opened with invalid byte sequences replaced")
                                       << QStringList{"UTF-8"};
        // The length of 10 is given because the bytes contain zeros. Without it QByteArray would
        // stop at the first zero and the sample would lose its last three bytes.
        QTest::newRow("binary") << QByteArray("\x7F" "ELF\x02\x01\x01\0\0\0", 10)
                                << QStringLiteral("Opened a file that looks binary; what is not text shows as "
                                                  "replacement characters")
                                << QStringList{"UTF-8", "binary"};
    }

    void theStatusSaysHowAFileWasRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, status);
        QFETCH(QStringList, metrics);
        open(writeFile(m_dir, QStringLiteral("how.dat"), bytes));
        QCOMPARE(state().status(), status);
        QStringList shown;
        // The other metrics, such as the size, are left out, so a row lists just the encoding and,
        // where it applies, the binary mark.
        for (const StatusMetric &metric : statusBarContent(state().statusSnapshot()).metrics) {
            if (metric.symbol == StatusMetric::Symbol::encoding || metric.symbol == StatusMetric::Symbol::binary)
                shown.append(metric.text);
        }
        QCOMPARE(shown, metrics);
    }

    // A file that reports no size is copied once into the temporary folder
    // and shown from there; the copy goes with the view (cleanup checks the
    // folder is empty after the state is gone).
    void aFileThatReportsNoSizeIsShownFromASnapshot()
    {
        if (!QFileInfo::exists(QStringLiteral("/proc/self/status")))
            QSKIP("no /proc here");
        m_host.openAnswers.append(QStringLiteral("/proc/self/status"));
        QCoro::waitFor(state().openFile());
        // Only the start is compared, because the time the snapshot was taken follows.
        QVERIFY2(state().status().startsWith(QStringLiteral("Snapshot of /proc/self/status taken at ")),
                 qPrintable(state().status()));
        // The state keeps two names apart: the path the user chose, which the status and the title
        // use, and the path of the copy, from which the text is read.
        QCOMPARE(state().snapshotOf(), QStringLiteral("/proc/self/status"));
        QCOMPARE(state().sourceName(), QStringLiteral("status"));
        const QString copy = state().sourceFile()->path;
        QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(m_temp.path()).absoluteFilePath());
        QVERIFY(state().window()->text.startsWith(QStringLiteral("Name:")));
        QVERIFY(statusBarContent(state().statusSnapshot()).metrics.constFirst().text.startsWith(
            QStringLiteral("Snapshot of /proc/self/status taken at ")));

        // Read again in another encoding, the same copy is shown; a filter
        // and Reload work from it, and Reload takes a new one.
        QCoro::waitFor(state().chooseEncoding(TextFileEncoding::latin1));
        QCOMPARE(state().sourceFile()->path, copy);
        QCOMPARE(state().snapshotOf(), QStringLiteral("/proc/self/status"));
        filter(QStringLiteral("Name"));
        QCOMPARE(state().status(), QStringLiteral("1 matching lines"));
        QCoro::waitFor(state().reload());
        QVERIFY(state().snapshotOf());
        // A different path proves that Reload read the original again instead of showing the old
        // copy once more.
        QVERIFY(state().sourceFile()->path != copy);
        // The old copy may be deleted a little after Reload has ended, so its absence is polled
        // for.
        QTRY_VERIFY(!QFileInfo::exists(copy));

        // A folder beside it is still refused, and the snapshot stays.
        const QString kept = state().sourceFile()->path;
        m_host.openAnswers.append(QStringLiteral("/proc/self"));
        QCoro::waitFor(state().openFile());
        QVERIFY(state().status().startsWith(QStringLiteral("Could not open file: ")));
        QCOMPARE(state().sourceFile()->path, kept);
        QCoro::waitFor(state().closeFile());
        QTRY_VERIFY(!QFileInfo::exists(kept));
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
        // For the kind "missing" none of the branches below applies, and the path is left without
        // anything behind it. A FIFO is a case of its own because a plain open for reading would
        // wait for a writer, and /dev/zero because reading it has no end.
        QString path = m_dir.filePath(QStringLiteral("unopenable-") + kind);
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir(m_dir.path()).mkdir(QFileInfo(path).fileName()));
        else if (kind == QLatin1String("device"))
            path = QStringLiteral("/dev/zero");
        open(writeFile(m_dir, QStringLiteral("kept.log"), logLines(40)));
        filter(QStringLiteral("ERROR"));
        QCOMPARE(state().status(), QStringLiteral("4 matching lines"));
        // The pointers are kept to compare identity: the same objects must still be on show
        // afterwards, not equal ones opened again.
        const OpenedFilePtr source = state().sourceFile();
        const OpenedFilePtr result = state().displayFile();
        const FileWindow window = *state().window();
        const QString resultPath = *state().filteredPath();

        m_host.openAnswers.append(path);
        QCoro::waitFor(state().openFile());
        QVERIFY2(state().status().startsWith(QStringLiteral("Could not open file: ")), qPrintable(state().status()));
        QCOMPARE(state().sourceFile(), source);
        QCOMPARE(state().displayFile(), result);
        QCOMPARE(state().window()->text, window.text);
        QCOMPARE(state().filterQuery(), QStringLiteral("ERROR"));
        QCOMPARE(state().filteredPath(), resultPath);
        // The state keeping its filter is not enough; the result's file on disk has to outlast the
        // failed opening too, or later paging would have nothing to read.
        QVERIFY(QFileInfo::exists(resultPath));
        QVERIFY(!state().isBusy());

        // Dropped the same way: still there, and the result can be cleared as usual.
        QCoro::waitFor(state().openPath(path));
        QCOMPARE(state().displayFile(), result);
        QVERIFY(QFileInfo::exists(resultPath));
        QCoro::waitFor(state().clearFilter());
        QCOMPARE(state().displayFile(), source);
        QTRY_VERIFY(!QFileInfo::exists(resultPath));
    }

    // A second drop while the first still opens: the first, failing late, says
    // nothing over the file the second shows.
    void anOpeningOvertakenByAnotherFailsUnseen()
    {
        const QString second = writeFile(m_dir, QStringLiteral("second.log"), "second\n");
        QStringList shown;
        // Records the status at each change, so an error shown for a moment and then overwritten
        // is found as well. The final status alone would not reveal it.
        connect(&state(), &ViewerScreenState::changed, this, [this, &shown] { shown.append(state().status()); });
        // The task is kept without waiting, so the second opening starts while this one is
        // unfinished.
        auto first = state().openPath(m_dir.filePath(QStringLiteral("missing.log")));
        QCoro::waitFor(state().openPath(second));
        QCoro::waitFor(std::move(first));
        QTRY_COMPARE(state().displayFile() ? state().displayFile()->path : QString(), second);
        QVERIFY2(std::none_of(shown.cbegin(), shown.cend(),
                              [](const QString &status) { return status.startsWith(QStringLiteral("Could not")); }),
                 qPrintable(shown.join(QLatin1Char('|'))));
        QCOMPARE(state().status(), QStringLiteral("File opened"));
        QVERIFY(!state().isBusy());
    }

    void searchAfterDamagedUtf8StartsAtTheCaret()
    {
        // Each damaged byte shows as one U+FFFD, which in the file is one byte.
        // The valid sequence before them keeps the file UTF-8.
        open(writeFile(m_dir, QStringLiteral("damaged.txt"), "\xC3\xA9\x80\x80\x80key key\n"));
        QVERIFY(state().window()->replacedInvalid);
        // Text position 5 lies inside the first "key" and is byte 6: two bytes for the accented
        // letter, three damaged ones and the "k". Counting each U+FFFD as its own three UTF-8
        // bytes would give 12, beyond the second "key" at byte 9.
        state().handleViewerSelectionChanged(TextSelection{5, 5}, true);
        search(QStringLiteral("key"));
        QCOMPARE(matchOffset(), 9);
        // The same match has two positions: byte 9 in the file and character 8 in the text, where
        // the two-byte letter is a single character.
        QCOMPARE(state().highlightStart(), 8);
    }

    void utf16BytesAcrossTwoUnitsAreNoMatch()
    {
        // Units 0x4161 0x6200 0x000A: the bytes 41 00 ("A") at offset 3 straddle two units.
        open(writeFile(m_dir, QStringLiteral("odd.txt"), QByteArray("\xFF\xFE\x61\x41\x00\x62\x0A\x00", 8)));
        search(QStringLiteral("A"));
        QCOMPARE(matchOffset(), -1);
        search(QString(QChar(0x6200)));
        // Two bytes of byte-order mark and two of the first unit come before it. In the text it is
        // character 1, because the mark is not part of the text.
        QCOMPARE(matchOffset(), 4);
        QCOMPARE(state().highlightStart(), 1);
    }

    // The status names the command that was stopped, or a plain operation when none runs. It must
    // also survive the late end of the cancelled task, so it is checked once right after the
    // cancel and again after the wait.
    void cancelSaysWhatItCancelled()
    {
        open(writeFile(m_dir, QStringLiteral("cancel.log"), logLines(200'000)));
        state().cancelOperation();
        QCOMPARE(state().status(), QStringLiteral("Operation cancelled"));

        {
            BlockedPool pool;
            state().setSearchText(QStringLiteral("not in the file"));
            auto running = state().search(true);
            QVERIFY(state().isSearching());
            state().cancelOperation();
            QCOMPARE(state().status(), QStringLiteral("Search cancelled"));
            pool.release();
            QCoro::waitFor(std::move(running));
        }
        QCOMPARE(state().status(), QStringLiteral("Search cancelled"));
        QVERIFY(!state().isSearching() && !state().isBusy());

        state().setSearchText(QStringLiteral("ERROR"));
        auto filtering = state().applyFilter();
        QVERIFY(state().isFiltering());
        state().cancelOperation();
        QCOMPARE(state().status(), QStringLiteral("Filter cancelled"));
        QCoro::waitFor(std::move(filtering));
        QCOMPARE(state().status(), QStringLiteral("Filter cancelled"));
        QVERIFY(!state().filterQuery());
        // The cancelled worker may still be creating its files; ending the
        // state joins it, and it removes them before it ends.
        m_state.reset();
        // A single check without polling is enough here, since the destruction above has waited
        // for the worker.
        QCOMPARE(temporaryFiles(m_temp), QStringList());
    }

    // The filter's result is ready, but the user moves on while it is being
    // opened: the result is neither shown nor left in the temporary folder.
    void aResultThatWentStaleIsDeleted_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("cancelled") << false;
        QTest::newRow("file closed") << true;
    }

    // Stops at the moment when the filter has finished but its result is not yet on show. The
    // filter reaches 100 % although the pool is blocked, so its worker does not depend on that
    // pool; the opening of the result does.
    void aResultThatWentStaleIsDeleted()
    {
        QFETCH(bool, closing);
        open(writeFile(m_dir, QStringLiteral("late.log"), logLines(2000)));
        BlockedPool pool; // holds the opening of the result
        state().setSearchText(QStringLiteral("ERROR"));
        auto filtering = state().applyFilter();
        // The worker removes its spill file only after it has posted the
        // result; taking that message starts the opening of the result.
        QTRY_VERIFY(state().progress() == 1.0 && temporaryFiles(m_temp).size() == 1);
        QCoreApplication::sendPostedEvents();
        // The result's file has to exist here. If it were gone already, the check for an empty
        // folder below would prove nothing.
        QCOMPARE(temporaryFiles(m_temp).size(), 1);
        if (closing)
            QCoro::waitFor(state().closeFile());
        else
            state().cancelOperation();
        pool.release();
        QCoro::waitFor(std::move(filtering));
        // The dropped result deletes its file on the pool.
        QTRY_COMPARE(temporaryFiles(m_temp), QStringList());
        QVERIFY(!state().filterQuery() && !state().filteredPath());
        // After a cancel both are the opened file; after closing, neither is set.
        QCOMPARE(state().displayFile(), state().sourceFile());
    }

    void findDuringAFilterCancelsIt()
    {
        // The file is large so that the filter is still at work when the search comes.
        open(writeFile(m_dir, QStringLiteral("busy.log"), logLines(300'000)));
        state().setSearchText(QStringLiteral("ERROR"));
        auto filtering = state().applyFilter();
        QVERIFY(state().isFiltering());
        QCoro::waitFor(state().search(true));
        QCoro::waitFor(std::move(filtering));
        QVERIFY(!state().isFiltering() && !state().isBusy());
        QCOMPARE(state().displayFile(), state().sourceFile());
        // The search ran in the source, where the first ERROR starts after nine lines of 15 bytes,
        // at 135. In a filter result a label would come first and the offset would be small.
        QCOMPARE(matchOffset(), logLines(9).size());
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    // The search is started first and held by the pool, then the clearing is started on top of it.
    // Both can finish only after the release. Whichever ends last, the status of the clearing has
    // to remain and no match may be set.
    void clearingTheFilterUnderASearchLeavesNothingRunning()
    {
        open(writeFile(m_dir, QStringLiteral("under.log"), logLines(2000)));
        filter(QStringLiteral("ERROR"));
        {
            BlockedPool pool;
            state().setSearchText(QStringLiteral("request 20"));
            auto searching = state().search(true);
            QVERIFY(state().isSearching());
            auto clearing = state().clearFilter();
            pool.release();
            QCoro::waitFor(std::move(clearing));
            QCoro::waitFor(std::move(searching));
        }
        // The search found its file replaced and dropped its result.
        QCOMPARE(state().status(), QStringLiteral("Filter cleared"));
        QVERIFY(!state().lastMatch());
        QVERIFY(!state().isSearching() && !state().isBusy());
    }

    // --- Filters ------------------------------------------------------------------------------

    void filterShowsTheResultWithItsSourceNumbers()
    {
        const QString path = writeFile(m_dir, QStringLiteral("server.log"), logLines(100));
        open(path);
        filter(QStringLiteral("ERROR"));
        QCOMPARE(state().status(), QStringLiteral("10 matching lines"));
        QCOMPARE(state().filterQuery(), QStringLiteral("ERROR"));
        QCOMPARE(state().sourceFile()->path, path);
        QVERIFY(state().displayFile()->path.endsWith(QStringLiteral(".filtered.txt")));
        QVERIFY(state().window()->text.startsWith(QStringLiteral("[source line 10] ERROR request 10\n")));
        QCOMPARE(state().windowStartLine(), 1);
        QTRY_COMPARE(temporaryFiles(m_temp).size(), 1);

        // Searches in a line-filter result start at the window's edges.
        state().handleViewerSelectionChanged(TextSelection{200, 200}, true);
        search(QStringLiteral("request"));
        QCOMPARE(matchOffset(), qint64(QByteArray("[source line 10] ERROR ").size()));
        search(QStringLiteral("ERROR"), true);
        const qint64 firstError = matchOffset();
        state().handleViewerSelectionChanged(TextSelection{0, 0}, true);
        // With the caret at 0 there is nothing before it, yet the backward search finds a later
        // match because it starts from the window's end.
        search(QStringLiteral("ERROR"), false);
        QVERIFY(matchOffset() > firstError);

        // The same filter again changes nothing; with match case toggled it runs again.
        const OpenedFilePtr shown = state().displayFile();
        filter(QStringLiteral("ERROR"));
        QCOMPARE(state().status(), QStringLiteral("This line filter is already applied"));
        QCOMPARE(state().displayFile(), shown);
        // The log has ERROR in capitals only, so the result has the same 10 lines. That the filter
        // really ran again shows in the new file object, not in the count.
        state().setMatchCase(true);
        filter(QStringLiteral("ERROR"));
        QCOMPARE(state().status(), QStringLiteral("10 matching lines"));
        QVERIFY(state().displayFile() != shown);
        // The previous result is gone; the run's spill file goes as its worker ends.
        QTRY_COMPARE(temporaryFiles(m_temp).size(), 1);

        QCoro::waitFor(state().clearFilter());
        QCOMPARE(state().status(), QStringLiteral("Filter cleared"));
        QCOMPARE(state().displayFile(), state().sourceFile());
        QCOMPARE(state().window()->start, 0);
        QCOMPARE(state().globalPosition(), 0.0);
        QVERIFY(!state().filterQuery());
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    void anEmptyResultIsStillShown()
    {
        open(writeFile(m_dir, QStringLiteral("none.log"), logLines(5)));
        filter(QStringLiteral("nowhere"));
        QCOMPARE(state().status(), QStringLiteral("0 matching lines"));
        QVERIFY(state().window()->text.isEmpty());
        // Line numbers start at 1, so 0 says that the window has no line at all.
        QCOMPARE(state().windowStartLine(), 0);
    }

    // The extension decides between lines and objects whatever its case. The result holds the
    // innermost object around the match, {"b": "x"}, not the outer one with the key "a", and is
    // written as an array again.
    void jsonByCapitalExtensionFiltersObjects()
    {
        open(writeFile(m_dir, QStringLiteral("DATA.JSON"), "[{\"a\": {\"b\": \"x\"}}, {\"a\": 1}]"));
        filter(QStringLiteral("x"));
        QCOMPARE(state().filterChip().value_or(QString()),
                 QStringLiteral("Showing JSON objects containing \u201Cx\u201D"));
        QCOMPARE(state().status(), QStringLiteral("1 matching JSON objects"));
        QCOMPARE(state().window()->text, QStringLiteral("[\n{\"b\": \"x\"}\n]"));
        filter(QStringLiteral("x"));
        QCOMPARE(state().status(), QStringLiteral("This JSON-object filter is already applied"));
    }

    // Clearing the filter shows the source without raising the operation
    // counter; the search still running in the result is dropped all the same.
    void clearingTheFilterDuringASearchLeavesNothingBusy()
    {
        QByteArray bytes;
        // A line has 207 bytes, so the file has about 4 MB. That gives the search enough to read
        // to report progress before it ends.
        const QByteArray line = "ERROR " + QByteArray(200, 'x') + '\n';
        for (int i = 0; i < 20'000; ++i)
            bytes += line;
        open(writeFile(m_dir, QStringLiteral("wide.log"), bytes));
        filter(QStringLiteral("ERROR"));
        QCOMPARE(state().status(), QStringLiteral("20,000 matching lines"));

        bool cleared = false;
        QList<double> lateProgress;
        const auto connection = connect(&state(), &ViewerScreenState::progressChanged, this,
                                        [&](std::optional<double> fraction) {
                                            // A report without a value or at 0 may come before
                                            // anything has been searched; the filter is to be
                                            // cleared only once the search is under way.
                                            if (!fraction || *fraction <= 0)
                                                return;
                                            // A fraction that arrives after the clearing would
                                            // bring back the progress of a search that no longer
                                            // matters. It is collected here and the list has to
                                            // stay empty.
                                            if (cleared)
                                                return lateProgress.append(*fraction);
                                            // The search waits in its own report until the filter is gone.
                                            cleared = true;
                                            // This wait runs an event loop inside the search's own
                                            // progress signal, so the filter is gone before the
                                            // search gets control back. The flag is set first,
                                            // because further reports can arrive during the wait.
                                            QCoro::waitFor(state().clearFilter());
                                        });
        state().setSearchText(QStringLiteral("nowhere"));
        QCoro::waitFor(state().search(true));
        // The lambda refers to local variables and is meant for this search only, so the later
        // load must not reach it.
        disconnect(connection);

        QVERIFY(cleared);
        QCOMPARE(state().status(), QStringLiteral("Filter cleared"));
        QVERIFY(!state().isSearching() && !state().isBusy() && !state().isFiltering());
        QCOMPARE(state().progress(), std::nullopt);
        QCOMPARE(lateProgress, QList<double>());
        // Nothing is refused any more: paging loads.
        QCoro::waitFor(state().loadAt(state().window()->end));
        QCOMPARE(state().status(), QStringLiteral("Window loaded"));
    }

    void aFilterDuringASearchCancelsTheSearch()
    {
        open(writeFile(m_dir, QStringLiteral("both.log"), logLines(2000)));
        BlockedPool pool;
        state().setSearchText(QStringLiteral("ERROR"));
        auto searching = state().search(true);
        QVERIFY(state().isSearching());
        auto filtering = state().applyFilter();
        // Checked before the release: starting the filter ends the search at once, without waiting
        // for its worker to notice.
        QVERIFY(!state().isSearching());
        pool.release();
        QCoro::waitFor(std::move(filtering));
        QCoro::waitFor(std::move(searching));
        QCOMPARE(state().status(), QStringLiteral("200 matching lines"));
        QVERIFY(!state().isSearching() && !state().isBusy() && !state().isFiltering());
        // The cancelled search had ERROR as its query too and would have found a match. It must
        // not mark one in the filter result.
        QVERIFY(!state().lastMatch());
    }

    // --- Saving -------------------------------------------------------------------------------

    void savingWritesTheLinesWithoutLabels()
    {
        // A short delay lets the automatic count start on the filter result, so that the save can
        // meet a running count.
        makeState(20ms);
        open(writeFile(m_dir, QStringLiteral("app.log"), logLines(2000)));
        filter(QStringLiteral("ERROR"));
        QTRY_VERIFY(state().isAnalyzing() || state().statistics());
        // Whether the count is still running depends on the speed of the machine. The answer is
        // kept from before the save, because the expected state afterwards differs: a restarted
        // count, or the status of the save left in place.
        const bool wasCounting = state().isAnalyzing();
        const QString destination = m_dir.filePath(QStringLiteral("saved.log"));
        m_host.saveAnswers.append(destination);
        QCoro::waitFor(state().saveFilteredAs());
        QCOMPARE(m_host.suggestedSaveNames, QStringList{QStringLiteral("app-filtered.log")});
        // The labels of the view must not be in the saved file, so the expected bytes come from
        // the source lines. The empty piece after the last newline has no ERROR and drops out.
        QByteArray expected;
        for (const QByteArray &line : logLines(2000).split('\n'))
            if (line.contains("ERROR"))
                expected += line + '\n';
        QFile saved(destination);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), expected);
        if (wasCounting)
            QVERIFY(state().isAnalyzing()); // stopped for the save, started again after it
        else
            QCOMPARE(state().status(), QStringLiteral("Filtered view saved to ") + destination);
        QTRY_VERIFY(state().statistics().has_value());
        // The count covers the result on show: 200 matching lines and the empty one after the last
        // newline.
        QCOMPARE(state().statistics()->lineCount, 201);
    }

    void savingOntoTheResultOrTheSourceIsRefused()
    {
        const QString source = writeFile(m_dir, QStringLiteral("keep.log"), logLines(50));
        open(source);
        filter(QStringLiteral("ERROR"));
        const QString link = m_dir.filePath(QStringLiteral("link-to-keep.log"));
        QVERIFY(QFile::link(source, link));
        const QString hardLink = m_dir.filePath(QStringLiteral("hard-link-to-keep.log"));
        // QFile::link() makes a symbolic link on Unix, so the hard link needs the system call. It
        // has its own path and resolves to nothing else, which means that comparing paths cannot
        // show that it is the source; the identity of the file has to be compared.
        QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(hardLink).constData()), 0);
        for (const QString &destination : {*state().filteredPath(), source, link, hardLink}) {
            m_host.saveAnswers.append(destination);
            QCoro::waitFor(state().saveFilteredAs());
            QCOMPARE(state().status(), QStringLiteral("Choose a different destination filename"));
        }
        QFile kept(source);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The refusal has to come before the destination is opened for writing, because opening
        // could already empty the source through one of its links.
        QCOMPARE(kept.readAll(), logLines(50));
    }

    // Closing the screen (as a logout does) during a save: the destination
    // keeps its old content and no partial file stays beside it.
    void disposingDuringASaveLeavesTheDestinationAlone()
    {
        open(writeFile(m_dir, QStringLiteral("app.log"), logLines(2000)));
        filter(QStringLiteral("ERROR"));
        // A folder of its own, so that the listing at the end shows the destination and anything
        // the save left beside it, and no files of other tests.
        QTemporaryDir folder;
        const QString destination = writeFile(folder, QStringLiteral("saved.log"), "old content\n");
        m_host.saveAnswers.append(destination);
        BlockedPool pool; // holds the export before its first step
        auto saving = state().saveFilteredAs();
        QVERIFY(state().isBusy());
        state().dispose();
        pool.release();
        QCoro::waitFor(std::move(saving));
        // The export may still be running after its task has ended. Reading the folder before the
        // pool is idle could miss a partial file that is written late.
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QFile saved(destination);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("old content\n"));
        // Hidden files are listed too, since a temporary file may have a name that starts with a
        // dot.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("saved.log")});
    }

    void savingWithoutAFilterDoesNothing()
    {
        open(writeFile(m_dir, QStringLiteral("plain.log"), "x\n"));
        QCoro::waitFor(state().saveFilteredAs());
        // No name was suggested, so the save dialog was not even asked for; the status still being
        // the one from the opening shows that nothing else ran.
        QVERIFY(m_host.suggestedSaveNames.isEmpty());
        QCOMPARE(state().status(), QStringLiteral("File opened"));
    }

};

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc code has to be included here, after the class.
QTEST_MAIN(TestViewerCommands)
#include "tst_viewer_commands.moc"
