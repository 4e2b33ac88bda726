#pragma once

#include "command_context.h"
#include "file_filter_service.h"
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "filtered_export_service.h"
#include "foreground_gate.h"
#include "json_node_filter_service.h"
#include "log_service.h"
#include "search_service.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// Fixed in the program; tests move the log and slow the count.
struct ScreenServiceSettings
{
    QString logFolder = LogService::defaultFolder();
    // A window small enough to lay out within a frame, and smaller still where
    // a JSON, CSV or filtered window's lines are costly to shape.
    WindowSettings window{.defaultWindowBytes = 262'144,
                          .alignmentSearchBytes = 65'536,
                          .unalignedWindowBytes = 8'192,
                          .jsonWindowBytes = 8'192,
                          .csvWindowBytes = 32'768,
                          .filteredWindowBytes = 16'384,
                          .maxWindowLines = 800};
    // No fixed pause: the background count and the filters yield to the
    // screen's foreground gate instead, so a window load, line lookup or
    // search the user waits for is never queued behind them on the disk.
    FileFilterSettings lineFilter{.chunkSize = 1'048'576, .maxPendingLineBytes = 1'048'576, .pause = {}};
    // A fixed pause after each counted chunk besides the pacing: none in the
    // program; tests slow a count with it to find it under way.
    std::chrono::microseconds countPause{0};
};

// The services of one screen, which its commands share, and its error log.
// They share one foreground gate: what the user waits for holds it, and the
// background count and the filters yield to it.
class ScreenServices
{
public:
    explicit ScreenServices(ScreenServiceSettings settings = {});

    CommandServices &commands() { return m_commands; }
    // Every service, the export too, which stops only here: a partial file
    // must not outlive the screen.
    void stop();
    QCoro::Task<std::optional<QString>> log(QString text, QString where) const;

private:
    // Before the services, which share it.
    std::shared_ptr<ForegroundGate> m_foreground = std::make_shared<ForegroundGate>();
    FileWindowService m_windowService;
    SearchService m_searchService;
    FileFilterService m_filterService;
    JsonNodeFilterService m_jsonFilterService;
    FileStatisticsService m_statisticsService;
    FilteredExportService m_exportService;
    LogService m_logService;
    CommandServices m_commands;
};
