/*
 * Counts overlapping holds in an atomic and wakes the waiting workers when the count falls back to
 * zero. Each non-empty guard stands for one hold, and a worker sleeps with that count as its wait
 * condition.
 */
#include "foreground_gate.h"

#include <utility>

ForegroundGate::Guard::Guard(std::shared_ptr<ForegroundGate> gate) : m_gate(std::move(gate))
{
    if (m_gate)
        m_gate->m_holds.fetch_add(1, std::memory_order_acq_rel);
}

// The move empties the source, so the count stays unchanged and one hold is released once.
ForegroundGate::Guard::Guard(Guard &&other) noexcept : m_gate(std::move(other.m_gate)) {}

ForegroundGate::Guard &ForegroundGate::Guard::operator=(Guard &&other) noexcept
{
    if (this != &other) {
        if (m_gate)
            m_gate->release();
        m_gate = std::move(other.m_gate);
    }
    return *this;
}

ForegroundGate::Guard::~Guard()
{
    if (m_gate)
        m_gate->release();
}

void ForegroundGate::release()
{
    if (m_holds.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Taking the lock orders this drop with a worker between its check and its
    // wait, so the wake-up cannot fall between the two.
    { const std::lock_guard lock(m_mutex); }
    m_dropped.notify_all();
}

bool ForegroundGate::yieldWhileHeld(const std::stop_token &stop)
{
    if (!isHeld())
        return !stop.stop_requested();
    std::unique_lock lock(m_mutex);
    m_yielding.fetch_add(1, std::memory_order_acq_rel);
    // Also returns on timeout with the gate still held, so the result reports only the stop
    // request.
    m_dropped.wait_for(lock, stop, m_longestYield, [this] { return !isHeld(); });
    m_yielding.fetch_sub(1, std::memory_order_acq_rel);
    return !stop.stop_requested();
}
