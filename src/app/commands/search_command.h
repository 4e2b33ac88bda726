#pragma once

#include "match_options.h"
#include "models.h"

#include <QString>

#include <QCoroTask>

#include <optional>

class CommandContext;
class LiveSource;
class ViewerScroll;

// Search forward and back in the displayed file, from the caret or the top of
// the view, and on from the last match while nothing moved; a match shows
// highlighted in a window around it.
class SearchCommand
{
public:
    SearchCommand(CommandContext &context, ViewerScroll &scroll, LiveSource &live);

    QCoro::Task<void> search(bool forward, QString query, MatchOptions options);
    // Marking the query's matches in view failed: the status line says so and
    // the error log keeps it; whatever runs goes on.
    QCoro::Task<void> reportMatchFailure(QString text);
    const std::optional<SearchResult> &lastMatch() const { return m_lastMatch; }
    // The last match belongs to the content it was found in.
    void forget();

private:
    QCoro::Task<void> searchSteps(bool forward, QString query, MatchOptions options);
    // The character a search starts from: the caret, or the top line shown;
    // nothing in a line-filter result, which a search crosses whole.
    std::optional<qsizetype> searchStartCharacter(const FileWindow &window) const;

    CommandContext &m_context;
    ViewerScroll &m_scroll;
    LiveSource &m_live;
    std::optional<SearchResult> m_lastMatch;
    std::optional<QString> m_lastQuery;
    qint64 m_searchSelectionVersion = -1;
    qint64 m_searchContentVersion = -1;
};
