#pragma once

#include "go_to_input.h"
#include "models.h"

#include <QString>

#include <QCoroTask>

#include <optional>

class CommandContext;
class StatisticsSchedule;

// A line of a file shown at the top of the view and marked: where going to a
// line, an offset or a percentage lands, and where a line of a filter result
// leads in its source. With the file counted, the line's start is found from
// the nearest checkpoint; before that, a scan from the start finds it at full
// speed, and what it counted on the way is handed to the count that follows.
class GoToLine
{
public:
    GoToLine(CommandContext &context, StatisticsSchedule &schedule);

    // Goes to what the user typed in the displayed file.
    QCoro::Task<void> run(QString input);
    // Shows file at a line, with the statistics known of it. Before its count,
    // the line's start is found by a scan that can be cancelled. The caller
    // reports a failure.
    QCoro::Task<void> showLine(OpenedFilePtr file, std::optional<FileStatistics> statistics, qint64 lineNumber,
                               QString status);
    // Loads the window around offset and shows it; the line number is known
    // when lineNumber is not 0 or the statistics are. An empty status is made
    // from where the view lands.
    QCoro::Task<void> showOffset(OpenedFilePtr file, std::optional<FileStatistics> statistics, qint64 offset,
                                 qint64 lineNumber, QString status);

    // The window line (from 0, as the text surface counts its lines) that
    // holds the byte at offset; index is that byte's character index.
    static qsizetype windowLineOf(QStringView text, qsizetype index);

private:
    // Where a line starts, or nothing when the scan to it was cancelled or superseded.
    QCoro::Task<std::optional<qint64>> lineStart(OpenedFilePtr file, std::optional<FileStatistics> statistics,
                                                 qint64 lineNumber);
    QCoro::Task<void> runSteps(QString input);

    CommandContext &m_context;
    StatisticsSchedule &m_schedule;
};
