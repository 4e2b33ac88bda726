#include "filter_session.h"

#include "command_context.h"
#include "file_filter_service.h"
#include "file_kind.h"
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "go_to_line.h"
#include "json_node_filter_service.h"
#include "live_source.h"
#include "screen_host.h"
#include "search_service.h"
#include "statistics_schedule.h"
#include "status_bar_content.h"
#include "text_match_finder.h"
#include "viewer_typography.h"

namespace {

const QString sourceLineFailure = QStringLiteral("Could not show the source line: ");

} // namespace

FilterSession::FilterSession(CommandContext &context, StatisticsSchedule &schedule, GoToLine &goToLine,
                             LiveSource &live)
    : m_context(context), m_schedule(schedule), m_goToLine(goToLine), m_live(live)
{
}

bool FilterSession::isShowingResult() const
{
    return m_query && m_context.content().displayFile() != m_context.content().sourceFile();
}

bool FilterSession::canGoBack() const
{
    return m_resultPlace && m_context.content().displayFile() == m_context.content().sourceFile();
}

std::optional<QString> FilterSession::chip() const
{
    return m_result ? m_result->filterChip(canGoBack()) : std::nullopt;
}

QCoro::Task<void> FilterSession::apply(QString query, MatchOptions options)
{
    auto steps = filterSteps(std::move(query), options);
    // The steps run to their first wait before this returns: the operation is theirs.
    const CommandToken token = m_context.watch(Stale::onOperation);
    return m_context.run(std::move(steps), QStringLiteral("Filter failed: "),
                         QStringLiteral("ViewerScreenState::applyFilter"), [token] { return token.isCurrent(); });
}

QCoro::Task<void> FilterSession::filterSteps(QString query, MatchOptions options)
{
    const ShownContent &content = m_context.content();
    const OpenedFilePtr source = content.sourceFile();
    if (!source) {
        m_context.say(QStringLiteral("Open a file before filtering"));
        co_return;
    }
    if (query.isEmpty()) {
        m_context.host().focusSearchField();
        m_context.say(QStringLiteral("Enter text to filter lines"));
        co_return;
    }
    if (const std::optional<QString> refused = refusedPattern(query, options, source->encoding)) {
        m_context.say(*refused);
        co_return;
    }
    m_context.newOperation();
    // The result is cut from the source as it is now; following goes on once
    // the filter is cleared.
    m_live.pause();
    const bool json = isJson(source->path);
    const auto sameOptions = [options](const MatchOptions &applied) {
        return applied.matchCase == options.matchCase && applied.wholeWord == options.wholeWord
               && applied.regularExpression == options.regularExpression && applied.invert == options.invert;
    };
    // The same query and options over what the result counts, objects or lines.
    const CountUnit unit = json ? CountUnit::jsonObjects : CountUnit::lines;
    if (m_query == query && m_result->countUnit() == unit && m_options && sameOptions(*m_options)) {
        if (canGoBack()) {
            co_await backSteps();
            co_return;
        }
        m_context.say(json ? QStringLiteral("This JSON-object filter is already applied")
                           : QStringLiteral("This line filter is already applied"));
        co_return;
    }
    // Where the user is in the source, kept with its count for clearing the
    // filter; a filter that replaces another keeps the place the first one left.
    const std::optional<ViewPlace> sourcePlace =
        content.displayFile() == source ? std::optional(currentPlace()) : m_sourcePlace;

    m_schedule.interrupt();
    CommandServices &services = m_context.services();
    services.cancelFilters();
    if (m_context.foreground() == Activity::searching)
        services.search.cancel();
    m_context.endCounting();
    RunningCommand command = m_context.begin(
        Activity::filtering,
        json                 ? QStringLiteral("Filtering complete JSON objects in the background\u2026")
        : options.invert ? QStringLiteral("Filtering out matching lines to a temporary file\u2026")
                             : QStringLiteral("Filtering matching lines to a temporary file\u2026"),
        Stale::onOperation, 0.0);

    std::optional<FileFilterResult> result;
    if (json)
        result = co_await services.jsonFilter.filter(source, query, options, command.progressReporter());
    else
        result = co_await services.filter.filter(source, query, options, command.progressReporter());
    if (!command.isCurrent())
        co_return;
    if (!result) {
        command.finish(QStringLiteral("Filter cancelled"));
        co_return;
    }
    // The previous result is dropped only once the new one is open and
    // readable, so a failure here leaves the current view intact.
    // The result is written in the source's encoding, which may be one no
    // byte-order mark names.
    const OpenedFilePtr resultFile = co_await services.windows.open(result->outputPath(), source->encoding);
    if (!command.isCurrent())
        co_return;
    const FileWindow window = co_await services.windows.loadWindow(resultFile, resultFile->bomLength);
    if (!command.isCurrent())
        co_return;

    m_result = ShownDocument::result(resultFile, source, *result, query, options);
    m_query = query;
    m_options = options;
    m_sourcePlace = sourcePlace;
    m_resultPlace.reset();
    command.show({.change = NewContent::Change::document,
                  .document = m_result,
                  .window = window,
                  .status = m_result->filterStatus()});
    m_context.host().focusText();
}

QCoro::Task<void> FilterSession::clear()
{
    return m_context.run(clearSteps(), QStringLiteral("Could not clear filter: "),
                         QStringLiteral("ViewerScreenState::clearFilter"));
}

QCoro::Task<void> FilterSession::clearSteps()
{
    const OpenedFilePtr source = m_context.content().sourceFile();
    if (!source || !m_query)
        co_return;
    // The source shown from a line of the result stays where it is.
    if (!isShowingResult()) {
        drop();
        m_context.say(QStringLiteral("Filter cleared"));
        co_return;
    }
    m_schedule.interrupt();
    ViewPlace place{ShownDocument::source(source), source->bomLength, 0, 0, std::nullopt};
    if (m_sourcePlace && m_sourcePlace->document->file() == source)
        place = *m_sourcePlace;
    // Every argument is named: g++ 12 destroys a temporary handed to a
    // coroutine twice.
    const std::function<void()> dropResult = [this] {
        drop();
        // The count of the result was cancelled above.
        m_context.endCounting();
    };
    const QString status = QStringLiteral("Filter cleared");
    co_await returnToPlace(std::move(place), status, dropResult);
}

void FilterSession::drop()
{
    m_result.reset();
    m_query.reset();
    m_options.reset();
    m_sourcePlace.reset();
    m_resultPlace.reset();
}

ViewPlace FilterSession::currentPlace() const
{
    const ShownContent &content = m_context.content();
    const OpenedFilePtr &shown = content.displayFile();
    ViewPlace place{content.document(), content.window() ? content.window()->start : shown->bomLength, 0,
                    content.startLine(), content.statistics()};
    if (const std::optional<ScrollMetrics> metrics = m_context.host().verticalScroll())
        place.scrolledLines = metrics->pixels / qMax(1.0, ViewerTypography::measure().lineHeight);
    return place;
}

QCoro::Task<void> FilterSession::returnToPlace(ViewPlace place, QString status, std::function<void()> beforeInstall)
{
    const OpenedFilePtr &file = place.document->file();
    const bool toSource = file == m_context.content().sourceFile();
    RunningCommand command = m_context.begin(
        Activity::loading,
        toSource ? QStringLiteral("Returning to source file\u2026") : QStringLiteral("Returning to filtered view\u2026"),
        Stale::onShownFile);
    const FileWindow window = co_await m_context.services().windows.loadWindow(file, place.windowStart);
    if (!command.isCurrent())
        co_return;
    beforeInstall();
    command.show({.change = NewContent::Change::document,
                  .document = place.document,
                  .window = window,
                  .status = status,
                  .startLine = window.start == place.windowStart ? place.startLine : 0,
                  .statistics = place.statistics,
                  .scroll = place.scrolledLines * ViewerTypography::measure().lineHeight});
    m_context.host().focusText();
}

QCoro::Task<void> FilterSession::showSourceOfResult(qsizetype lineIndex, qsizetype characterIndex)
{
    // The log names the command as it did when lines and objects had one each.
    const OpenedFilePtr &source = m_context.content().sourceFile();
    const QString where = source && isJson(source->path) ? QStringLiteral("ViewerScreenState::showSourceOfResultObject")
                                                         : QStringLiteral("ViewerScreenState::showSourceOfResultLine");
    return m_context.run(sourceSteps(lineIndex, characterIndex), sourceLineFailure, where);
}

QCoro::Task<void> FilterSession::sourceSteps(qsizetype lineIndex, qsizetype characterIndex)
{
    const ShownContent &content = m_context.content();
    if (!isShowingResult() || !content.window() || m_context.isBusy())
        co_return;
    const CommandToken token = m_context.watch(Stale::onShownFile | Stale::onGeneration);
    const auto stillShown = [this, &token] { return token.isCurrent() && !m_context.isBusy(); };
    // Named: g++ 12 destroys a temporary handed to a coroutine twice.
    const ShownDocumentPtr result = content.document();
    const FileWindow window = *content.window();
    const std::optional<SourcePlace> place =
        co_await result->sourcePlace(m_context.services().windows, window, lineIndex, characterIndex);
    if (!stillShown() || !place)
        co_return;

    const OpenedFilePtr source = content.sourceFile();
    const std::optional<FileStatistics> sourceStatistics = m_sourcePlace ? m_sourcePlace->statistics : std::nullopt;
    const bool atLine = place->unit == SourcePlace::Unit::line;
    qint64 sourceLine = atLine ? place->value : 0;
    QString status;
    if (!atLine && sourceStatistics) {
        // Before the source is counted, the view lands at the object's byte
        // and says so; the count then numbers its lines.
        sourceLine = co_await m_context.services().statistics.lineAtOffset(source, *sourceStatistics, place->value);
        if (!stillShown())
            co_return;
    }
    if (atLine || sourceStatistics)
        status = QStringLiteral("Source line %1").arg(formatInteger(sourceLine));
    // The result's count makes way; it is redone when the result comes back.
    m_schedule.interrupt();
    m_context.endCounting();
    m_resultPlace = currentPlace();
    if (atLine)
        co_await m_goToLine.showLine(source, sourceStatistics, sourceLine, status);
    else
        co_await m_goToLine.showOffset(source, sourceStatistics, place->value, sourceLine, status);
    // Cancelled or failed, the result is still shown: nothing to go back to.
    if (!token.isGone() && content.displayFile() != source)
        m_resultPlace.reset();
}

QCoro::Task<void> FilterSession::backToResult()
{
    return m_context.run(backSteps(), QStringLiteral("Could not return to the filtered view: "),
                         QStringLiteral("ViewerScreenState::backToFilteredView"));
}

QCoro::Task<void> FilterSession::backSteps()
{
    if (!canGoBack() || m_context.isBusy())
        co_return;
    m_schedule.interrupt();
    const std::function<void()> keepSourceCount = [this] {
        // The source's count, made while it was shown, serves the next visit
        // and clearing the filter.
        const ShownContent &content = m_context.content();
        if (content.statistics() && m_sourcePlace)
            m_sourcePlace->statistics = content.statistics();
        m_resultPlace.reset();
        m_context.endCounting();
    };
    const ViewPlace place = *m_resultPlace;
    const QString status = QStringLiteral("Back to filtered view");
    co_await returnToPlace(place, status, keepSourceCount);
}
