#pragma once

#include "activity.h"
#include "command_context.h"
#include "command_units.h"
#include "match_options.h"
#include "models.h"
#include "screen_services.h"
#include "shown_content.h"
#include "status_bar_content.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

class ScreenHost;

// Fixed in the program; tests shorten the delay and move the log.
struct ViewerScreenOptions
{
    std::chrono::milliseconds statisticsDelay{900};
    ScreenServiceSettings services;
};

// The viewer screen without a widget: it builds the services and the command
// units (under commands/), lends them itself as their CommandContext, forwards
// the window's commands to them and answers what the window reads. A command
// shows its end once through changed(); the window rebuilds every label and
// enabled state from here. Progress and the global position are observables
// with their own signals, emitted only when the value changes.
class ViewerScreenState : public QObject, private CommandContext
{
    Q_OBJECT

public:
    using FrontShift = ::FrontShift;

    explicit ViewerScreenState(ScreenHost *host, ViewerScreenOptions options = {}, QObject *parent = nullptr);
    ~ViewerScreenState() override;

    // Cancels every service and drops a filter result; later results are dropped.
    void dispose();
    bool isDisposed() const override { return m_disposed; }

    // Commands.
    QCoro::Task<void> openFile() { return m_units.open.openFile(); }
    // Opens a file named from outside the dialog: the command line or a drop.
    // A note (the command line named more files than are shown) stands beside
    // the opened file's status.
    QCoro::Task<void> openPath(QString path, QString note = {})
    {
        return m_units.open.openPath(std::move(path), std::move(note));
    }
    QCoro::Task<void> closeFile(bool updateUi = true) { return m_units.open.close(updateUi); }
    // Reopens the source file read in this encoding (detected when absent), at
    // the line at the top of the view.
    QCoro::Task<void> chooseEncoding(std::optional<TextFileEncoding> encoding)
    {
        return m_units.open.chooseEncoding(encoding);
    }
    QCoro::Task<void> loadAt(qint64 offset, WindowAnchor anchor = WindowAnchor::start, bool toEnd = false)
    {
        return m_units.open.loadAt(offset, anchor, toEnd);
    }
    void analyzeCurrentFile();
    // Reopens the source by its path after it changed on disk (F5).
    QCoro::Task<void> reload() { return m_units.live.reload(); }
    // Ctrl+T: on from off or paused, off from on.
    QCoro::Task<void> toggleFollowing() { return m_units.live.setFollowing(m_units.live.following() != Following::on); }

    // Navigation: keys of the text surface (press and repeat only), scroll
    // steps, edge paging and the position slider.
    // Moving away from the end pauses following; End and Ctrl+End resume it.
    bool handleViewerKey(int key, Qt::KeyboardModifiers modifiers);
    void scrollViewerBy(double dy);
    double viewerPageExtent() const { return m_units.scroll.pageExtent(); }
    void handleLocalScroll();
    void handleWheelAtEdge(double dy) { m_units.scroll.handleWheelAtEdge(dy); }
    // The user's wheel or line key moves the view by dy pixels: up is away from the end.
    void handleUserScroll(double dy);
    void sliderDragStarted();
    void sliderValueChanged(double value) { setGlobalPosition(value); }
    QCoro::Task<void> sliderDragEnded(double value) { return m_units.scroll.sliderDragEnded(value); }
    bool isProgrammaticScroll() const { return m_units.scroll.isJumping(); }
    // The window next to the one shown is being joined to it.
    bool isExtendingView() const { return m_units.open.isExtendingView(); }
    // Where the view stands in the displayed file, from 0 at its start to 1
    // with the file's end in view.
    double viewPosition() const;
    const std::optional<FrontShift> &frontShift() const { return m_content.frontShift(); }
    void handleViewerSelectionChanged(std::optional<TextSelection> selection, bool byUser);

    // Search, filter and export.
    QCoro::Task<void> search(bool forward) { return m_units.search.search(forward, m_searchText, m_matchOptions); }
    // Marking the query's matches in view failed: the status line says so and
    // the error log keeps it; whatever runs goes on.
    QCoro::Task<void> reportMatchFailure(QString text) { return m_units.search.reportMatchFailure(std::move(text)); }
    void cancelOperation();
    void focusSearch();
    QCoro::Task<void> applyFilter() { return runFilter(false); }
    // The filter that keeps the lines (JSON objects) without a match.
    QCoro::Task<void> filterOut() { return runFilter(true); }
    QCoro::Task<void> clearFilter() { return m_units.filter.clear(); }
    QCoro::Task<void> saveFilteredAs() { return m_units.exports.saveFilteredAs(); }
    // Shows the line, byte offset or percentage typed by the user at the top of
    // the view, marked.
    QCoro::Task<void> goToLine(QString input) { return m_units.goToLine.run(std::move(input)); }
    // From the line of a filter result shown at lineIndex of the window, or the
    // JSON object that holds the character at characterIndex, to where it is
    // in the source, keeping the result to come back to.
    QCoro::Task<void> showSourceOfResult(qsizetype lineIndex, qsizetype characterIndex)
    {
        return m_units.filter.showSourceOfResult(lineIndex, characterIndex);
    }
    QCoro::Task<void> backToFilteredView() { return m_units.filter.backToResult(); }
    void setSearchText(const QString &text) { m_searchText = text; }
    void setMatchCase(bool matchCase);
    void setWholeWord(bool wholeWord);
    void setRegularExpression(bool regularExpression);

    // Fields, read by the window and by tests.
    const OpenedFilePtr &sourceFile() const { return m_content.sourceFile(); }
    // The name the source goes by: its file's, or that of the file a snapshot copied.
    QString sourceName() const { return m_units.open.sourceName(); }
    // The file shown is a copy of this one, read once at this time: a file that
    // reports no size (under /proc or /sys).
    std::optional<QString> snapshotOf() const { return m_units.open.snapshotOf(); }
    const OpenedFilePtr &displayFile() const { return m_content.displayFile(); }
    // The encoding the user chose for the source file; none while detected.
    std::optional<TextFileEncoding> encodingChoice() const { return m_units.open.encodingChoice(); }
    const std::optional<FileWindow> &window() const { return m_content.window(); }
    const std::optional<FileStatistics> &statistics() const { return m_content.statistics(); }
    const std::optional<QString> &filterQuery() const { return m_units.filter.query(); }
    // A filter is applied and its result is the displayed file.
    bool isShowingFilterResult() const { return m_units.filter.isShowingResult(); }
    // The source is shown from a line of the filter result, which stays to go back to.
    bool canGoBackToFilteredView() const { return m_units.filter.canGoBack(); }
    // What the filter chip says while a filter is applied.
    std::optional<QString> filterChip() const { return m_units.filter.chip(); }
    // How the applied filter matched its query; invert when it hides the matches.
    const std::optional<MatchOptions> &filterOptions() const { return m_units.filter.options(); }
    std::optional<QString> filteredPath() const;
    const std::optional<SearchResult> &lastMatch() const { return m_units.search.lastMatch(); }
    const QString &searchText() const { return m_searchText; }
    std::optional<qsizetype> highlightStart() const { return m_content.highlightStart(); }
    std::optional<qsizetype> highlightLength() const { return m_content.highlightLength(); }
    // The window's text as the surface shows it, the match moved with it; only
    // while a window is shown.
    ShownText shownText() const
    {
        return m_content.document()->shownText(*window(), highlightStart(), highlightLength());
    }
    const std::optional<TextSelection> &selection() const { return m_content.selection(); }
    const QString &status() const override { return m_status; }
    qint64 windowStartLine() const { return m_content.startLine(); }
    // The line of the window text marked as the one gone to.
    std::optional<qsizetype> markedLine() const { return m_content.markedLine(); }
    // The caret's 1-based line and column, once the lines are counted.
    std::optional<CaretPosition> caretPosition() const { return m_content.caretPosition(); }
    // Busy with a command in the foreground; counting runs beside it.
    bool isBusy() const { return m_activities.foreground() != Activity::idle; }
    bool isSearching() const { return m_activities.foreground() == Activity::searching; }
    bool isFiltering() const { return m_activities.foreground() == Activity::filtering; }
    bool isScanningToLine() const { return m_activities.foreground() == Activity::scanningToLine; }
    // A search, a filter or a scan to a line runs: the window offers to cancel it.
    bool isCancellable() const { return isSearching() || isFiltering() || isScanningToLine(); }
    bool isAnalyzing() const { return m_activities.isCounting(); }
    bool matchCase() const { return m_matchOptions.matchCase; }
    // The options of the next search or filter; never invert.
    const MatchOptions &matchOptions() const { return m_matchOptions; }
    // The query whose matches the text in view shows: the one typed or, while
    // the field is empty, the one a filter kept its lines by.
    std::optional<std::pair<QString, MatchOptions>> shownMatchQuery() const;
    std::optional<double> progress() const { return m_progress; }
    double globalPosition() const { return m_globalPosition; }
    qint64 contentVersion() const { return m_content.contentVersion(); }
    // Raised with every window installed or joined to the text shown.
    qint64 windowSerial() const { return m_content.windowSerial(); }
    qint64 operationId() const override { return m_operationId; }
    // Raised whenever other content is shown, not when the source only grew.
    qint64 contentGeneration() const { return m_content.contentGeneration(); }
    Following following() const { return m_units.live.following(); }
    std::optional<FileChangeKind> pendingChange() const { return m_units.live.pendingChange(); }

    StatusSnapshot statusSnapshot() const;

signals:
    void changed();
    // The user moved the caret or the selection; only the status bar follows it.
    void caretMoved();
    void progressChanged(std::optional<double> progress);
    void globalPositionChanged(double position);

private:
    QCoro::Task<void> runFilter(bool invert);

    // CommandContext.
    CommandServices &services() override { return m_services.commands(); }
    ScreenHost &host() override { return *m_host; }
    ShownContent &content() override { return m_content; }
    const ShownContent &content() const override { return m_content; }
    QObject *lifetime() override { return this; }
    Activity foreground() const override { return m_activities.foreground(); }
    bool isCounting() const override { return m_activities.isCounting(); }
    void endCounting() override { m_activities.endCounting(); }
    void endAll() override { m_activities.endAll(); }
    qint64 newOperation() override { return ++m_operationId; }
    void say(const QString &status) override;
    void sayFailure(const QString &status) override;
    void refresh() override { emit changed(); }
    void setProgress(std::optional<double> value) override;
    void setGlobalPosition(double value) override;
    void show(NewContent content, Activities::Scope *activity) override;
    QCoro::Task<std::optional<QString>> log(QString text, QString where) override;
    Activities::Scope beginActivity(Activity activity) override { return m_activities.begin(activity); }
    Activities::Scope beginCountingActivity() override { return m_activities.beginCounting(); }

    // What the window shows of new content before it is scrolled to: its
    // status, the slider and the progress gone.
    void announce(const NewContent &content);
    // A command dropped as stale ended without a word: what it showed as busy goes.
    void showDroppedActivity();

    ScreenHost *m_host;
    bool m_disposed = false;

    ScreenServices m_services;
    ShownContent m_content;
    Activities m_activities;

    CommandUnits m_units;

    QString m_searchText;
    MatchOptions m_matchOptions;
    QString m_status = QStringLiteral("Ready");
    // The message of the last failure reported.
    QString m_failureStatus;
    std::optional<double> m_progress;
    double m_globalPosition = 0.0;
    qint64 m_operationId = 0;
};
