/*
 * Builds the units over one context and turns the content's two signals into calls on them.
 */
#include "command_units.h"

#include "shown_content.h"

// Members are built in the order the header declares them, so scroll gets its reference to open
// before open exists; a unit's constructor may store such a reference but not call through it.
CommandUnits::CommandUnits(CommandContext &context, std::chrono::milliseconds statisticsDelay)
    : scroll(context, open), schedule(context, statisticsDelay), goToLine(context, schedule),
      open(context, scroll, live), filter(context, schedule, goToLine, live),
      live(context, open, filter, schedule, scroll), search(context, scroll, live), exports(context, filter, schedule)
{
}

void CommandUnits::follow(ShownContent &content, QObject *lifetime, std::function<void(const NewContent &)> announce)
{
    QObject::connect(&content, &ShownContent::replaced, lifetime, [this, announce](const NewContent &shown) {
        if (shown.change == NewContent::Change::document)
            search.forget();
        if (announce)
            announce(shown);
        scroll.showNew(shown);
        schedule.scheduleNew(shown);
    });
    QObject::connect(&content, &ShownContent::cleared, lifetime, [this] {
        search.forget();
        filter.drop();
    });
}
