/*
 * Finds the next match of a query in the displayed file and shows a window centred on it. A search
 * checks its input, picks a byte offset to start from, asks the search service, then loads the
 * window and turns the match's byte offsets into character indexes. After each wait it gives up if
 * its command is no longer current. The last match, its query and two version numbers of the
 * content are kept together, and a repeated search goes on from that match only while they still
 * agree.
 */
#include "search_command.h"

#include "command_context.h"
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "live_source.h"
#include "screen_host.h"
#include "search_service.h"
#include "status_bar_content.h"
#include "text_match_finder.h"
#include "viewer_scroll.h"

SearchCommand::SearchCommand(CommandContext &context, ViewerScroll &scroll, LiveSource &live)
    : m_context(context), m_scroll(scroll), m_live(live)
{
}

// With no last match left, the next search can't count as a continuation and picks its start
// afresh.
void SearchCommand::forget()
{
    m_lastMatch.reset();
    m_lastQuery.reset();
    m_searchSelectionVersion = -1;
    m_searchContentVersion = -1;
}

std::optional<qsizetype> SearchCommand::searchStartCharacter(const FileWindow &window) const
{
    // The selection says nothing about bytes where the text shown is not the
    // file's (a line-filter result shows its lines without their labels).
    const ShownContent &content = m_context.content();
    // With no character to start from, searchSteps falls back to the window's edges: its start
    // going forward, its end going backward.
    if (!content.document()->searchesFromCaret())
        return std::nullopt;
    // A caret the view was scrolled away from is no longer where the user is.
    const std::optional<TextSelection> &selection = content.selection();
    // An extent equal to the text's length is a caret behind the last character and still counts;
    // one outside the text gives way to the top of the view.
    return selection && selection->extent >= 0 && selection->extent <= window.text.size()
                   && m_scroll.isCharacterInView(window.text, selection->extent)
               ? selection->extent
               : m_scroll.characterOffsetAtVisibleTop(window.text);
}

QCoro::Task<void> SearchCommand::search(bool forward, QString query, MatchOptions options)
{
    auto steps = searchSteps(forward, std::move(query), options);
    // The steps run to their first wait before this returns, so the operation
    // and the file are theirs. Clearing a filter changes the displayed file
    // without raising the counter; a failure in the file shown before is stale.
    const CommandToken token = m_context.watch(Stale::onOperation | Stale::onShownFile);
    return m_context.run(std::move(steps), QStringLiteral("Search failed: "), QStringLiteral("ViewerScreenState::search"),
                         [token] { return token.isCurrent(); });
}

QCoro::Task<void> SearchCommand::searchSteps(bool forward, QString query, MatchOptions options)
{
    const ShownContent &content = m_context.content();
    // File and window are copied, as what is shown may change during the waits below; content
    // stays a live view of it.
    const OpenedFilePtr file = content.displayFile();
    const std::optional<FileWindow> window = content.window();
    // The refusals come before newOperation, so a search that can't run doesn't overtake work
    // under way.
    if (!file || !window) {
        m_context.say(QStringLiteral("Open a file before searching"));
        co_return;
    }
    if (query.isEmpty()) {
        m_context.host().focusSearchField();
        m_context.say(QStringLiteral("Enter text to search for"));
        co_return;
    }
    if (const std::optional<QString> refused = refusedPattern(query, options, file->encoding)) {
        m_context.say(*refused);
        co_return;
    }

    m_context.newOperation();
    m_live.pause();
    const bool continuing = m_lastQuery == query && m_lastMatch
                            && m_searchSelectionVersion == content.selectionVersion()
                            && m_searchContentVersion == content.contentVersion();
    // The search resumes at the edge of the match that faces its direction: after a match at byte
    // 100 that is 5 bytes long, forward starts at 105 and backward at 100.
    const std::optional<qint64> continuedFrom =
        continuing ? std::optional(forward ? m_lastMatch->offset + m_lastMatch->matchLength : m_lastMatch->offset)
                   : std::nullopt;
    const std::optional<qsizetype> startCharacter = continuing ? std::nullopt : searchStartCharacter(*window);
    CommandServices &services = m_context.services();
    if (m_context.foreground() == Activity::filtering)
        services.cancelFilters();
    // Clearing a filter changes the displayed file without raising the
    // counter; a match in the file that was shown before must not land there.
    RunningCommand command =
        m_context.begin(Activity::searching,
                        forward ? QStringLiteral("Searching forward\u2026") : QStringLiteral("Searching backward\u2026"),
                        Stale::onOperation | Stale::onShownFile, 0.0);

    qint64 startOffset = continuedFrom.value_or(forward ? window->start : window->end);
    if (startCharacter) {
        const qint64 offset = co_await services.windows.byteOffsetOf(file, *window, *startCharacter);
        if (!command.isCurrent())
            co_return;
        // The start is kept within the text proper: in a file with a 3-byte byte order mark,
        // offset 0 becomes 3.
        startOffset = std::clamp(offset, file->bomLength, file->length);
    }
    const std::optional<SearchResult> match =
        co_await services.search.search(file, query, startOffset, forward, options, command.progressReporter());
    if (!command.isCurrent())
        co_return;
    QString skipped;
    // A skipped line is told whether or not a match was found, by its line number once the file is
    // counted and by its byte offset until then.
    if (const std::optional<qint64> skippedOffset = services.search.skippedLine()) {
        if (content.statistics()) {
            const qint64 skippedLine =
                co_await services.statistics.lineAtOffset(file, *content.statistics(), *skippedOffset);
            if (!command.isCurrent())
                co_return;
            skipped = QStringLiteral(". Line %1 was skipped: the expression is too complex for it")
                          .arg(formatInteger(skippedLine));
        } else {
            skipped = QStringLiteral(". The line at byte %1 was skipped: the expression is too complex for it")
                          .arg(formatInteger(*skippedOffset));
        }
    }
    if (!match) {
        // The match of another query shown in bold would read as one of this query.
        if (m_lastQuery != query) {
            m_lastMatch.reset();
            m_lastQuery.reset();
            m_context.content().dropHighlight();
        }
        command.finish(QStringLiteral("No further match found from the current position") + skipped);
        co_return;
    }
    const FileWindow found = co_await services.windows.loadWindow(file, match->offset, WindowAnchor::center);
    if (!command.isCurrent())
        co_return;
    // Without statistics a line is known only for a window at the file's start, which is 1;
    // elsewhere it stays 0, and the status is given no line at all.
    qint64 line = found.isStart ? 1 : 0;
    if (content.statistics()) {
        line = co_await services.statistics.lineAtOffset(file, *content.statistics(), found.start);
        if (!command.isCurrent())
            co_return;
    }
    // Both ends are looked up because matchLength counts bytes: in UTF-8 "café" takes 5 bytes but
    // 4 characters, and the highlight is measured in characters.
    const qsizetype index = co_await services.windows.characterIndexOf(file, found, match->offset);
    if (!command.isCurrent())
        co_return;
    // A pattern's match is as long as what it matched, not as the query.
    const qsizetype end = co_await services.windows.characterIndexOf(file, found, match->offset + match->matchLength);
    if (!command.isCurrent())
        co_return;

    // Stored only after the last lookup, so an overtaken search leaves the earlier match and its
    // query as they were.
    m_lastMatch = match;
    m_lastQuery = query;
    m_searchSelectionVersion = content.selectionVersion();
    m_searchContentVersion = content.contentVersion();
    command.show({.window = found,
                  .status = content.document()->matchStatus(
                                found, content.statistics() ? std::optional(line) : std::nullopt, index, match->offset)
                            + skipped,
                  .startLine = line,
                  .highlight = Highlight{index, end - index}});
}

QCoro::Task<void> SearchCommand::reportMatchFailure(QString text)
{
    // No new operation is begun here; only the end of the screen, which may come while the log is
    // written, keeps the message back.
    const CommandToken token = m_context.watch(Stale::whenGone);
    const std::optional<QString> logPath = co_await m_context.log(text, QStringLiteral("TextSurface::matchesOf"));
    if (token.isGone())
        co_return;
    const QString shown = QStringLiteral("Could not mark the matches in view: ") + text;
    m_context.say(logPath ? shown + QStringLiteral(" \u2014 logged to ") + *logPath
                          : shown + QStringLiteral(" \u2014 logging also failed"));
}
