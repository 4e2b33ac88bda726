#include "fake_screen_host.h"
#include "test_support.h"
#include "viewer_screen_state.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

class TestStatisticsSchedule : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_temp; // where the filters write
    FakeScreenHost m_host;
    std::unique_ptr<ViewerScreenState> m_state;

    ViewerScreenState &state() { return *m_state; }

    void open(const QString &name, const QByteArray &bytes)
    {
        m_host.openAnswers.append(writeFile(m_dir, name, bytes));
        QCoro::waitFor(state().openFile());
        QVERIFY2(state().displayFile(), qPrintable(state().status()));
    }

private slots:
    void initTestCase() { qputenv("TMPDIR", QFile::encodeName(m_temp.path())); }

    void init()
    {
        m_host = FakeScreenHost();
        m_state = std::make_unique<ViewerScreenState>(&m_host, ViewerScreenOptions{0ms, m_dir.filePath("logs")});
    }

    void cleanup() { m_state.reset(); }

    void theCountSaysWhatItCounts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("counting");
        QTest::addColumn<QString>("counted");
        QTest::addColumn<qint64>("lines");
        QTest::addColumn<qint64>("objects");
        QTest::newRow("lines") << "a.log" << QByteArray("one\ntwo\n") << QString()
                               << "Counting lines in background\u2026" << "Line count complete" << 3LL << -1LL;
        QTest::newRow("JSON objects") << "a.json" << QByteArray("[{\"a\": 1}, {\"b\": 2}]") << QString()
                                      << "Counting JSON objects in background\u2026" << "JSON object count complete"
                                      << 1LL << 2LL;
        QTest::newRow("filter result") << "b.log" << QByteArray("x 1\ny\nx 2\n") << "x"
                                       << "Counting lines in background\u2026" << "Filtered view analysis complete"
                                       << 3LL << -1LL;
    }

    void theCountSaysWhatItCounts()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, filter);
        QFETCH(QString, counting);
        QFETCH(QString, counted);
        QFETCH(qint64, lines);
        QFETCH(qint64, objects);
        m_state = std::make_unique<ViewerScreenState>(&m_host, ViewerScreenOptions{10min, m_dir.filePath("logs")});
        open(name, bytes);
        if (!filter.isEmpty()) {
            state().setSearchText(filter);
            QCoro::waitFor(state().applyFilter());
        }
        QStringList shown;
        connect(&state(), &ViewerScreenState::changed, this, [this, &shown] { shown.append(state().status()); });
        state().analyzeCurrentFile();
        QTRY_COMPARE(shown, (QStringList{counting, counted}));
        QVERIFY(!state().isAnalyzing());
        QCOMPARE(state().statistics()->lineCount, lines);
        QCOMPARE(state().statistics()->jsonObjectCount.value_or(-1), objects);
        QCOMPARE(state().progress(), std::nullopt);
    }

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
        ViewerScreenOptions options{10min, m_dir.filePath("logs")};
        // A slow count, so that the filter finds it under way.
        options.countPause = 100ms;
        m_state = std::make_unique<ViewerScreenState>(&m_host, options);
        open(name, bytes);
        state().analyzeCurrentFile();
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
        QCOMPARE(state().statistics()->lineCount, bytes.count('\n') + 1);
        if (name.endsWith(QLatin1String(".json")))
            QCOMPARE(state().statistics()->jsonObjectCount, bytes.count('{'));
    }

    void aFailedCountIsReported()
    {
        m_state = std::make_unique<ViewerScreenState>(&m_host, ViewerScreenOptions{10min, m_dir.filePath("logs")});
        open(QStringLiteral("gone.log"), "x\n");
        QVERIFY(QFile::remove(state().displayFile()->path));
        state().analyzeCurrentFile();
        const QString prefix = QStringLiteral("File analysis failed: ") + state().displayFile()->path;
        QTRY_VERIFY2(state().status().startsWith(prefix), qPrintable(state().status()));
        QVERIFY(!state().isAnalyzing());
        QVERIFY(!state().statistics());
    }

    void aCountRequestedWhileBusyWaitsForTheCommand()
    {
        m_state = std::make_unique<ViewerScreenState>(&m_host, ViewerScreenOptions{10min, m_dir.filePath("logs")});
        QByteArray bytes;
        for (int i = 1; i <= 3000; ++i)
            bytes += "line " + QByteArray::number(i) + '\n';
        open(QStringLiteral("busy.log"), bytes);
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
};

QTEST_MAIN(TestStatisticsSchedule)
#include "tst_statistics_schedule.moc"
