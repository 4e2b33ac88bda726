#include "file_filter_service.h"
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "foreground_gate.h"
#include "json_node_filter_service.h"
#include "search_service.h"
#include "test_support.h"

#include <QFile>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

enum class PacedWork { count, lineFilter, jsonFilter };

// Small pieces, so the fixture is read in several.
constexpr qint64 pieceBytes = 64;
// Where the fixture is rewritten while a worker yields: past the four pieces
// the JSON filter reads ahead on the pool.
constexpr qint64 rewrittenFrom = 4 * pieceBytes;

// A JSON array, an object a line; the objects at or after rewrittenFrom hold
// value instead of "aaaaaaaa".
QByteArray objectsFile(const QByteArray &value)
{
    QByteArray bytes = "[\n";
    for (int i = 0; i < 40; ++i) {
        if (i > 0)
            bytes += ",\n";
        bytes += "{\"v\":\"" + (bytes.size() >= rewrittenFrom ? value : QByteArray("aaaaaaaa")) + "\"}";
    }
    return bytes + "\n]\n";
}

// Line feeds inside the strings change the count too; the JSON scan does not
// look at them.
const QByteArray before = objectsFile("aaaaaaaa");
const QByteArray after = objectsFile("xx\nxx\nxx");

// The three paced workers of the screen, on one gate.
struct PacedServices
{
    explicit PacedServices(std::shared_ptr<ForegroundGate> gate)
        : count(pieceBytes, 0us, gate), lines(FileFilterSettings{pieceBytes, MiB, 0us, gate}),
          objects(JsonFilterSettings{pieceBytes, gate})
    {
    }

    // The line count, or the number of matches of "xx"; -1 when cancelled.
    QCoro::Task<qint64> run(PacedWork work, OpenedFilePtr file)
    {
        switch (work) {
        case PacedWork::count: {
            auto counting = count.analyze(std::move(file));
            const std::optional<FileStatistics> statistics = co_await std::move(counting);
            co_return statistics ? statistics->lineCount : -1;
        }
        case PacedWork::lineFilter:
        case PacedWork::jsonFilter: {
            auto filtering = work == PacedWork::lineFilter ? lines.filter(std::move(file), QStringLiteral("xx"), true)
                                                           : objects.filter(std::move(file), QStringLiteral("xx"), true);
            const std::optional<FileFilterResult> result = co_await std::move(filtering);
            co_return result ? result->matchCount : -1;
        }
        }
        co_return -1;
    }

    void cancel(PacedWork work)
    {
        switch (work) {
        case PacedWork::count:
            return count.cancel();
        case PacedWork::lineFilter:
            return lines.cancel();
        case PacedWork::jsonFilter:
            return objects.cancel();
        }
    }

    FileStatisticsService count;
    FileFilterService lines;
    JsonNodeFilterService objects;
};

void addPacedWorkRows()
{
    QTest::addColumn<PacedWork>("work");
    QTest::newRow("count") << PacedWork::count;
    QTest::newRow("line filter") << PacedWork::lineFilter;
    QTest::newRow("JSON filter") << PacedWork::jsonFilter;
}

void rewriteFixture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(rewrittenFrom)
        || file.write(after.mid(rewrittenFrom)) != after.size() - rewrittenFrom)
        qFatal("cannot rewrite fixture %s", qPrintable(path));
}

// What the work gives on bytes with nothing in the foreground.
qint64 unpacedOutcome(PacedWork work, const QByteArray &bytes)
{
    const QTemporaryDir dir;
    PacedServices services(nullptr);
    const auto outcome = await(services.run(work, openFile(writeFile(dir, QStringLiteral("unpaced.json"), bytes))));
    return outcome.value.value_or(-2);
}

// Keeps every thread of the global pool busy until destroyed, so work handed
// to the pool meanwhile cannot finish.
class BusyPool
{
public:
    BusyPool() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QSemaphore started;
        for (int i = 0; i < m_threads; ++i) {
            m_busy.append(QtConcurrent::run([this, &started] {
                started.release();
                m_free.acquire();
            }));
        }
        started.acquire(m_threads);
    }

    ~BusyPool()
    {
        m_free.release(m_threads);
        for (QFuture<void> &busy : m_busy)
            busy.waitForFinished();
    }

private:
    const int m_threads;
    QSemaphore m_free;
    QList<QFuture<void>> m_busy;
};

} // namespace

Q_DECLARE_METATYPE(PacedWork)

class TestWorkerPacing : public QObject
{
    Q_OBJECT

private slots:
    void theFixtureTellsTheTwoContentsApart_data() { addPacedWorkRows(); }
    void theFixtureTellsTheTwoContentsApart()
    {
        QFETCH(PacedWork, work);
        QCOMPARE(before.size(), after.size());
        QVERIFY(unpacedOutcome(work, before) != unpacedOutcome(work, after));
    }

    // The worker reads nothing more while the foreground is held: what it
    // gives is the content rewritten meanwhile. Free again, it runs to the end.
    void aWorkerReadsNothingWhileTheForegroundIsHeld_data() { addPacedWorkRows(); }
    void aWorkerReadsNothingWhileTheForegroundIsHeld()
    {
        QFETCH(PacedWork, work);
        const QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("objects.json"), before);
        const OpenedFilePtr file = openFile(path);
        const auto gate = std::make_shared<ForegroundGate>(24h);
        PacedServices services(gate);

        ForegroundGate::Guard loading = ForegroundGate::hold(gate);
        auto run = capture(services.run(work, file));
        QTRY_COMPARE(gate->yieldingWorkers(), 1);
        rewriteFixture(path);
        loading = {};

        const auto outcome = QCoro::waitFor(std::move(run));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.value, std::optional<qint64>(unpacedOutcome(work, after)));
        QCOMPARE(gate->yieldingWorkers(), 0);
    }

    // A foreground operation that outlasts the longest yield slows the worker
    // and does not stop it.
    void aLongHoldOnlySlowsTheWorker_data() { addPacedWorkRows(); }
    void aLongHoldOnlySlowsTheWorker()
    {
        QFETCH(PacedWork, work);
        const QTemporaryDir dir;
        const OpenedFilePtr file = openFile(writeFile(dir, QStringLiteral("objects.json"), after));
        const auto gate = std::make_shared<ForegroundGate>(1ms);
        PacedServices services(gate);

        const ForegroundGate::Guard searching = ForegroundGate::hold(gate);
        const auto outcome = await(services.run(work, file));
        QCOMPARE(outcome.value, std::optional<qint64>(unpacedOutcome(work, after)));
    }

    // Cancelling ends the yield at once: the run completes with nothing and the
    // service's thread can be joined although the foreground is still held.
    void aCancelEndsTheYield_data() { addPacedWorkRows(); }
    void aCancelEndsTheYield()
    {
        QFETCH(PacedWork, work);
        const QTemporaryDir dir;
        const OpenedFilePtr file = openFile(writeFile(dir, QStringLiteral("objects.json"), after));
        const auto gate = std::make_shared<ForegroundGate>(24h);
        const ForegroundGate::Guard loading = ForegroundGate::hold(gate);
        {
            PacedServices services(gate);
            auto run = capture(services.run(work, file));
            QTRY_COMPARE(gate->yieldingWorkers(), 1);
            services.cancel(work);
            const auto outcome = QCoro::waitFor(std::move(run));
            QCOMPARE(outcome.value, std::optional<qint64>(-1));
        }
        QCOMPARE(gate->yieldingWorkers(), 0);
    }

    // What the user waits for holds the gate until it completes.
    void foregroundOperationsHoldTheGate_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("open") << 0;
        QTest::newRow("window load") << 1;
        QTest::newRow("search") << 2;
        QTest::newRow("search on the text") << 3;
        QTest::newRow("line at an offset") << 4;
        QTest::newRow("start of a line") << 5;
        QTest::newRow("scan to a line before counting") << 6;
    }

    void foregroundOperationsHoldTheGate()
    {
        QFETCH(int, operation);
        const QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("objects.json"), after);
        const OpenedFilePtr file = openFile(path);
        const OpenedFilePtr longFile = openFile(writeFile(dir, QStringLiteral("lines.txt"), QByteArray("x\n").repeated(2'000'000)));
        const auto statistics = await(FileStatisticsService().analyze(file));
        QVERIFY(statistics.value && *statistics.value);
        const auto gate = std::make_shared<ForegroundGate>();
        const FileWindowService windows({}, gate);
        SearchService search(pieceBytes, internal::wholeLineLimit, gate);
        FileStatisticsService lines(pieceBytes, 0us, gate);

        const auto started = [&]() -> QCoro::Task<void> {
            switch (operation) {
            case 0:
                return discard(windows.open(path));
            case 1:
                return discard(windows.loadWindow(file, 100));
            case 2:
                return discard(search.search(file, QStringLiteral("xx"), 0, true, true));
            case 3:
                return discard(search.search(file, QStringLiteral("x+"), 0, true, MatchOptions{.regularExpression = true}));
            case 4:
                return discard(lines.lineAtOffset(file, **statistics.value, 200));
            case 5:
                return discard(lines.lineStart(file, **statistics.value, 10));
            default:
                // Its own thread is not held up by the busy pool, and on a few
                // lines it could end before the gate is looked at: its scan
                // runs over 64-byte pieces of 4 MiB, far longer than that look.
                return discard(lines.scanToLine(longFile, 2'000'000));
            }
        };
        std::optional<BusyPool> busy;
        busy.emplace();
        auto pending = started();
        QVERIFY(gate->isHeld());
        busy.reset();
        QCoro::waitFor(std::move(pending));
        QVERIFY(!gate->isHeld());
    }

private:
    template <typename T>
    static QCoro::Task<void> discard(QCoro::Task<T> task)
    {
        co_await std::move(task);
    }
};

QTEST_GUILESS_MAIN(TestWorkerPacing)
#include "tst_worker_pacing.moc"
