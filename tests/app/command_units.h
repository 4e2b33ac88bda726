#pragma once

#include "export_command.h"
#include "filter_session.h"
#include "go_to_line.h"
#include "live_source.h"
#include "open_command.h"
#include "recording_context.h"
#include "search_command.h"
#include "statistics_schedule.h"
#include "viewer_scroll.h"

#include <chrono>

// The command units that need one another, built on a recording context and
// joined as the screen joins them: new content is scrolled and counted, and
// the last match and a filter result go with the content they belong to.
struct CommandUnits
{
    explicit CommandUnits(RecordingContext &context, std::chrono::milliseconds statisticsDelay = std::chrono::minutes(10))
        : scroll(context, open), schedule(context, statisticsDelay), goToLine(context, schedule),
          open(context, scroll, live), filter(context, schedule, goToLine, live),
          live(context, open, filter, schedule, scroll), search(context, scroll, live),
          exports(context, filter, schedule)
    {
        ShownContent *shown = &context.content();
        QObject::connect(shown, &ShownContent::replaced, &context, [this](const NewContent &content) {
            if (content.change == NewContent::Change::document)
                search.forget();
            scroll.showNew(content);
        });
        QObject::connect(shown, &ShownContent::replaced, &context,
                         [this](const NewContent &content) { schedule.scheduleNew(content); });
        QObject::connect(shown, &ShownContent::cleared, &context, [this] {
            search.forget();
            filter.drop();
        });
    }

    ViewerScroll scroll;
    StatisticsSchedule schedule;
    GoToLine goToLine;
    OpenCommand open;
    FilterSession filter;
    LiveSource live;
    SearchCommand search;
    ExportCommand exports;
};
