#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// What the screen is busy with in the foreground: opening, loading a window,
// clearing a filter and saving are all loading; a search, a filter run and a
// scan to a line have their own, as the window offers to cancel them.
enum class Activity { idle, loading, searching, filtering, scanningToLine };

// The screen's running work: one foreground activity, and the count in the
// background beside it. A command holds what it began in a Scope, which ends
// it when the command's coroutine ends, unless something newer replaced it, so
// a dropped, stale or failed command cannot leave the screen busy.
class Activities
{
    struct Running;

public:
    class Scope
    {
    public:
        Scope() = default;
        Scope(Scope &&other) noexcept;
        Scope &operator=(Scope &&other) noexcept;
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        // Ending an activity that nothing else ended reports it, as nothing
        // else redraws the screen for it.
        ~Scope();

        // Ends the activity at once if it is still this scope's; the caller
        // shows the end itself.
        void end();

    private:
        friend class Activities;
        Scope(std::weak_ptr<Running> running, bool counting, quint64 run);
        bool endIfCurrent();

        std::weak_ptr<Running> m_running;
        bool m_counting = false;
        quint64 m_run = 0;
    };

    // onDropped runs when a scope ends an activity that nothing had ended.
    explicit Activities(std::function<void()> onDropped);

    // Replaces the foreground activity.
    [[nodiscard]] Scope begin(Activity activity);
    [[nodiscard]] Scope beginCounting();
    void endForeground();
    void endCounting();
    void endAll();

    Activity foreground() const { return m_running->foreground; }
    bool isCounting() const { return m_running->counting; }

private:
    struct Running
    {
        Activity foreground = Activity::idle;
        quint64 foregroundRun = 0;
        bool counting = false;
        quint64 countingRun = 0;
        std::function<void()> onDropped;
    };

    std::shared_ptr<Running> m_running;
};
