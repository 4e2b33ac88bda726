#pragma once

#include "match_options.h"
#include "models.h"
#include "shown_document.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class CommandContext;
class GoToLine;
class LiveSource;
class StatisticsSchedule;

// A view to come back to: the window of a file from its byte offset, scrolled
// as it was, with what is known of its lines.
struct ViewPlace
{
    ShownDocumentPtr document;
    qint64 windowStart = 0;
    // How far the view was scrolled, in lines, so a new text size keeps it.
    double scrolledLines = 0;
    qint64 startLine = 0;
    std::optional<FileStatistics> statistics;
};

// The lines (JSON objects) of the source that match a query, or do not, cut
// into a temporary result shown instead of the source; the place the user
// left in the source, to clear the filter back to; and the way from a line or
// object of the result to its source line and back.
class FilterSession
{
public:
    FilterSession(CommandContext &context, StatisticsSchedule &schedule, GoToLine &goToLine, LiveSource &live);

    // Filters the source by the query; options.invert keeps what does not match.
    QCoro::Task<void> apply(QString query, MatchOptions options);
    QCoro::Task<void> clear();
    // The steps of clear; the caller reports a failure.
    QCoro::Task<void> clearSteps();
    // From the line of the result shown at lineIndex of the window, or the
    // object that holds the character at characterIndex, to where it is in
    // the source, keeping the result to come back to; the result tells which.
    QCoro::Task<void> showSourceOfResult(qsizetype lineIndex, qsizetype characterIndex);
    QCoro::Task<void> backToResult();
    // Forgets the result, with its temporary files unless it is still shown,
    // and the places kept around it.
    void drop();

    bool isApplied() const { return m_query.has_value(); }
    const std::optional<QString> &query() const { return m_query; }
    const std::optional<MatchOptions> &options() const { return m_options; }
    // The result, also while the source is shown from one of its lines.
    const ShownDocumentPtr &result() const { return m_result; }
    // The result is the displayed file.
    bool isShowingResult() const;
    // The source is shown from a line of the result, which stays to go back to.
    bool canGoBack() const;
    // The filter chip's text while a filter is applied.
    std::optional<QString> chip() const;

private:
    QCoro::Task<void> filterSteps(QString query, MatchOptions options);
    QCoro::Task<void> sourceSteps(qsizetype lineIndex, qsizetype characterIndex);
    QCoro::Task<void> backSteps();
    ViewPlace currentPlace() const;
    QCoro::Task<void> returnToPlace(ViewPlace place, QString status, std::function<void()> beforeInstall);

    CommandContext &m_context;
    StatisticsSchedule &m_schedule;
    GoToLine &m_goToLine;
    LiveSource &m_live;
    // Holds the result's temporary files while it is kept.
    ShownDocumentPtr m_result;
    std::optional<QString> m_query;
    std::optional<MatchOptions> m_options;
    // The source as the user left it for the result, with its count.
    std::optional<ViewPlace> m_sourcePlace;
    // The result while the source is shown from one of its lines.
    std::optional<ViewPlace> m_resultPlace;
};
