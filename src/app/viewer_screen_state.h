#pragma once

#include "activity.h"
#include "file_filter_service.h"
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "go_to_line.h"
#include "joined_window.h"
#include "filtered_export_service.h"
#include "json_node_filter_service.h"
#include "live_source.h"
#include "log_service.h"
#include "match_options.h"
#include "models.h"
#include "search_service.h"
#include "statistics_schedule.h"
#include "status_bar_content.h"
#include "viewer_scroll.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

class ScreenHost;

// A selection in the window text shown: base is where it started, extent the
// moving end (the caret when nothing is selected), in UTF-16 code units.
struct TextSelection
{
    qsizetype base = 0;
    qsizetype extent = 0;

    bool operator==(const TextSelection &) const = default;
};

// A view to come back to: the window of a file from its byte offset, scrolled
// as it was, with what is known of its lines.
struct ViewPlace
{
    OpenedFilePtr file;
    qint64 windowStart = 0;
    // How far the view was scrolled, in lines, so a new text size keeps it.
    double scrolledLines = 0;
    qint64 startLine = 0;
    std::optional<FileStatistics> statistics;
};

// Fixed in the program; tests shorten the delay and move the log.
struct ViewerScreenOptions
{
    std::chrono::milliseconds statisticsDelay{900};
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

// Every field and command of the viewer screen, without a widget. A command
// assigns a group of fields and then emits changed() once; the window rebuilds
// every label and enabled state from here. Progress and the global position are
// observables with their own signals, emitted only when the value changes.
//
// Every asynchronous command checks after each wait that the state still exists
// and is not disposed, and that its result still belongs to the displayed file
// (by the identity of its OpenedFile) before it touches a field.
class ViewerScreenState : public QObject
{
    Q_OBJECT

public:
    explicit ViewerScreenState(ScreenHost *host, ViewerScreenOptions options = {}, QObject *parent = nullptr);
    ~ViewerScreenState() override;

    // Cancels every service and drops a filter result; later results are dropped.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // Commands.
    QCoro::Task<void> openFile();
    // Opens a file named from outside the dialog: the command line or a drop.
    // A note (the command line named more files than are shown) stands beside
    // the opened file's status.
    QCoro::Task<void> openPath(QString path, QString note = {});
    QCoro::Task<void> closeFile(bool updateUi = true);
    // Reopens the source file read in this encoding (detected when absent), at
    // the line at the top of the view.
    QCoro::Task<void> chooseEncoding(std::optional<TextFileEncoding> encoding);
    QCoro::Task<void> loadAt(qint64 offset, WindowAnchor anchor = WindowAnchor::start, bool toEnd = false);
    void analyzeCurrentFile();
    // Reopens the source by its path after it changed on disk (F5).
    QCoro::Task<void> reload() { return m_live.reload(); }
    // Ctrl+T: on from off or paused, off from on.
    QCoro::Task<void> toggleFollowing() { return m_live.setFollowing(m_live.following() != Following::on); }

    // Navigation: keys of the text surface (press and repeat only), scroll
    // steps, edge paging and the position slider.
    // Moving away from the end pauses following; End and Ctrl+End resume it.
    bool handleViewerKey(int key, Qt::KeyboardModifiers modifiers);
    void scrollViewerBy(double dy);
    double viewerPageExtent() const { return m_scroll.pageExtent(); }
    void handleLocalScroll();
    void handleWheelAtEdge(double dy);
    // The user's wheel or line key moves the view by dy pixels: up is away from the end.
    void handleUserScroll(double dy);
    void sliderDragStarted();
    void sliderValueChanged(double value) { setGlobalPosition(value); }
    QCoro::Task<void> sliderDragEnded(double value) { return m_scroll.sliderDragEnded(value); }
    bool isProgrammaticScroll() const { return m_scroll.isJumping(); }
    // The window next to the one shown is being joined to it.
    bool isExtendingView() const { return m_extendingView; }
    // Where the view stands in the displayed file, from 0 at its start to 1
    // with the file's end in view.
    double viewPosition() const;
    // The last window joined to the text shown: the change at the front of
    // the text as the surface shows it, once for the surface to follow.
    struct FrontShift
    {
        qint64 serial = 0;
        qsizetype units = 0;
        qsizetype rows = 0;
    };
    const std::optional<FrontShift> &frontShift() const { return m_frontShift; }
    void handleViewerSelectionChanged(std::optional<TextSelection> selection, bool byUser);

    // Search, filter and export.
    QCoro::Task<void> search(bool forward);
    // Marking the query's matches in view failed: the status line says so and
    // the error log keeps it; whatever runs goes on.
    QCoro::Task<void> reportMatchFailure(QString text);
    void cancelOperation();
    void focusSearch();
    QCoro::Task<void> applyFilter();
    // The filter that keeps the lines (JSON objects) without a match.
    QCoro::Task<void> filterOut();
    QCoro::Task<void> clearFilter();
    QCoro::Task<void> saveFilteredAs();
    // Shows the line, byte offset or percentage typed by the user at the top of
    // the view, marked.
    QCoro::Task<void> goToLine(QString input) { return m_goToLine.run(std::move(input)); }
    // From the line of a filter result shown at lineIndex of the window to that
    // line in the source, keeping the result to come back to.
    QCoro::Task<void> showSourceOfResultLine(qsizetype lineIndex);
    // From the object of a JSON filter result that holds the character at
    // characterIndex of the window to the source line where it starts.
    QCoro::Task<void> showSourceOfResultObject(qsizetype characterIndex);
    QCoro::Task<void> backToFilteredView();
    void setSearchText(const QString &text) { m_searchText = text; }
    void setMatchCase(bool matchCase);
    void setWholeWord(bool wholeWord);
    void setRegularExpression(bool regularExpression);

    // Fields, read by the window and by tests.
    const OpenedFilePtr &sourceFile() const { return m_sourceFile; }
    // The name the source goes by: its file's, or that of the file a snapshot copied.
    QString sourceName() const;
    // The file shown is a copy of this one, read once at this time: a file that
    // reports no size (under /proc or /sys).
    std::optional<QString> snapshotOf() const;
    const OpenedFilePtr &displayFile() const { return m_displayFile; }
    // The encoding the user chose for the source file; none while detected.
    std::optional<TextFileEncoding> encodingChoice() const { return m_encodingChoice; }
    const std::optional<FileWindow> &window() const { return m_window; }
    const std::optional<FileStatistics> &statistics() const { return m_statistics; }
    const std::optional<QString> &filterQuery() const { return m_filterQuery; }
    // A filter is applied and its result is the displayed file.
    bool isShowingFilterResult() const { return m_filterQuery && m_displayFile != m_sourceFile; }
    // The source is shown from a line of the filter result, which stays to go back to.
    bool canGoBackToFilteredView() const { return m_resultPlace && m_displayFile == m_sourceFile; }
    std::optional<FilterResultKind> filterKind() const { return m_filterKind; }
    // How the applied filter matched its query; invert when it hides the matches.
    const std::optional<MatchOptions> &filterOptions() const { return m_filterOptions; }
    std::optional<QString> filteredPath() const;
    const std::optional<SearchResult> &lastMatch() const { return m_lastMatch; }
    const QString &searchText() const { return m_searchText; }
    std::optional<qsizetype> highlightStart() const { return m_highlightStart; }
    std::optional<qsizetype> highlightLength() const { return m_highlightLength; }
    const std::optional<TextSelection> &selection() const { return m_selection; }
    const QString &status() const { return m_status; }
    qint64 windowStartLine() const { return m_windowStartLine; }
    // The line of the window text marked as the one gone to.
    std::optional<qsizetype> markedLine() const { return m_markedLine; }
    // The caret's 1-based line and column, once the lines are counted.
    std::optional<CaretPosition> caretPosition() const;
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
    qint64 contentVersion() const { return m_contentVersion; }
    qint64 operationId() const { return m_operationId; }
    // Raised whenever other content is shown, not when the source only grew.
    qint64 contentGeneration() const { return m_contentGeneration; }
    Following following() const { return m_live.following(); }
    std::optional<FileChangeKind> pendingChange() const { return m_live.pendingChange(); }

    StatusSnapshot statusSnapshot() const;

    static double positionForWindow(const OpenedFile &file, const FileWindow &window);
    static qint64 inferWindowStartLine(const FileWindow &window, qint64 previousStartLine,
                                       const std::optional<FileWindow> &previousWindow);
    static QString suggestedFilteredName(const QString &sourcePath);
    // A match found in the labelled text of a line-filter result, moved onto the
    // text shown without labels; nothing when it starts inside a label.
    static std::optional<std::pair<qsizetype, qsizetype>> shownHighlight(QStringView labelledText,
                                                                         std::optional<qsizetype> start,
                                                                         std::optional<qsizetype> length);

signals:
    void changed();
    // The user moved the caret or the selection; only the status bar follows it.
    void caretMoved();
    void progressChanged(std::optional<double> progress);
    void globalPositionChanged(double position);

private:
    friend class LiveSource;
    friend class StatisticsSchedule;
    friend class ViewerScroll;
    friend class GoToLine;

    // A match to highlight in a window a search installs.
    struct Highlight
    {
        qsizetype start;
        qsizetype length;
    };

    QCoro::Task<void> openSteps();
    QCoro::Task<void> openPathSteps(QString path, QString note);
    QCoro::Task<void> reopenSteps(std::optional<TextFileEncoding> encoding);
    // Closes what is shown and shows the file from the window at offset, scrolled
    // at the scroll offset, or from its start.
    QCoro::Task<void> showSource(QString path, std::optional<TextFileEncoding> encoding, std::optional<qint64> offset,
                                 std::optional<double> scroll);
    // A file that reports no size, copied once and opened from the copy.
    struct Snapshot
    {
        QString originalPath;
        QDateTime takenAt;
        bool cut = false;
        std::shared_ptr<const TemporaryFile> copy;
    };
    QString snapshotNotice() const;
    static QString openedStatus(const OpenedFile &file, const FileWindow &window);
    QCoro::Task<void> loadSteps(qint64 offset, WindowAnchor anchor, bool toEnd);
    // Joins the window after (before) the text shown to it, the view staying
    // on the same text; tells the scroll whether it did.
    void extendView(bool forward);
    QCoro::Task<void> extendSteps(bool forward);
    void installJoined(const JoinedWindow &joined, const JoinedWindow::FrontChange &front, QStringView frontText);
    QCoro::Task<void> searchSteps(bool forward);
    QCoro::Task<void> filterSteps(bool invert);
    QCoro::Task<void> runFilter(bool invert);
    QCoro::Task<void> clearFilterSteps();
    QCoro::Task<void> saveSteps();
    // Runs a command's steps; their failure is shown after prefix while the
    // state exists and failureMatters, when given, holds.
    QCoro::Task<void> reported(QCoro::Task<void> steps, QString prefix, QString where,
                               std::function<bool()> failureMatters = {});
    QCoro::Task<void> reportError(QString prefix, std::exception_ptr error, QString where,
                                  std::function<bool()> failureMatters);
    std::function<bool()> openingFailureMatters() const;

    // The end of every command that shows new content: a new displayed file
    // from its top, or another window of the same file.
    // A file shown again brings the statistics and the window's line known
    // before, and is not counted again.
    void installFile(OpenedFilePtr file, const FileWindow &window, const QString &status, Activities::Scope &activity,
                     std::optional<double> scroll = std::nullopt, std::optional<FileStatistics> known = std::nullopt,
                     qint64 knownStartLine = 0, std::optional<qsizetype> markedLine = std::nullopt, bool toEnd = false);
    void installWindow(const FileWindow &window, qint64 startLine, const QString &status, Activities::Scope &activity,
                       bool toEnd = false, std::optional<Highlight> match = std::nullopt,
                       std::optional<double> scroll = std::nullopt, std::optional<qsizetype> markedLine = std::nullopt);
    ViewPlace currentPlace() const;
    QCoro::Task<void> returnToPlace(ViewPlace place, QString status, std::function<void()> beforeInstall);
    QCoro::Task<void> sourceOfResultLineSteps(qsizetype lineIndex);
    QCoro::Task<void> sourceOfResultObjectSteps(qsizetype characterIndex);
    QCoro::Task<void> backSteps();
    // Forgets the filter result and the places kept around it.
    void dropFilterResult();

    [[nodiscard]] Activities::Scope setBusy(const QString &text);
    void showDroppedActivity();
    void setProgress(std::optional<double> value);
    void setGlobalPosition(double value);
    void cancelServices();
    void cancelFilterServices();
    void clearFileFields();
    void forgetSearchAndSelection();
    QString matchStatus(const FileWindow &window, qint64 startLine, qsizetype index, qint64 offset) const;
    // The character a search starts from: the caret, or the top line shown;
    // nothing in a line-filter result, which a search crosses whole.
    std::optional<qsizetype> searchStartCharacter(const FileWindow &window) const;

    ScreenHost *m_host;
    bool m_disposed = false;

    // Before the services, which share it.
    std::shared_ptr<ForegroundGate> m_foreground = std::make_shared<ForegroundGate>();
    FileWindowService m_windowService;
    SearchService m_searchService;
    FileFilterService m_filterService;
    JsonNodeFilterService m_jsonFilterService;
    FileStatisticsService m_statisticsService;
    FilteredExportService m_exportService;
    LogService m_logService;
    ViewerScroll m_scroll;
    StatisticsSchedule m_statisticsSchedule;
    GoToLine m_goToLine;
    Activities m_activities;
    LiveSource m_live;
    QString m_searchText;

    OpenedFilePtr m_sourceFile;
    std::optional<TextFileEncoding> m_encodingChoice;
    OpenedFilePtr m_displayFile;
    std::optional<FileWindow> m_window;
    // The windows the text shown is joined from.
    JoinedWindow m_joined;
    bool m_extendingView = false;
    qint64 m_extendRun = 0;
    qint64 m_windowSerial = 0;
    std::optional<FrontShift> m_frontShift;
    std::optional<FileStatistics> m_statistics;
    std::optional<SearchResult> m_lastMatch;
    std::optional<QString> m_lastQuery;
    std::optional<Snapshot> m_snapshot;
    std::shared_ptr<const TemporaryFile> m_filteredFile;
    std::shared_ptr<const TemporaryFile> m_filterObjectIndex;
    std::optional<QString> m_filterQuery;
    std::optional<FilterResultKind> m_filterKind;
    std::optional<MatchOptions> m_filterOptions;
    // The source as the user left it for the filter result, with its count.
    std::optional<ViewPlace> m_sourcePlace;
    // The filter result while the source is shown from one of its lines.
    std::optional<ViewPlace> m_resultPlace;
    std::optional<qsizetype> m_markedLine;
    QString m_status = QStringLiteral("Ready");
    // The message of the last failure reported.
    QString m_failureStatus;
    qint64 m_windowStartLine = 1;
    MatchOptions m_matchOptions;
    std::optional<double> m_progress;
    double m_globalPosition = 0.0;
    std::optional<TextSelection> m_selection;
    qint64 m_selectionVersion = 0;
    qint64 m_contentVersion = 0;
    qint64 m_operationId = 0;
    // Raised by each opening, so an opening overtaken by another drops its file.
    qint64 m_openingId = 0;
    qint64 m_contentGeneration = 0;
    qint64 m_searchSelectionVersion = -1;
    qint64 m_searchContentVersion = -1;
    std::optional<qsizetype> m_highlightStart;
    std::optional<qsizetype> m_highlightLength;
};

// True when a coroutine of the state must stop touching it: the state was
// destroyed or disposed while the coroutine waited.
bool isGone(const QPointer<ViewerScreenState> &state);
