#include "command_units.h"
#include "temporary_file.h"
#include "test_support.h"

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

MatchOptions plainQuery()
{
    return {};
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
};

QTEST_MAIN(TestCommandUnits)
#include "tst_command_units.moc"
