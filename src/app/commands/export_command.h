#pragma once

#include <QString>

#include <QCoroTask>

class CommandContext;
class FilterSession;
class StatisticsSchedule;

// Saves the filter result to a file the user names, without its labels; never
// over the result itself or the source.
class ExportCommand
{
public:
    ExportCommand(CommandContext &context, FilterSession &filter, StatisticsSchedule &schedule);

    QCoro::Task<void> saveFilteredAs();

    static QString suggestedFilteredName(const QString &sourcePath);

private:
    QCoro::Task<void> saveSteps();

    CommandContext &m_context;
    FilterSession &m_filter;
    StatisticsSchedule &m_schedule;
};
