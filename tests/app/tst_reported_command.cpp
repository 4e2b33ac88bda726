#include "errors.h"
#include "reported_command.h"

#include <QTest>
#include <QTimer>

#include <QCoroTimer>

using namespace std::chrono_literals;

namespace {

// Fails after a turn of the event loop, as a command whose file work throws.
QCoro::Task<void> failingSteps(QString path)
{
    // Suspending first makes the exception arrive after the caller has got its task back. The path
    // is taken by value, so it lives in the coroutine's frame across the suspension.
    co_await QCoro::sleepFor(0ms);
    throw FileSystemError(QStringLiteral("No such file or directory"), path);
}

QCoro::Task<void> succeedingSteps(bool *done)
{
    co_await QCoro::sleepFor(0ms);
    *done = true;
}

QCoro::Task<void> recordFailure(std::exception_ptr failure, QStringList *reports)
{
    // The reporter suspends too, so the list is filled only if runReported() awaits it before
    // finishing.
    co_await QCoro::sleepFor(0ms);
    reports->append(errorText(failure));
}

} // namespace

class TestReportedCommand : public QObject
{
    Q_OBJECT

private slots:
    void aFailureThatMattersIsReported_data()
    {
        QTest::addColumn<bool>("matters");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("current") << true << QStringList{"/d/a.log: No such file or directory"};
        // The failure is dropped: no report is made and waitFor() returns without an exception.
        QTest::newRow("stale") << false << QStringList();
    }

    void aFailureThatMattersIsReported()
    {
        QFETCH(bool, matters);
        QFETCH(QStringList, reports);
        QStringList reported;
        auto run = runReported(
            failingSteps(QStringLiteral("/d/a.log")), [matters] { return matters; },
            [&reported](std::exception_ptr failure) { return recordFailure(failure, &reported); });
        QCoro::waitFor(std::move(run));
        QCOMPARE(reported, reports);
    }

    void successIsNotReported()
    {
        bool done = false;
        QStringList reported;
        auto run = runReported(
            succeedingSteps(&done), [] { return true; },
            [&reported](std::exception_ptr failure) { return recordFailure(failure, &reported); });
        QCoro::waitFor(std::move(run));
        QVERIFY(done);
        QVERIFY(reported.isEmpty());
    }

    void errorTexts()
    {
        QCOMPARE(errorText(std::make_exception_ptr(FormatError(QStringLiteral("Malformed or incomplete JSON structure")))),
                 QStringLiteral("Malformed or incomplete JSON structure"));
        QCOMPARE(errorText(std::make_exception_ptr(std::runtime_error("disk on fire"))), QStringLiteral("disk on fire"));
        // A thrown value not derived from std::exception carries no message, so it gets a fixed
        // text.
        QCOMPARE(errorText(std::make_exception_ptr(42)), QStringLiteral("Unknown error"));
    }
};

QTEST_MAIN(TestReportedCommand)
#include "tst_reported_command.moc"
