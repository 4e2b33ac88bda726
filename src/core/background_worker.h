#pragma once

#include "foreground_gate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

// The plumbing shared by every long-running worker (counting, line filter, JSON
// filter): a thread that gets its arguments once, posts progress, one result or
// one error to the UI thread, and checks a stop token between chunks.
//
// Messages go through a mailbox: a mutex-guarded queue the worker appends to,
// plus one coalesced wake-up event posted to the UI thread. Each run has its own
// mailbox, so closing it on cancel drops everything an abandoned run still sends.

namespace internal {

// Lives on the UI thread, in the frame of the run it wakes, and resumes that run
// straight from the wake-up event. Two wake-ups can be queued at once (one
// posted before the run first empties the mailbox, one after); through a queued
// signal the second would call a slot of an await that has already ended and
// resume its destroyed frame. Here a wake-up nobody waits for is only noted.
class MailboxNotifier : public QObject
{
    Q_OBJECT

public:
    static QEvent::Type wakeUpType();

    // Resumes at the next wake-up, or at once when one came while the run was
    // busy (a progress callback may spin a nested event loop).
    auto wakeUp()
    {
        struct Awaiter
        {
            MailboxNotifier &notifier;
            bool await_ready() const noexcept { return std::exchange(notifier.m_woken, false); }
            void await_suspend(std::coroutine_handle<> waiting) const noexcept { notifier.m_waiting = waiting; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

protected:
    bool event(QEvent *event) override;

private:
    std::coroutine_handle<> m_waiting;
    bool m_woken = false;
};

struct WorkerProgress
{
    double fraction = 0;
};

template<typename Result>
class Mailbox
{
public:
    using Message = std::variant<WorkerProgress, Result, std::exception_ptr>;

    // Worker side. Dropped once the mailbox is closed.
    void post(Message message)
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_messages.push_back(std::move(message));
        wakeLocked();
    }

    // UI side: everything posted so far, in order.
    std::deque<Message> take()
    {
        const std::lock_guard lock(m_mutex);
        m_wakePending = false;
        return std::exchange(m_messages, {});
    }

    bool isClosed() const
    {
        const std::lock_guard lock(m_mutex);
        return m_closed;
    }

    // Drops pending and future messages and wakes the awaiting run, which then
    // completes with nothing.
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_messages.clear();
        wakeLocked();
    }

    void attach(MailboxNotifier *notifier)
    {
        const std::lock_guard lock(m_mutex);
        m_notifier = notifier;
    }

    // Must happen before the notifier is destroyed: the worker posts to it only
    // under the lock.
    void detach()
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_notifier = nullptr;
    }

private:
    void wakeLocked()
    {
        if (m_wakePending || !m_notifier)
            return;
        m_wakePending = true;
        QCoreApplication::postEvent(m_notifier, new QEvent(MailboxNotifier::wakeUpType()));
    }

    mutable std::mutex m_mutex;
    std::deque<Message> m_messages;
    MailboxNotifier *m_notifier = nullptr;
    bool m_wakePending = false;
    bool m_closed = false;
};

} // namespace internal

// The worker's end of a run: post progress and the result, check for a stop.
template<typename Result>
class WorkerChannel
{
public:
    WorkerChannel(std::shared_ptr<internal::Mailbox<Result>> mailbox, std::stop_token stop)
        : m_mailbox(std::move(mailbox)), m_stop(std::move(stop))
    {
    }

    bool stopRequested() const { return m_stop.stop_requested(); }

    void progress(double fraction) { m_mailbox->post(internal::WorkerProgress{fraction}); }
    void result(Result result) { m_mailbox->post(std::move(result)); }
    void error(std::exception_ptr error) { m_mailbox->post(std::move(error)); }

    // Before a chunk of a paced worker: waits while the foreground is held (see
    // ForegroundGate); at once without a gate. Returns false when stopped.
    bool yieldTo(ForegroundGate *foreground)
    {
        return foreground ? foreground->yieldWhileHeld(m_stop) : !stopRequested();
    }

    // Sleeps between chunks; a stop request ends the pause at once. Returns false
    // when stopped.
    bool pause(std::chrono::microseconds duration)
    {
        if (duration.count() <= 0)
            return !stopRequested();
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any wake;
        wake.wait_for(lock, m_stop, duration, [] { return false; });
        return !stopRequested();
    }

private:
    std::shared_ptr<internal::Mailbox<Result>> m_mailbox;
    std::stop_token m_stop;
};

// Runs at most one worker at a time for its owner. A new run or cancel()
// supersedes the current one without waiting for its thread; the destructor
// requests every thread to stop and joins them, which takes at most one chunk.
template<typename Result>
class BackgroundWorker
{
public:
    using Work = std::function<void(WorkerChannel<Result> &)>;
    using ProgressCallback = std::function<void(double)>;

    BackgroundWorker() = default;
    BackgroundWorker(const BackgroundWorker &) = delete;
    BackgroundWorker &operator=(const BackgroundWorker &) = delete;

    ~BackgroundWorker()
    {
        cancel();
        for (Thread &thread : m_threads)
            thread.thread.request_stop();
        // jthread joins on destruction.
    }

    bool isRunning() const { return m_current != nullptr; }

    // Starts work on a new thread, superseding any current run. Completes with
    // the result; with nothing when cancelled or superseded; rethrows what the
    // work threw. The work must throw only QException subclasses it documents.
    QCoro::Task<std::optional<Result>> run(Work work, ProgressCallback onProgress = {})
    {
        cancel();
        reapFinished();
        auto mailbox = std::make_shared<internal::Mailbox<Result>>();
        internal::MailboxNotifier notifier;
        mailbox->attach(&notifier);
        const DetachOnExit detach{mailbox};
        m_current = mailbox;
        startThread(mailbox, std::move(work));

        while (true) {
            for (auto &message : mailbox->take()) {
                if (auto *progress = std::get_if<internal::WorkerProgress>(&message)) {
                    if (onProgress)
                        onProgress(progress->fraction);
                    // The callback may have cancelled or superseded this run.
                    if (mailbox->isClosed())
                        co_return std::nullopt;
                } else if (auto *result = std::get_if<Result>(&message)) {
                    finish(mailbox);
                    co_return std::move(*result);
                } else {
                    finish(mailbox);
                    std::rethrow_exception(std::get<std::exception_ptr>(message));
                }
            }
            if (mailbox->isClosed())
                co_return std::nullopt;
            co_await notifier.wakeUp();
        }
    }

    // Abandons the current run, if any: its thread is asked to stop and left to
    // end on its own; whatever it still posts is dropped.
    void cancel()
    {
        if (!m_current)
            return;
        m_current->close();
        m_current.reset();
        if (!m_threads.empty())
            m_threads.back().thread.request_stop();
    }

private:
    struct Thread
    {
        std::shared_ptr<std::atomic_bool> finished;
        std::jthread thread;
    };

    struct DetachOnExit
    {
        std::shared_ptr<internal::Mailbox<Result>> mailbox;
        ~DetachOnExit() { mailbox->detach(); }
    };

    void startThread(std::shared_ptr<internal::Mailbox<Result>> mailbox, Work work)
    {
        auto finished = std::make_shared<std::atomic_bool>(false);
        std::jthread thread([mailbox, finished, work = std::move(work)](std::stop_token stop) {
            WorkerChannel<Result> channel(mailbox, std::move(stop));
            try {
                work(channel);
            } catch (...) {
                channel.error(std::current_exception());
            }
            finished->store(true);
        });
        m_threads.push_back(Thread{std::move(finished), std::move(thread)});
    }

    void finish(const std::shared_ptr<internal::Mailbox<Result>> &mailbox)
    {
        if (m_current == mailbox) {
            m_current.reset();
            if (!m_threads.empty())
                m_threads.back().thread.request_stop();
        }
        mailbox->detach();
    }

    // Joins threads that have already ended, so superseded runs do not pile up.
    void reapFinished()
    {
        std::erase_if(m_threads, [](const Thread &thread) { return thread.finished->load(); });
    }

    std::shared_ptr<internal::Mailbox<Result>> m_current;
    std::vector<Thread> m_threads;
};
