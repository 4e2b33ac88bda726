#include "fake_screen_host.h"
#include "test_support.h"
#include "text_encoding.h"
#include "viewer_screen_state.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

QByteArray logLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += (i % 10 == 0 ? "ERROR" : "INFO") + QByteArray(" request ") + QByteArray::number(i) + '\n';
    return bytes;
}

} // namespace

// What the coordinator answers itself rather than a command unit: a count on
// request, what the status bar reads, cancelling, and disposing; the commands
// alone are tested on a recording context (command_units_fixture.h).
class TestCoordinatorCommands : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_temp; // the temporary folder the filters write to
    FakeScreenHost m_host;
    std::unique_ptr<ViewerScreenState> m_state;

    ViewerScreenState &state() { return *m_state; }
    void makeState(std::chrono::milliseconds statisticsDelay)
    {
        m_state = std::make_unique<ViewerScreenState>(
            &m_host, ViewerScreenOptions{statisticsDelay, {.logFolder = m_dir.filePath(QStringLiteral("logs"))}});
    }

    void open(const QString &path)
    {
        m_host.openAnswers.append(path);
        QCoro::waitFor(state().openFile());
        QVERIFY2(state().displayFile() && state().displayFile()->path == path, qPrintable(state().status()));
    }

    void filter(const QString &query)
    {
        state().setSearchText(query);
        QCoro::waitFor(state().applyFilter());
    }

private slots:
    void initTestCase() { qputenv("TMPDIR", QFile::encodeName(m_temp.path())); }

    void init()
    {
        m_host = FakeScreenHost();
        // Counting only where a test asks for it: a count that starts would
        // overwrite the status the test checks.
        makeState(std::chrono::minutes(10));
    }

    void cleanup()
    {
        m_state.reset();
        QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(m_temp), QStringList(), 30000);
    }

    // --- Counting on request --------------------------------------------------------------------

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
        QCoro::waitFor(std::move(load));
        state().analyzeCurrentFile();
        QTRY_VERIFY(state().statistics().has_value());
        // The counted number replaces the inferred one for the window on screen.
        QCOMPARE(state().windowStartLine(), 801);
    }

    // --- What the status bar reads ---------------------------------------------------------------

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
        QTest::newRow("windows-1252") << QByteArray("caf\xE9 \x93" "cr\xE8me\x94\n")
                                      << QStringLiteral("File opened as Windows-1252, detected without a byte-order mark")
                                      << QStringList{"Windows-1252"};
        QTest::newRow("damaged utf-8") << QByteArray("caf\xC3\xA9 cr\xE8me\n")
                                       << QStringLiteral("Opened with invalid byte sequences replaced")
                                       << QStringList{"UTF-8"};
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
        QVERIFY2(state().status().startsWith(QStringLiteral("Snapshot of /proc/self/status taken at ")),
                 qPrintable(state().status()));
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
        QVERIFY(state().sourceFile()->path != copy);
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

    // --- Cancelling ----------------------------------------------------------------------------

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
        QCOMPARE(state().displayFile(), state().sourceFile());
    }

    // --- Disposing --------------------------------------------------------------------------------

    // Closing the screen (as a logout does) during a save: the destination
    // keeps its old content and no partial file stays beside it.
    void disposingDuringASaveLeavesTheDestinationAlone()
    {
        open(writeFile(m_dir, QStringLiteral("app.log"), logLines(2000)));
        filter(QStringLiteral("ERROR"));
        QTemporaryDir folder;
        const QString destination = writeFile(folder, QStringLiteral("saved.log"), "old content\n");
        m_host.saveAnswers.append(destination);
        BlockedPool pool; // holds the export before its first step
        auto saving = state().saveFilteredAs();
        QVERIFY(state().isBusy());
        state().dispose();
        pool.release();
        QCoro::waitFor(std::move(saving));
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QFile saved(destination);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("old content\n"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("saved.log")});
    }

};

QTEST_MAIN(TestCoordinatorCommands)
#include "tst_coordinator_commands.moc"
