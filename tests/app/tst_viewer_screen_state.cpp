#include "fake_screen_host.h"
#include "test_support.h"
#include "viewer_screen_state.h"

#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

constexpr auto shortDelay = 30ms;

QByteArray numberedLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += "line " + QByteArray::number(i) + '\n';
    return bytes;
}

} // namespace

class TestViewerScreenState : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    FakeScreenHost m_host;
    std::unique_ptr<ViewerScreenState> m_state;

    ViewerScreenState &state() { return *m_state; }
    QString logFolder() const { return m_dir.filePath(QStringLiteral("logs")); }

    void makeState(std::chrono::milliseconds delay = shortDelay, QString logs = {})
    {
        m_state = std::make_unique<ViewerScreenState>(
            &m_host, ViewerScreenOptions{delay, logs.isEmpty() ? logFolder() : logs});
    }

    void open(const QString &path)
    {
        m_host.openAnswers.append(path);
        QCoro::waitFor(state().openFile());
    }

private slots:
    void init()
    {
        m_host = FakeScreenHost();
        makeState();
    }

    void cleanup() { m_state.reset(); }

    void opensAFileAndCountsItLater()
    {
        const QString path = writeFile(m_dir, QStringLiteral("server.log"), numberedLines(3));
        QSignalSpy changes(&state(), &ViewerScreenState::changed);
        open(path);

        QCOMPARE(state().status(), QStringLiteral("File opened"));
        QCOMPARE(state().sourceFile(), state().displayFile());
        QCOMPARE(state().displayFile()->path, path);
        QCOMPARE(state().window()->text, QString::fromLatin1(numberedLines(3)));
        QCOMPARE(state().windowStartLine(), 1);
        QVERIFY(!state().isLoading());
        QCOMPARE(m_host.redraws, 1);
        QVERIFY(!state().statistics());
        // The busy state was shown before the file work started.
        QVERIFY(changes.size() >= 2);

        QTRY_VERIFY(state().statistics().has_value());
        QCOMPARE(state().statistics()->lineCount, 4);
        QCOMPARE(state().status(), QStringLiteral("Line count complete"));
        QVERIFY(!state().isAnalyzing());
        QCOMPARE(state().progress(), std::nullopt);
    }

    void openingReportsTheFirstWindow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("startLine");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("File opened") << 0LL;
        QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << QStringLiteral("File opened") << 0LL;
        QTest::newRow("damaged byte") << QByteArray("ok\xFFok\n")
                                      << QStringLiteral("Opened with invalid byte sequences replaced") << 1LL;
    }

    void openingReportsTheFirstWindow()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, status);
        QFETCH(qint64, startLine);
        open(writeFile(m_dir, QStringLiteral("first.txt"), bytes));
        QCOMPARE(state().status(), status);
        QCOMPARE(state().windowStartLine(), startLine);
    }

    void cancellingTheDialogChangesNothing()
    {
        open(writeFile(m_dir, QStringLiteral("kept.log"), "kept\n"));
        const OpenedFilePtr before = state().displayFile();
        m_host.openAnswers.append(std::nullopt);
        QCoro::waitFor(state().openFile());
        QCOMPARE(state().displayFile(), before);
        QCOMPARE(state().status(), QStringLiteral("File opened"));
        QCOMPARE(m_host.redraws, 1);
    }

    void failedOpenIsLoggedAndLeavesNoFile()
    {
        open(writeFile(m_dir, QStringLiteral("previous.log"), "x\n"));
        const QString missing = m_dir.filePath(QStringLiteral("missing.log"));
        open(missing);
        QVERIFY(!state().displayFile());
        QVERIFY(!state().isLoading());
        const QString prefix = QStringLiteral("Could not open file: ") + missing
                               + QStringLiteral(": No such file or directory \u2014 logged to ") + logFolder();
        QVERIFY2(state().status().startsWith(prefix), qPrintable(state().status()));
        QFile log(state().status().mid(state().status().indexOf(QStringLiteral("logged to ")) + 10));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("missing.log: No such file or directory\n"));
    }

    void failureWithoutALogStillSaysWhatFailed()
    {
        // A file where the log folder should be, as with a read-only program folder.
        makeState(shortDelay, writeFile(m_dir, QStringLiteral("not-a-folder"), "x") + QStringLiteral("/logs"));
        const QString missing = m_dir.filePath(QStringLiteral("gone.log"));
        open(missing);
        QCOMPARE(state().status(), QStringLiteral("Could not open file: ") + missing
                                       + QStringLiteral(": No such file or directory \u2014 logging also failed"));
    }

    void aSecondFileDropsTheFirstFilesCount()
    {
        makeState(0ms);
        const QString first = writeFile(m_dir, QStringLiteral("first.log"), QByteArray(24 << 20, 'a'));
        const QString second = writeFile(m_dir, QStringLiteral("second.log"), numberedLines(5));
        open(first);
        QTRY_VERIFY(state().isAnalyzing());
        open(second);
        QCOMPARE(state().displayFile()->path, second);
        QVERIFY(!state().isAnalyzing());
        QVERIFY(!state().isSearching() && !state().isFiltering() && !state().isLoading());
        QTRY_VERIFY(state().statistics().has_value());
        QCOMPARE(state().statistics()->lineCount, 6);
    }

    void closingResetsTheScreen()
    {
        open(writeFile(m_dir, QStringLiteral("close.log"), numberedLines(2000)));
        QCoro::waitFor(state().loadAt(state().window()->end));
        QVERIFY(state().globalPosition() > 0);
        QCoro::waitFor(state().closeFile());
        QCOMPARE(state().status(), QStringLiteral("File closed"));
        QVERIFY(!state().sourceFile() && !state().displayFile() && !state().window());
        QCOMPARE(state().windowStartLine(), 1);
        QCOMPARE(state().globalPosition(), 0.0);
        QCOMPARE(state().contentVersion(), 0);
        // Its scheduled count finds the file gone and does nothing.
        QTest::qWait(3 * shortDelay.count());
        QVERIFY(!state().isAnalyzing());
    }

    void loadsAreDroppedWhileOneRuns()
    {
        open(writeFile(m_dir, QStringLiteral("page.log"), numberedLines(3000)));
        const qint64 versionBefore = state().contentVersion();
        const qint64 end = state().window()->end;
        BlockedPool pool; // keeps the first load waiting
        auto first = state().loadAt(end);
        QVERIFY(state().isLoading());
        QCoro::waitFor(state().loadAt(0)); // dropped, not queued
        pool.release();
        QCoro::waitFor(std::move(first));
        QCOMPARE(state().contentVersion(), versionBefore + 1);
        QCOMPARE(state().window()->start, end);
        QCOMPARE(state().status(), QStringLiteral("Window loaded"));
        // Without statistics the number is carried from the previous window.
        QCOMPARE(state().windowStartLine(), 801);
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
        QCOMPARE(ViewerScreenState::inferWindowStartLine(window, previousStartLine, previous), expected);
        const FileWindow first{text, 3, end, true, false, false};
        QCOMPARE(ViewerScreenState::inferWindowStartLine(first, previousStartLine, previous), text.isEmpty() ? 0 : 1);
    }

    void statisticsWaitWhileALoadRuns()
    {
        open(writeFile(m_dir, QStringLiteral("busy.log"), numberedLines(3000)));
        {
            BlockedPool pool;
            auto load = state().loadAt(state().window()->end);
            QVERIFY(state().isLoading());
            QTest::qWait(4 * shortDelay.count());
            QVERIFY(!state().isAnalyzing());
            QVERIFY(!state().statistics());
            pool.release();
            QCoro::waitFor(std::move(load));
        }
        QTRY_VERIFY(state().statistics().has_value());
        // The counted number replaces the inferred one for the window on screen.
        QCOMPARE(state().windowStartLine(), 801);
    }

    void reanalysisKeepsTheOldCountsOnDisplay()
    {
        open(writeFile(m_dir, QStringLiteral("again.log"), numberedLines(10)));
        QTRY_VERIFY(state().statistics().has_value());
        state().analyzeCurrentFile();
        QVERIFY(state().isAnalyzing());
        QCOMPARE(state().status(), QStringLiteral("Counting lines in background\u2026"));
        QCOMPARE(state().statistics()->lineCount, 11);
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
    }

    void aFailedLoadClearsEveryBusyFlag()
    {
        const QString path = writeFile(m_dir, QStringLiteral("vanishes.log"), numberedLines(3000));
        open(path);
        QVERIFY(QFile::remove(path));
        QCoro::waitFor(state().loadAt(state().window()->end));
        QVERIFY2(state().status().startsWith(QStringLiteral("Could not read file: ") + path), qPrintable(state().status()));
        QVERIFY(!state().isLoading() && !state().isAnalyzing() && !state().isSearching() && !state().isFiltering());
        QCOMPARE(state().window()->start, 0); // the previous window stays
    }

    void disposingWhileWorkRunsDropsTheResults()
    {
        makeState(0ms);
        open(writeFile(m_dir, QStringLiteral("big.log"), QByteArray(16 << 20, '\n')));
        QTRY_VERIFY(state().isAnalyzing());
        auto load = state().loadAt(1 << 20);
        m_state.reset();
        QCoro::waitFor(std::move(load));
        QTest::qWait(20); // late messages find nothing to change
    }

    void statusBarTexts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("analyzing");
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("lineCount");
        QTest::addColumn<QString>("filterQuery");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("metrics");

        const qint64 tenGB = 10LL * 1024 * 1024 * 1024;
        QTest::newRow("counting at 25%") << "/d/big.log" << tenGB << true << 0.25 << -1LL << QString()
                                         << "Counting lines: 25.0%  \u2022  2.50 GB / 10.00 GB"
                                         << QStringList{"10.00 GB", "UTF-8", "Counting lines\u2026", "0.0%"};
        QTest::newRow("json pending") << "/d/DATA.JSON" << 1536LL << false << -1.0 << -1LL << QString() << "Ready"
                                      << QStringList{"1.50 KB", "UTF-8", "Analysis pending", "0.0%"};
        QTest::newRow("json counting") << "/d/a.json" << 512LL << true << -1.0 << -1LL << QString() << "Ready"
                                       << QStringList{"512 B", "UTF-8", "Counting JSON objects\u2026", "0.0%"};
        QTest::newRow("json counted") << "/d/a.json" << 512LL << false << -1.0 << 1234LL << QString() << "Ready"
                                      << QStringList{"512 B", "UTF-8", "1,234 JSON objects", "0.0%"};
        QTest::newRow("filtered") << "/tmp/moorglass_1.filtered.txt" << 2048LL << false << -1.0 << 1234567LL
                                  << QStringLiteral("ERROR") << "Ready"
                                  << QStringList{"2.00 KB result", "UTF-8", "1,234,567 lines", "1.00 GB source", "0.0%"};
    }

    void statusBarTexts()
    {
        QFETCH(QString, path);
        QFETCH(qint64, length);
        QFETCH(bool, analyzing);
        QFETCH(double, progress);
        QFETCH(qint64, lineCount);
        QFETCH(QString, filterQuery);
        QFETCH(QString, text);
        QFETCH(QStringList, metrics);

        ViewerScreenState &s = state();
        s.m_displayFile = std::make_shared<const OpenedFile>(OpenedFile{path, length, TextFileEncoding::utf8, 0});
        s.m_sourceFile = filterQuery.isEmpty()
                             ? s.m_displayFile
                             : std::make_shared<const OpenedFile>(OpenedFile{"/d/src.log", 1LL << 30,
                                                                             TextFileEncoding::utf8, 0});
        s.m_window = FileWindow{QStringLiteral("x"), 0, 1, true, false, false};
        s.m_analyzing = analyzing;
        if (progress >= 0)
            s.m_progress = progress;
        if (lineCount >= 0)
            s.m_statistics = FileStatistics{lineCount, lineCount, {}};
        if (!filterQuery.isEmpty())
            s.m_filterQuery = filterQuery;

        const StatusBarContent content = s.statusBarContent();
        QCOMPARE(content.text, text);
        QCOMPARE(content.busy, analyzing);
        QStringList shown;
        for (const StatusMetric &metric : content.metrics)
            shown.append(metric.text);
        QCOMPARE(shown, metrics);
    }

    void positionMetric()
    {
        ViewerScreenState &s = state();
        s.m_displayFile = std::make_shared<const OpenedFile>(OpenedFile{"/d/x.log", 1000, TextFileEncoding::utf8, 0});
        s.m_sourceFile = s.m_displayFile;
        s.m_window = FileWindow{QString(), 0, 1000, true, true, false};
        QCOMPARE(s.statusBarContent().metrics.last().text, QStringLiteral("100% loaded"));
        s.m_window = FileWindow{QString(), 333, 600, false, false, false};
        QCOMPARE(s.statusBarContent().metrics.last().text, QStringLiteral("33.3%"));
        QVERIFY(s.statusBarContent().metrics.last().emphasized);
    }

    void numberFormats_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("integer");
        QTest::addColumn<QString>("bytes");
        QTest::newRow("0") << 0LL << "0" << "0 B";
        QTest::newRow("512") << 512LL << "512" << "512 B";
        QTest::newRow("1023") << 1023LL << "1,023" << "1023 B";
        QTest::newRow("1536") << 1536LL << "1,536" << "1.50 KB";
        QTest::newRow("1 GiB") << (1LL << 30) << "1,073,741,824" << "1.00 GB";
        QTest::newRow("1234567") << 1234567LL << "1,234,567" << "1.18 MB";
        QTest::newRow("2048 PB stays PB") << (1LL << 61) << "2,305,843,009,213,693,952" << "2048.00 PB";
    }

    void numberFormats()
    {
        QFETCH(qint64, value);
        QFETCH(QString, integer);
        QFETCH(QString, bytes);
        QCOMPARE(ViewerScreenState::formatInteger(value), integer);
        QCOMPARE(ViewerScreenState::formatBytes(value), bytes);
    }

    void jsonByName()
    {
        QVERIFY(ViewerScreenState::isJson(QStringLiteral("/d/a.json")));
        QVERIFY(ViewerScreenState::isJson(QStringLiteral("/d/DATA.JSON")));
        QVERIFY(ViewerScreenState::isJson(QStringLiteral("/tmp/moorglass_json_1.json")));
        QVERIFY(!ViewerScreenState::isJson(QStringLiteral("/d.json/notes")));
        QVERIFY(!ViewerScreenState::isJson(QStringLiteral("/d/a.jsonl")));
    }
};

QTEST_MAIN(TestViewerScreenState)
#include "tst_viewer_screen_state.moc"
