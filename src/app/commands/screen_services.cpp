/*
 * Builds the services one screen's commands share around a single foreground gate, and stops them
 * together.
 */
#include "screen_services.h"

namespace {

FileFilterSettings paced(FileFilterSettings settings, std::shared_ptr<ForegroundGate> foreground)
{
    settings.foreground = std::move(foreground);
    return settings;
}

} // namespace

// Members are built in the order the class declares them, not the order written here: the gate
// must come before the services that take it, and m_commands after the services it is made from.
ScreenServices::ScreenServices(ScreenServiceSettings settings)
    : m_windowService(settings.window, m_foreground),
      m_searchService(SearchService().chunkSize(), internal::wholeLineLimit, m_foreground),
      m_filterService(paced(std::move(settings.lineFilter), m_foreground)),
      m_jsonFilterService(JsonFilterSettings{.foreground = m_foreground}),
      m_statisticsService(FileStatisticsService().chunkSize(), settings.countPause, m_foreground),
      m_logService(std::move(settings.logFolder)),
      m_commands{m_windowService, m_searchService, m_filterService, m_jsonFilterService, m_statisticsService,
                 m_exportService}
{
}

void ScreenServices::stop()
{
    m_commands.cancelAll();
    m_exportService.cancel();
}

QCoro::Task<std::optional<QString>> ScreenServices::log(QString text, QString where) const
{
    return m_logService.write(std::move(text), std::move(where));
}
