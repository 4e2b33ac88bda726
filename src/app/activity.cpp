/*
 * Tracks the foreground activity and the background count in one shared state that scopes hold
 * weakly. Starting work raises a run number and gives it to the new scope, which can end the work
 * only while that number is current. If a search is run 1 and a load then starts as run 2, the
 * search's scope leaves the load alone.
 */
#include "activity.h"

#include <utility>

Activities::Scope::Scope(std::weak_ptr<Running> running, bool counting, quint64 run)
    : m_running(std::move(running)), m_counting(counting), m_run(run)
{
}

Activities::Scope::Scope(Scope &&other) noexcept
    : m_running(std::exchange(other.m_running, {})), m_counting(other.m_counting), m_run(other.m_run)
{
}

Activities::Scope &Activities::Scope::operator=(Scope &&other) noexcept
{
    if (this != &other) {
        // Takes over the old activity and ends it at the close of this block, after the new
        // members are in place.
        Scope ending(std::move(*this));
        m_running = std::exchange(other.m_running, {});
        m_counting = other.m_counting;
        m_run = other.m_run;
    }
    return *this;
}

Activities::Scope::~Scope()
{
    // The lock keeps the state alive during the callback, which already sees the activity as
    // ended.
    const std::shared_ptr<Running> running = m_running.lock();
    if (running && endIfCurrent() && running->onDropped)
        running->onDropped();
}

void Activities::Scope::end()
{
    endIfCurrent();
    // Without a state to lock, the destructor stays silent.
    m_running.reset();
}

bool Activities::Scope::endIfCurrent()
{
    const std::shared_ptr<Running> running = m_running.lock();
    if (!running)
        return false;
    if (m_counting) {
        if (!running->counting || running->countingRun != m_run)
            return false;
        running->counting = false;
        return true;
    }
    if (running->foreground == Activity::idle || running->foregroundRun != m_run)
        return false;
    running->foreground = Activity::idle;
    return true;
}

Activities::Activities(std::function<void()> onDropped) : m_running(std::make_shared<Running>())
{
    m_running->onDropped = std::move(onDropped);
}

Activities::Scope Activities::begin(Activity activity)
{
    m_running->foreground = activity;
    return Scope(m_running, false, ++m_running->foregroundRun);
}

Activities::Scope Activities::beginCounting()
{
    m_running->counting = true;
    return Scope(m_running, true, ++m_running->countingRun);
}

void Activities::endForeground()
{
    // The run number stays; the scope finds the activity idle and reports nothing.
    m_running->foreground = Activity::idle;
}

void Activities::endCounting()
{
    m_running->counting = false;
}

void Activities::endAll()
{
    endForeground();
    endCounting();
}
