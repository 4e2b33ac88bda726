#include "command_units.h"
#include "temporary_file.h"
#include "test_support.h"
#include "text_encoding.h"
#include "viewer_typography.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// A count scheduled soon after new content is shown.
constexpr auto shortDelay = 30ms;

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

    void filter(const QString &query, MatchOptions options = plainQuery())
    {
        QCoro::waitFor(units().filter.apply(query, options));
    }

    qint64 matchOffset() { return units().search.lastMatch() ? units().search.lastMatch()->offset : -1; }

    std::optional<QString> filteredPath()
    {
        if (!units().filter.result())
            return std::nullopt;
        return units().filter.result()->file()->path;
    }

    QString logFolder() const { return m_dir.filePath(QStringLiteral("logs")); }

    void build(std::chrono::milliseconds statisticsDelay, std::chrono::microseconds countPause = {},
               QString logs = {})
    {
        m_units.reset();
        m_context = std::make_unique<RecordingContext>(logs.isEmpty() ? logFolder() : logs, countPause);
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
        const FileWindow window = *shown().window();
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
        auto first = units().open.openPath(m_dir.filePath(QStringLiteral("missing.log")), {});
        QCoro::waitFor(units().open.openPath(second, {}));
        QCoro::waitFor(std::move(first));
        QTRY_COMPARE(shown().displayFile() ? shown().displayFile()->path : QString(), second);
        const QStringList &said = context().statuses;
        QVERIFY2(std::none_of(said.cbegin(), said.cend(),
                              [](const QString &status) { return status.startsWith(QStringLiteral("Could not")); }),
                 qPrintable(said.join(QLatin1Char('|'))));
        QVERIFY(context().failures.isEmpty());
        QCOMPARE(context().status(), QStringLiteral("File opened"));
        QVERIFY(!context().isBusy());
    }

    // Whatever the user asked to see takes the keyboard, so its keys work at
    // once; a search stays in the field it was typed in.
    void viewsTheUserAsksForTakeTheKeyboard()
    {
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
        QCoro::waitFor(units().open.openPath(m_dir.filePath(QStringLiteral("missing.log")), {}));
        QCOMPARE(host.textFocusRequests, 4);
    }

    // Search, filter and count read an old log in the encoding chosen for it.
    void aChosenEncodingServesEveryCommand()
    {
        QByteArray bytes;
        for (int i = 1; i <= 40; ++i)
            bytes += "entry " + QByteArray::number(i) + (i % 10 == 0 ? " \x93paid\x94 \x80" "5" : " free") + '\n';
        const QString path = writeFile(m_dir, QStringLiteral("old.log"), bytes);
        open(path);
        QCOMPARE(context().status(), QStringLiteral("File opened as Windows-1252, detected without a byte-order mark"));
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
        QCOMPARE(matchOffset(), bytes.indexOf("\x80" "5"));
        QCOMPARE(shown().window()->text.mid(*shown().highlightStart(), *shown().highlightLength()),
                 QStringLiteral("\u20ac5"));

        filter(QStringLiteral("\u201cpaid\u201d"));
        QCOMPARE(context().status(), QStringLiteral("4 matching lines"));
        QCOMPARE(shown().displayFile()->encoding, TextFileEncoding::windows1252);
        QVERIFY(shown().window()->text.startsWith(QStringLiteral("[source line 10] entry 10 \u201cpaid\u201d \u20ac5\n")));
        // The export gives the source's own bytes back.
        const QString destination = m_dir.filePath(QStringLiteral("paid.log"));
        context().fakeHost.saveAnswers.append(destination);
        QCoro::waitFor(units().exports.saveFilteredAs());
        QByteArray paid;
        for (const QByteArray &line : bytes.split('\n'))
            if (line.contains("\x93paid\x94"))
                paid += line + '\n';
        QCOMPARE(readAll(destination), paid);
        QCoro::waitFor(units().filter.clear());
        QCoro::waitFor(units().schedule.start(shown().displayFile()));
        QCOMPARE(context().status(), QStringLiteral("Line count complete"));
        QCOMPARE(shown().statistics()->lineCount, 41);

        // Back to detection, which finds the same.
        QCoro::waitFor(units().open.chooseEncoding(std::nullopt));
        QCOMPARE(shown().sourceFile()->encoding, TextFileEncoding::windows1252);
        QCOMPARE(shown().sourceFile()->encodingOrigin, EncodingOrigin::detected);
        QCOMPARE(units().open.encodingChoice(), std::nullopt);
        QVERIFY(context().failures.isEmpty());
    }

    void closingResetsTheScreen()
    {
        build(shortDelay);
        open(writeFile(m_dir, QStringLiteral("close.log"), numberedLines(2000)));
        QCoro::waitFor(units().open.loadAt(shown().window()->end, WindowAnchor::start));
        QVERIFY(context().globalPosition > 0);
        QCoro::waitFor(units().open.close(true));
        QCOMPARE(context().status(), QStringLiteral("File closed"));
        QVERIFY(!shown().sourceFile() && !shown().displayFile() && !shown().window());
        QCOMPARE(shown().startLine(), 1);
        QCOMPARE(context().globalPosition, 0.0);
        QCOMPARE(shown().contentVersion(), 0);
        // Its scheduled count finds the file gone and does nothing.
        QTest::qWait(3 * shortDelay.count());
        QVERIFY(!context().isCounting());
        QCOMPARE(context().countsBegun, 0);
    }

    void aFailedLoadClearsEveryBusyFlag()
    {
        const QString path = writeFile(m_dir, QStringLiteral("vanishes.log"), numberedLines(3000));
        open(path);
        QVERIFY(QFile::remove(path));
        QCoro::waitFor(units().open.loadAt(shown().window()->end, WindowAnchor::start));
        QVERIFY2(context().status().startsWith(QStringLiteral("Could not read file: ") + path),
                 qPrintable(context().status()));
        QVERIFY(!context().isBusy() && !context().isCounting());
        QCOMPARE(shown().window()->start, 0); // the previous window stays
        QCOMPARE(context().failures.size(), 1);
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
        units().schedule.start(shown().displayFile());
        QTRY_VERIFY(context().isCounting() && context().progress().value_or(0) > 0);

        filter(QStringLiteral("ERROR"));
        QVERIFY(units().filter.isShowingResult());
        QCoro::waitFor(units().filter.clear());
        QVERIFY(!units().filter.isShowingResult());
        if (!context().isCounting())
            units().schedule.start(shown().displayFile());
        // The progress goes on from there too, not from 0 %.
        QVERIFY(context().isCounting() && context().progress().value_or(0) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(context().status(), counted, 30000);
        // Read on from where the first count stopped, to the same counts.
        QVERIFY(shown().statistics()->countedFrom > 0);
        QCOMPARE(shown().statistics()->lineCount, bytes.count('\n') + 1);
        if (name.endsWith(QLatin1String(".json")))
            QCOMPARE(shown().statistics()->jsonObjectCount, bytes.count('{'));
    }

    void aSecondFileDropsTheFirstFilesCount()
    {
        build(0ms);
        const QString first = writeFile(m_dir, QStringLiteral("first.log"), QByteArray(24 << 20, 'a'));
        const QString second = writeFile(m_dir, QStringLiteral("second.log"), numberedLines(5));
        open(first);
        QTRY_VERIFY(context().isCounting());
        open(second);
        QCOMPARE(shown().displayFile()->path, second);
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
        units().schedule.start(shown().displayFile());
        QVERIFY(context().isCounting());
        QCOMPARE(context().status(), QStringLiteral("Counting lines in background\u2026"));
        QCOMPARE(shown().statistics()->lineCount, 11);
        QTRY_COMPARE(context().status(), QStringLiteral("Line count complete"));
        QCOMPARE(context().countsBegun, 2);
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

    void findDuringAFilterCancelsIt()
    {
        open(writeFile(m_dir, QStringLiteral("busy.log"), logLines(300'000)));
        auto filtering = units().filter.apply(QStringLiteral("ERROR"), plainQuery());
        QCOMPARE(context().foreground(), Activity::filtering);
        search(QStringLiteral("ERROR"));
        QCoro::waitFor(std::move(filtering));
        QVERIFY(!context().isBusy());
        QCOMPARE(shown().displayFile(), shown().sourceFile());
        QCOMPARE(matchOffset(), logLines(9).size());
        QVERIFY(!units().filter.query());
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    void clearingTheFilterUnderASearchLeavesNothingRunning()
    {
        open(writeFile(m_dir, QStringLiteral("under.log"), logLines(2000)));
        filter(QStringLiteral("ERROR"));
        {
            BlockedPool pool;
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
            if (!fraction || *fraction <= 0)
                return;
            if (cleared)
                return lateProgress.append(*fraction);
            // The search waits in its own report until the filter is gone.
            cleared = true;
            QCoro::waitFor(units().filter.clear());
        };
        search(QStringLiteral("nowhere"));
        context().progressed = {};

        QVERIFY(cleared);
        QCOMPARE(context().status(), QStringLiteral("Filter cleared"));
        QVERIFY(!context().isBusy());
        QCOMPARE(context().progress(), std::nullopt);
        QCOMPARE(lateProgress, QList<double>());
        // Nothing is refused any more: paging loads.
        QCoro::waitFor(units().open.loadAt(shown().window()->end, WindowAnchor::start));
        QCOMPARE(context().status(), QStringLiteral("Window loaded"));
    }

    void aFilterDuringASearchCancelsTheSearch()
    {
        open(writeFile(m_dir, QStringLiteral("both.log"), logLines(2000)));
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
        QVERIFY(!units().search.lastMatch());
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
        QVERIFY(shown().window()->text.startsWith(QStringLiteral("[source line 10] ERROR request 10\n")));
        QCOMPARE(shown().startLine(), 1);
        QTRY_COMPARE(temporaryFiles(m_temp).size(), 1);

        // Searches in a line-filter result start at the window's edges.
        context().content().setSelection(TextSelection{200, 200}, true);
        search(QStringLiteral("request"));
        QCOMPARE(matchOffset(), qint64(QByteArray("[source line 10] ERROR ").size()));
        search(QStringLiteral("ERROR"), true);
        const qint64 firstError = matchOffset();
        context().content().setSelection(TextSelection{0, 0}, true);
        search(QStringLiteral("ERROR"), false);
        QVERIFY(matchOffset() > firstError);

        // The same filter again changes nothing; with match case toggled it runs again.
        const OpenedFilePtr result = shown().displayFile();
        filter(QStringLiteral("ERROR"));
        QCOMPARE(context().status(), QStringLiteral("This line filter is already applied"));
        QCOMPARE(shown().displayFile(), result);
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
        QCOMPARE(shown().startLine(), 0);
    }

    void jsonByCapitalExtensionFiltersObjects()
    {
        open(writeFile(m_dir, QStringLiteral("DATA.JSON"), "[{\"a\": {\"b\": \"x\"}}, {\"a\": 1}]"));
        filter(QStringLiteral("x"));
        QCOMPARE(shown().document()->countUnit(), CountUnit::jsonObjects);
        QCOMPARE(context().status(), QStringLiteral("1 matching JSON objects"));
        QCOMPARE(shown().window()->text, QStringLiteral("[\n{\"b\": \"x\"}\n]"));
        filter(QStringLiteral("x"));
        QCOMPARE(context().status(), QStringLiteral("This JSON-object filter is already applied"));
    }

    // --- Saving -------------------------------------------------------------------------------

    void savingWritesTheLinesWithoutLabels()
    {
        build(20ms);
        open(writeFile(m_dir, QStringLiteral("app.log"), logLines(2000)));
        filter(QStringLiteral("ERROR"));
        QTRY_VERIFY(context().isCounting() || shown().statistics());
        const bool wasCounting = context().isCounting();
        const QString destination = m_dir.filePath(QStringLiteral("saved.log"));
        context().fakeHost.saveAnswers.append(destination);
        QCoro::waitFor(units().exports.saveFilteredAs());
        QCOMPARE(context().fakeHost.suggestedSaveNames, QStringList{QStringLiteral("app-filtered.log")});
        QByteArray expected;
        for (const QByteArray &line : logLines(2000).split('\n'))
            if (line.contains("ERROR"))
                expected += line + '\n';
        QCOMPARE(readAll(destination), expected);
        if (wasCounting)
            QVERIFY(context().isCounting()); // stopped for the save, started again after it
        else
            QCOMPARE(context().status(), QStringLiteral("Filtered view saved to ") + destination);
        QTRY_VERIFY(shown().statistics().has_value());
        QCOMPARE(shown().statistics()->lineCount, 201);
    }

    void savingOntoTheResultOrTheSourceIsRefused()
    {
        const QString source = writeFile(m_dir, QStringLiteral("keep.log"), logLines(50));
        open(source);
        filter(QStringLiteral("ERROR"));
        const QString link = m_dir.filePath(QStringLiteral("link-to-keep.log"));
        QVERIFY(QFile::link(source, link));
        const QString hardLink = m_dir.filePath(QStringLiteral("hard-link-to-keep.log"));
        QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(hardLink).constData()), 0);
        for (const QString &destination : {*filteredPath(), source, link, hardLink}) {
            context().fakeHost.saveAnswers.append(destination);
            QCoro::waitFor(units().exports.saveFilteredAs());
            QCOMPARE(context().status(), QStringLiteral("Choose a different destination filename"));
        }
        QCOMPARE(readAll(source), logLines(50));
    }

    void savingWithoutAFilterDoesNothing()
    {
        open(writeFile(m_dir, QStringLiteral("plain.log"), "x\n"));
        QCoro::waitFor(units().exports.saveFilteredAs());
        QVERIFY(context().fakeHost.suggestedSaveNames.isEmpty());
        QCOMPARE(context().status(), QStringLiteral("File opened"));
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
        const auto shown = FilterSession::shownHighlight(text, start, 2);
        if (shownStart < 0) {
            QVERIFY(!shown);
        } else {
            QVERIFY(shown);
            QCOMPARE(shown->first, qsizetype(shownStart));
            QCOMPARE(shown->second, qsizetype(2));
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
