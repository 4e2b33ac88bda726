/*
 * Checks a worker that runs a function on its own thread and hands progress and a result back to
 * the awaiting caller. The work posts messages through a WorkerChannel. A run ends with a value,
 * with an error, or with an empty optional when it is cancelled, superseded or its worker is
 * destroyed. Tests that must act during a run capture it first and wait for the outcome
 * afterwards.
 */
#include "background_worker.h"
#include "errors.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>

#include <atomic>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Posts progress until stopped, then nothing: a run only a cancel can end.
void spinUntilStopped(WorkerChannel<int> &channel)
{
    // A false return from pause is the only way out of this loop.
    while (channel.pause(1ms))
        channel.progress(0.5);
}

} // namespace

class TestBackgroundWorker : public QObject
{
    Q_OBJECT

private slots:
    void deliversProgressInOrderThenTheResult()
    {
        BackgroundWorker<int> worker;
        QList<double> progress;
        const auto outcome = await(worker.run(
            [](WorkerChannel<int> &channel) {
                // Quarters are exact in binary, so the received list can be compared without
                // rounding.
                for (int i = 1; i <= 4; ++i)
                    channel.progress(i / 4.0);
                channel.result(42);
                channel.progress(2.0); // after the result: never delivered
            },
            [&progress](double fraction) { progress.append(fraction); }));
        QVERIFY(outcome.value);
        QCOMPARE(*outcome.value, std::optional<int>(42));
        QCOMPARE(progress, (QList<double>{0.25, 0.5, 0.75, 1.0}));
        QVERIFY(!worker.isRunning());
    }

    void rethrowsTheWorkersErrorUnchanged()
    {
        BackgroundWorker<int> worker;
        const auto outcome = await(worker.run([](WorkerChannel<int> &) {
            throw FileSystemError(QStringLiteral("Read failed: Input/output error"), QStringLiteral("/x.log"));
        }));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error, QStringLiteral("/x.log: Read failed: Input/output error"));
    }

    void cancelCompletesWithNothingAndDropsLateMessages()
    {
        BackgroundWorker<int> worker;
        int progressAfterCancel = 0;
        bool cancelled = false;
        // Adding the flag counts only calls made after the cancel: it adds 0 before and 1 after.
        auto run = capture(worker.run(&spinUntilStopped, [&](double) { progressAfterCancel += cancelled; }));
        QTest::qWait(20);
        worker.cancel();
        cancelled = true;
        const auto outcome = QCoro::waitFor(std::move(run));
        // The outer value is set and the inner one empty: a cancel is no error.
        QVERIFY(outcome.value);
        QVERIFY(!outcome.value->has_value());
        // Gives a late message time to arrive before the count is checked.
        QTest::qWait(20);
        QCOMPARE(progressAfterCancel, 0);
    }

    void aSecondRunSupersedesTheFirst()
    {
        BackgroundWorker<int> worker;
        auto first = capture(worker.run(&spinUntilStopped));
        // The first run would spin forever, so its outcome below can arrive only because this call
        // stops it.
        auto second = capture(worker.run([](WorkerChannel<int> &channel) { channel.result(2); }));
        const auto firstOutcome = QCoro::waitFor(std::move(first));
        const auto secondOutcome = QCoro::waitFor(std::move(second));
        QVERIFY(firstOutcome.value && !firstOutcome.value->has_value());
        QVERIFY(secondOutcome.value);
        QCOMPARE(*secondOutcome.value, std::optional<int>(2));
    }

    void progressCallbackMayCancelItsOwnRun()
    {
        BackgroundWorker<int> worker;
        int calls = 0;
        const auto outcome = await(worker.run(&spinUntilStopped, [&](double) {
            ++calls;
            worker.cancel();
        }));
        QVERIFY(outcome.value && !outcome.value->has_value());
        // The work keeps posting until it sees the stop, so a second call would mean a message was
        // delivered after the cancel.
        QCOMPARE(calls, 1);
    }

    // A callback that spins the event loop (a dialog would) takes the wake-up
    // meant for the next message while the run is not waiting for it; the run
    // must still go on to that message.
    void progressCallbackMaySpinTheEventLoop()
    {
        BackgroundWorker<int> worker;
        QSemaphore progressSeen;
        QSemaphore resultPosted;
        auto run = capture(worker.run(
            [&](WorkerChannel<int> &channel) {
                channel.progress(0.5);
                progressSeen.acquire();
                channel.result(7);
                resultPosted.release();
            },
            [&](double) {
                // The two semaphores fix the order: the result is posted only after the callback
                // has begun, and events are processed only after it is posted. The wake-up is thus
                // taken while the callback is still running.
                progressSeen.release();
                resultPosted.acquire();
                QCoreApplication::processEvents();
            }));
        // A lost wake-up fails here after the timeout; waiting on the run directly would hang.
        QTRY_VERIFY(run.isReady());
        const auto outcome = QCoro::waitFor(std::move(run));
        QVERIFY(outcome.value);
        QCOMPARE(*outcome.value, std::optional<int>(7));
    }

    void destructionStopsAndJoinsTheThread()
    {
        // Shared with the work by value, so the flag outlives both the worker and its function.
        auto stopped = std::make_shared<std::atomic_bool>(false);
        std::optional<QCoro::Task<Outcome<std::optional<int>>>> run;
        {
            BackgroundWorker<int> worker;
            run.emplace(capture(worker.run([stopped](WorkerChannel<int> &channel) {
                spinUntilStopped(channel);
                stopped->store(true);
            })));
            // Gives the thread time to start, so that the destructor meets running work.
            QTest::qWait(5);
        }
        // Joined: the work has returned before the destructor did.
        QVERIFY(stopped->load());
        // The captured run outlives its worker and must still complete, with nothing in it.
        const auto outcome = QCoro::waitFor(std::move(*run));
        QVERIFY(outcome.value && !outcome.value->has_value());
    }
};

QTEST_GUILESS_MAIN(TestBackgroundWorker)
#include "tst_background_worker.moc"
