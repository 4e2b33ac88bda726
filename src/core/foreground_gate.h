#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

// What the user waits for, as the background workers see it. A window load, a
// line lookup or a search holds a Guard while it runs; a paced worker looks at
// the gate between chunks and, while it is held, waits until it drops, so the
// user's read is not queued behind the worker's on the disk or the cores. Free,
// the check is one atomic load and the worker runs at full speed.
class ForegroundGate
{
public:
    class Guard
    {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<ForegroundGate> gate);
        Guard(Guard &&other) noexcept;
        Guard &operator=(Guard &&other) noexcept;
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard();

    private:
        // Shared, so a guard in a coroutine frame that outlives the screen
        // (destroyed with its task) still releases a live gate.
        std::shared_ptr<ForegroundGate> m_gate;
    };

    // A worker waits at most longestYield for one hold, so a long foreground
    // operation (a search through the whole file) slows it and never stops it.
    explicit ForegroundGate(std::chrono::milliseconds longestYield = std::chrono::milliseconds(100))
        : m_longestYield(longestYield)
    {
    }

    ForegroundGate(const ForegroundGate &) = delete;
    ForegroundGate &operator=(const ForegroundGate &) = delete;

    // Nothing is held without a gate: a service used on its own, as in tests.
    [[nodiscard]] static Guard hold(std::shared_ptr<ForegroundGate> gate) { return Guard(std::move(gate)); }
    bool isHeld() const { return m_holds.load(std::memory_order_acquire) > 0; }

    // Worker side: returns at once while the gate is free, else when it drops,
    // the longest yield has passed or the stop is requested. False when stopped.
    bool yieldWhileHeld(const std::stop_token &stop);
    // The workers yielding right now, for a test or a benchmark to watch.
    int yieldingWorkers() const { return m_yielding.load(std::memory_order_acquire); }

private:
    void release();

    const std::chrono::milliseconds m_longestYield;
    std::atomic<int> m_holds = 0;
    std::atomic<int> m_yielding = 0;
    std::mutex m_mutex;
    std::condition_variable_any m_dropped;
};
