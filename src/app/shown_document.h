#pragma once

#include "file_window_service.h"
#include "match_options.h"
#include "models.h"
#include "status_bar_content.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <QCoroTask>

#include <memory>
#include <optional>

// A window's text as the surface shows it, with the match marked in it.
struct ShownText
{
    QString text;
    // The source line of every line shown, none for a line without one; only
    // for a document whose lines stand for lines of another file.
    std::optional<QList<std::optional<qint64>>> sourceLines;
    std::optional<qsizetype> highlightStart;
    std::optional<qsizetype> highlightLength;
};

// Where a line or an object of a filter result came from in its source: a
// line number from 1, or the byte offset at which the object starts.
struct SourcePlace
{
    enum class Unit { line, byte };

    Unit unit = Unit::line;
    qint64 value = 0;

    bool operator==(const SourcePlace &) const = default;
};

// What the statistics of a document count for the user.
enum class CountUnit { lines, jsonObjects };

// What the screen shows: the source file, or a filter result cut from it. The
// screen asks the document instead of telling the kinds apart, so a result
// file's labels, kind and object index stay behind this interface.
//
// The defaults are those of a file shown as it is. A document is immutable and
// shared; its coroutines hold what they need, so a document dropped while one
// of them waits is no fault.
class ShownDocument
{
public:
    virtual ~ShownDocument() = default;

    static std::shared_ptr<const ShownDocument> source(OpenedFilePtr file);
    // The result of filtering sourceFile for query as options say, opened as
    // resultFile; it keeps the result's files until the last copy goes.
    static std::shared_ptr<const ShownDocument> result(OpenedFilePtr resultFile, OpenedFilePtr sourceFile,
                                                       const FileFilterResult &result, QString query,
                                                       MatchOptions options);

    // The file its windows are read from.
    const OpenedFilePtr &file() const { return m_file; }
    // The file it shows or was cut from: file() itself for the source.
    const OpenedFilePtr &sourceFile() const { return m_sourceFile; }

    // The window's text as shown, with the match at highlightStart (in the
    // window's text) moved onto it; no match when it starts where nothing is shown.
    // A file that looks binary shows its controls as replacement characters,
    // and a window the file goes on after ends at its last line break.
    ShownText shownText(const FileWindow &window, std::optional<qsizetype> highlightStart,
                        std::optional<qsizetype> highlightLength) const;
    // How many code units of shown text a prefix of a window's text becomes:
    // the front shift of a window joined to the one shown. The break shownText
    // cuts off a window's end is not taken off: a front ends before it.
    virtual qsizetype shownLength(QStringView windowTextPrefix) const { return windowTextPrefix.size(); }
    // The caret at index caret of the shown text of window, whose first line is
    // startLine (0 while it is not known); nothing where no line is known.
    virtual std::optional<CaretPosition> caretPosition(const FileWindow &window, qint64 startLine,
                                                       qsizetype caret) const;
    // The place in the source of the shown line lineIndex of window, or of the
    // object that holds the shown character characterIndex; nothing in the
    // source itself or where the result names none. Reads through windows,
    // which must outlive the task, and throws FileSystemError as it does.
    virtual QCoro::Task<std::optional<SourcePlace>> sourcePlace(const FileWindowService &windows, FileWindow window,
                                                                qsizetype lineIndex, qsizetype characterIndex) const;
    // The status of a match found at index of the window's text and at offset
    // in the file; startLine is the window's first line once the lines are counted.
    virtual QString matchStatus(const FileWindow &window, std::optional<qint64> startLine, qsizetype index,
                                qint64 offset) const;
    // Whether a search may start from the character at the caret: a shown
    // character stands for a byte of the file.
    virtual bool searchesFromCaret() const { return true; }
    // The filter chip's text: of the result, or of the source shown from one of
    // its lines while the result waits to be gone back to; nothing for the source.
    virtual std::optional<QString> filterChip(bool sourceShown) const;
    // The status once the filter that made this result has run; nothing for the source.
    virtual std::optional<QString> filterStatus() const { return std::nullopt; }
    CountUnit countUnit() const;
    qint64 count(const FileStatistics &statistics) const;
    // Whether an export writes the lines without the labels the result holds.
    virtual bool exportStripsLabels() const { return false; }

protected:
    ShownDocument(OpenedFilePtr file, OpenedFilePtr sourceFile)
        : m_file(std::move(file)), m_sourceFile(std::move(sourceFile))
    {
    }

    // The window's text as this kind of document shows it, before shownText
    // finishes it as every window is finished.
    virtual ShownText textOfWindow(const FileWindow &window, std::optional<qsizetype> highlightStart,
                                   std::optional<qsizetype> highlightLength) const;

private:
    OpenedFilePtr m_file;
    OpenedFilePtr m_sourceFile;
};

using ShownDocumentPtr = std::shared_ptr<const ShownDocument>;
