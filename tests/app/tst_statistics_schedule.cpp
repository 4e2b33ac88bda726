/*
 * Runs a StatisticsSchedule against a RecordingContext and checks the status texts, progress,
 * failures and statistics that a count leaves there. init() gives each test a fresh pair, and a
 * test that needs another delay or a slowed count calls build() again. The first four tests call
 * start() themselves and wait for its task, while the last goes through schedule() and the event
 * loop. The context must outlive the schedule built on it.
 */
#include "recording_context.h"
#include "statistics_schedule.h"
#include "test_support.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Twelve chunks of the count, so a slow count is still under way when the test acts.
QByteArray bigLog()
{
    QByteArray lines;
    // Stops at the first line that reaches 12 MiB, so the text always ends with a newline.
    for (int i = 0; lines.size() < 12 * MiB; ++i)
        lines += (i % 100 == 0 ? "ERROR " : "INFO ") + QByteArray::number(i) + " request done\n";
    return lines;
}

} // namespace

// When the displayed file is counted and what the count brings, on a
// recording context.
class TestStatisticsSchedule : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files written by one test stay for the next unless
    // removed; build() does not renew it.
    QTemporaryDir m_dir;
    std::unique_ptr<RecordingContext> m_context;
    std::unique_ptr<StatisticsSchedule> m_schedule;

    RecordingContext &context() { return *m_context; }
    const ShownContent &shown() { return m_context->content(); }

    // Replaces both objects, so a test can call it after init() with its own timing. The old
    // schedule goes first, because assigning the new context destroys the one that schedule was
    // built on.
    void build(std::chrono::milliseconds delay, std::chrono::microseconds countPause = {})
    {
        m_schedule.reset();
        m_context = std::make_unique<RecordingContext>(m_dir.filePath(QStringLiteral("logs")), countPause);
        m_schedule = std::make_unique<StatisticsSchedule>(*m_context, delay);
    }

private slots:
    // Ten minutes is far longer than a test should run, so the delay sets off no count beside the
    // one a test starts itself.
    void init() { build(10min); }

    void cleanup()
    {
        m_schedule.reset();
        m_context.reset();
    }

    void theCountSaysWhatItCounts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("counting");
        QTest::addColumn<QString>("counted");
        QTest::addColumn<qint64>("lines");
        // The values streamed in below must match these column types, hence the LL suffixes; -1
        // stands for no object count.
        QTest::addColumn<qint64>("objects");
        // Two newlines make three lines, because the empty text after the last one counts too.
        QTest::newRow("lines") << "a.log" << QByteArray("one\ntwo\n") << false
                               << "Counting lines in background\u2026" << "Line count complete" << 3LL << -1LL;
        QTest::newRow("JSON objects") << "a.json" << QByteArray("[{\"a\": 1}, {\"b\": 2}]") << false
                                      << "Counting JSON objects in background\u2026" << "JSON object count complete"
                                      << 1LL << 2LL;
        QTest::newRow("filter result") << "b.log" << QByteArray("x 1\nx 2\n") << true
                                       << "Counting lines in background\u2026" << "Filtered view analysis complete"
                                       << 3LL << -1LL;
    }

    void theCountSaysWhatItCounts()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, result);
        QFETCH(QString, counting);
        QFETCH(QString, counted);
        QFETCH(qint64, lines);
        QFETCH(qint64, objects);
        NewContent content = context().openedSource(writeFile(m_dir, name, bytes));
        if (result) {
            // The file stands for the result of a filter of another.
            const OpenedFilePtr source = openFile(writeFile(m_dir, QStringLiteral("source.log"), "x 1\ny\nx 2\n"));
            // Wraps the same file as a filter result, so the bytes counted are still those of
            // b.log and just the closing status differs from a plain count.
            content.document = ShownDocument::result(content.document->file(), source, FileFilterResult{},
                                                     QStringLiteral("x"), MatchOptions{});
            content.source = source;
        }
        context().show(content);
        context().statuses.clear();

        QCoro::waitFor(m_schedule->start(shown().displayFile()));
        QCOMPARE(context().statuses, (QStringList{counting, counted}));
        QCOMPARE(context().countsBegun, 1);
        QVERIFY(!context().isCounting());
        QCOMPARE(shown().statistics()->lineCount, lines);
        QCOMPARE(shown().statistics()->jsonObjectCount.value_or(-1), objects);
        QCOMPARE(shown().startLine(), 1);
        QCOMPARE(context().progressValues.constLast(), std::nullopt);
    }

    // A command that needs the disk stops the count; the next count goes on
    // from what the first counted, its progress too.
    void anInterruptedCountGoesOnFromWhereItStopped()
    {
        build(10min, 100ms);
        const QByteArray bytes = bigLog();
        context().showFile(writeFile(m_dir, QStringLiteral("big.log"), bytes));
        auto first = m_schedule->start(shown().displayFile());
        // Waits for progress above zero, not just for the start: with nothing counted yet, the
        // second count would have nowhere to go on from, and the checks on it would fail.
        QTRY_VERIFY(context().isCounting() && context().progressValues.constLast().value_or(0) > 0);
        m_schedule->interrupt();
        QCoro::waitFor(std::move(first));
        QVERIFY(!context().isCounting() && !shown().statistics());
        QCOMPARE(context().dropped, 1);

        context().progressValues.clear();
        auto second = m_schedule->start(shown().displayFile());
        // Read right after start() with no event loop turn between, so the count has to report its
        // starting progress before it first suspends. Clearing the list above makes the first
        // entry its own.
        QVERIFY(context().progressValues.constFirst().value_or(0) > 0);
        QCoro::waitFor(std::move(second));
        QCOMPARE(context().status(), QStringLiteral("Line count complete"));
        QVERIFY(shown().statistics()->countedFrom > 0);
        QCOMPARE(shown().statistics()->lineCount, bytes.count('\n') + 1);
    }

    // A count of content replaced while it ran numbers nothing of the new.
    void aCountOfReplacedContentIsDropped()
    {
        build(10min, 100ms);
        context().showFile(writeFile(m_dir, QStringLiteral("big.log"), bigLog()));
        // Opened before the count starts, so it can be put on screen at once while the count runs.
        const NewContent other = context().openedSource(writeFile(m_dir, QStringLiteral("small.log"), "a\nb\n"));
        auto counting = m_schedule->start(shown().displayFile());
        QTRY_VERIFY(context().progressValues.constLast().value_or(0) > 0);
        context().show(other);
        QCoro::waitFor(std::move(counting));
        QVERIFY(!shown().statistics());
        QVERIFY(!context().isCounting());
        // This status comes from showing the small file; the dropped count must not write its own
        // over it.
        QCOMPARE(context().status(), QStringLiteral("File opened"));
    }

    void aFailedCountIsReported()
    {
        context().showFile(writeFile(m_dir, QStringLiteral("gone.log"), "x\n"));
        // Removed after it was shown, so the failure comes from the count and not from opening.
        QVERIFY(QFile::remove(shown().displayFile()->path));
        QCoro::waitFor(m_schedule->start(shown().displayFile()));
        const QString prefix = QStringLiteral("File analysis failed: ") + shown().displayFile()->path;
        QCOMPARE(context().failures.size(), 1);
        QVERIFY2(context().status().startsWith(prefix), qPrintable(context().status()));
        QCOMPARE(context().logged.size(), 1);
        QVERIFY(!context().isCounting());
        QVERIFY(!shown().statistics());
    }

    // Scheduled while a command runs, the count waits for it, and numbers the
    // window on screen when it ends.
    void aScheduledCountWaitsForTheCommand()
    {
        build(0ms);
        context().showFile(writeFile(m_dir, QStringLiteral("busy.log"), numberedLines(3000)));
        RunningCommand loading =
            context().begin(Activity::loading, QStringLiteral("Loading text window\u2026"), Stale::whenGone);
        m_schedule->schedule(shown().displayFile());
        // Well past the delay, twice over.
        for (int turn = 0; turn < 3; ++turn)
            QTest::qWait(0);
        QCOMPARE(context().countsBegun, 0);
        // This window begins where the first one ends, so its first line number depends on how
        // many lines come before it.
        const auto next = await(context().services().windows.loadWindow(shown().displayFile(), shown().window()->end));
        loading.show({.window = *next.value, .status = QStringLiteral("Window loaded")});
        QTRY_VERIFY(shown().statistics().has_value());
        // The counted number replaces the unknown one for the window on screen.
        QCOMPARE(shown().startLine(), 801);
    }
};

QTEST_MAIN(TestStatisticsSchedule)
#include "tst_statistics_schedule.moc"
