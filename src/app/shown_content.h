#pragma once

#include "joined_window.h"
#include "models.h"
#include "shown_document.h"
#include "status_bar_content.h"

#include <QObject>
#include <QString>

#include <optional>

struct ScrollMetrics;

// A selection in the window text shown: base is where it started, extent the
// moving end (the caret when nothing is selected), in UTF-16 code units.
struct TextSelection
{
    qsizetype base = 0;
    qsizetype extent = 0;

    bool operator==(const TextSelection &) const = default;
};

// The last window joined to the text shown: the change at the front of the
// text as the surface shows it, once for the surface to follow.
struct FrontShift
{
    qint64 serial = 0;
    qsizetype units = 0;
    qsizetype rows = 0;
};

// A match to highlight in a window a search installs.
struct Highlight
{
    qsizetype start = 0;
    qsizetype length = 0;
};

// What a command shows when it ends: another document (a file opened, a
// filter result, the source back), another window of the document shown, or
// the source grown under the same window's end (followed).
struct NewContent
{
    enum class Change { document, window, growth };

    Change change = Change::window;
    // The document shown from now on, for a document or a growth.
    ShownDocumentPtr document{};
    // The source, when it changes with the document (opened, reloaded, rotated).
    OpenedFilePtr source{};
    FileWindow window{};
    // None keeps the status line as it is.
    std::optional<QString> status{};
    // The window's first line; for a document 0 is found from the window.
    qint64 startLine = 0;
    // What is known of a document's lines; a document shown without is counted.
    std::optional<FileStatistics> statistics{};
    // Back to a scroll offset the content had before.
    std::optional<double> scroll{};
    // The line of the window marked as the one gone to, shown at the top.
    std::optional<qsizetype> markedLine{};
    // Shown from its end rather than its top.
    bool toEnd = false;
    // A search's match: the window is where its next search continues from.
    std::optional<Highlight> highlight{};
};

// What the screen shows: the source and the displayed file, the window and
// the windows joined into it, its line numbers, count, highlight, marked line
// and selection, with the versions that tell other content from the same.
// The only place these are assigned.
class ShownContent : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void install(const NewContent &content);
    // The window beside the text shown was joined to it: front is the change
    // at the text's front, shownUnits that change as the surface shows it.
    void join(const JoinedWindow &joined, const JoinedWindow::FrontChange &front, qsizetype shownUnits);
    // The count of the document shown completed, numbering its window.
    void setCounted(FileStatistics statistics, qint64 startLine);
    // A failed search of another query leaves no match of the last one marked.
    void dropHighlight();
    // The surface's own moves of the caret count once a selection is known or
    // on content with a marked line. Returns whether the selection was taken.
    bool setSelection(std::optional<TextSelection> selection, bool byUser);
    // Nothing is shown; resetVersions starts the versions over (a closed file).
    void clear(bool resetVersions);

    const OpenedFilePtr &sourceFile() const { return m_sourceFile; }
    const OpenedFilePtr &displayFile() const { return m_displayFile; }
    // What the displayed file is and how it shows; none while nothing is shown.
    const ShownDocumentPtr &document() const { return m_document; }
    // A filter result is shown rather than its source.
    bool isShowingResult() const { return m_document && m_document->file() != m_document->sourceFile(); }
    const std::optional<FileWindow> &window() const { return m_window; }
    const JoinedWindow &joined() const { return m_joined; }
    const std::optional<FileStatistics> &statistics() const { return m_statistics; }
    qint64 startLine() const { return m_startLine; }
    std::optional<qsizetype> markedLine() const { return m_markedLine; }
    std::optional<qsizetype> highlightStart() const { return m_highlightStart; }
    std::optional<qsizetype> highlightLength() const { return m_highlightLength; }
    const std::optional<TextSelection> &selection() const { return m_selection; }
    const std::optional<FrontShift> &frontShift() const { return m_frontShift; }
    qint64 selectionVersion() const { return m_selectionVersion; }
    qint64 contentVersion() const { return m_contentVersion; }
    // Raised whenever other content is shown, not when the source only grew.
    qint64 contentGeneration() const { return m_contentGeneration; }
    // Raised with every install and join, even of the window already shown.
    qint64 windowSerial() const { return m_windowSerial; }

    // Where the view stands in the displayed file, from 0 at its start to 1
    // with the file's end in view.
    double viewPosition(const std::optional<ScrollMetrics> &scroll) const;
    // The caret's 1-based line and column, once the lines are counted.
    std::optional<CaretPosition> caretPosition() const;


signals:
    // The content was installed, whichever its change: sent last, once what
    // is shown is whole, so a listener reads the new content throughout.
    void replaced(const NewContent &content);
    // Nothing is shown any more.
    void cleared();

private:
    void installWindow(const NewContent &content, qint64 startLine);

    OpenedFilePtr m_sourceFile;
    OpenedFilePtr m_displayFile;
    ShownDocumentPtr m_document;
    std::optional<FileWindow> m_window;
    // The windows the text shown is joined from.
    JoinedWindow m_joined;
    std::optional<FileStatistics> m_statistics;
    qint64 m_startLine = 1;
    std::optional<qsizetype> m_markedLine;
    std::optional<qsizetype> m_highlightStart;
    std::optional<qsizetype> m_highlightLength;
    std::optional<TextSelection> m_selection;
    std::optional<FrontShift> m_frontShift;
    qint64 m_selectionVersion = 0;
    qint64 m_contentVersion = 0;
    qint64 m_contentGeneration = 0;
    qint64 m_windowSerial = 0;
};
