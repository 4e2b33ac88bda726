#pragma once

#include "export_command.h"
#include "filter_session.h"
#include "go_to_line.h"
#include "live_source.h"
#include "open_command.h"
#include "search_command.h"
#include "statistics_schedule.h"
#include "viewer_scroll.h"

#include <chrono>
#include <functional>

class CommandContext;
struct NewContent;

// The screen's command units, built on one context and holding references to
// each other; none uses another while it is built.
struct CommandUnits
{
    CommandUnits(CommandContext &context, std::chrono::milliseconds statisticsDelay);

    // Joins the units to what the context shows: new content is announced
    // (status, slider), scrolled to and then counted, and the last match and
    // a filter result go with the content they belong to. Called once the
    // context is whole, so the order of these effects is this one.
    void follow(ShownContent &content, QObject *lifetime, std::function<void(const NewContent &)> announce);

    ViewerScroll scroll;
    StatisticsSchedule schedule;
    GoToLine goToLine;
    OpenCommand open;
    FilterSession filter;
    LiveSource live;
    SearchCommand search;
    ExportCommand exports;
};
