/*
 * Turns windows of a displayed file into what the screen shows: the text, the caret's line and
 * column, the place in the source, match messages and filter captions. A plain source uses the
 * base class's defaults, while a filter result is either labelled lines, whose labels are cut from
 * the text and read back as line numbers, or JSON objects, which are traced to the source through
 * an object index. The factories at the end pick the kind, and shownText finishes what each kind's
 * textOfWindow prepares. Positions come in two coordinates, the window's text and the shown text,
 * and for labelled lines the two differ by the labels removed so far.
 */
#include "shown_document.h"

#include "file_kind.h"
#include "filtered_display.h"
#include "json_node_filter_service.h"
#include "source_label.h"
#include "text_lines.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Named: g++ 12 destroys a temporary handed to a coroutine twice.
QCoro::Task<std::optional<SourcePlace>> ready(std::optional<SourcePlace> place)
{
    co_return place;
}

// The controls of a binary file drawn as replacement characters: most have no
// glyph, and a NUL would end the text for some consumers of a copy. Line breaks
// and tabs stay, so the lines and the offsets of the window do too.
QString withVisibleControls(QString text)
{
    // One code unit is replaced by exactly one, so a highlight computed before this step still
    // marks the same characters.
    for (QChar &character : text) {
        const char16_t unit = character.unicode();
        // 0x7F is DEL, the one ASCII control above the printable range; an escape (0x1B), for
        // example, becomes U+FFFD.
        if ((unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') || unit == 0x7F)
            character = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

// The empty line after the last line break of a window the file goes on after
// is no line of the file: the next window holds that line's text.
void dropLineAfterLastBreak(ShownText &shown)
{
    // Without a break at the end the window stops inside a line, and that partial line stays.
    if (!shown.text.endsWith(QLatin1Char('\n')))
        return;
    // A CRLF goes as a whole, or a stray carriage return would stay on the last line: "a\r\nb\r\n"
    // becomes "a\r\nb".
    shown.text.chop(shown.text.endsWith(QStringLiteral("\r\n")) ? 2 : 1);
    // The list runs parallel to the shown lines, so the entry of the dropped line goes with it.
    if (shown.sourceLines && !shown.sourceLines->isEmpty())
        shown.sourceLines->removeLast();
}

// The caret at index caret of the shown text of text. In a labelled text the
// shown lines lack their labels and each line is the source line its label names.
std::optional<CaretPosition> caretIn(const QString &text, qint64 startLine, qsizetype caret, bool labelled)
{
    // Holds for labelled text too: although the number then comes from the label, nothing is given
    // until the first line is known.
    if (startLine <= 0)
        return std::nullopt;
    // Offset of the current line in the shown text, which is what caret is measured in;
    // textLine.start is an offset in the text with labels.
    qsizetype shownStart = 0;
    qint64 line = startLine;
    std::optional<CaretPosition> position;
    forEachLine(text, [&](const TextLine &textLine) {
        const QStringView whole = QStringView(text).sliced(textLine.start, textLine.length());
        const std::optional<SourceLabel> label = labelled ? parseSourceLabel(whole) : std::nullopt;
        const QStringView shown = whole.sliced(label ? label->length : 0);
        if (caret > shownStart + shown.size() && !textLine.isLast()) {
            shownStart += shown.size() + textLine.breakLength;
            ++line;
            return true;
        }
        if (labelled && (!label || !label->lineNumber))
            return false;
        // The clamp matters for a caret between the CR and the LF: it is past the line's text, so
        // the next line is taken, where the difference is -1 and becomes column 1.
        const QStringView before = shown.first(std::clamp<qsizetype>(caret - shownStart, 0, shown.size()));
        // Columns count code points, so a character stored as a surrogate pair moves the column by
        // one, not two.
        position = CaretPosition{labelled ? *label->lineNumber : line, qint64(before.toUcs4().size()) + 1};
        return false;
    });
    return position;
}

QString skippedLinesNote(const FileFilterResult &result)
{
    if (result.skippedLineCount == 0)
        return {};
    if (result.skippedLineCount == 1)
        return QStringLiteral(". Line %1 was skipped: the expression is too complex for it")
            .arg(formatInteger(result.firstSkippedLine));
    return QStringLiteral(". Line %1 and %2 more were skipped: the expression is too complex for them")
        .arg(formatInteger(result.firstSkippedLine), formatInteger(result.skippedLineCount - 1));
}

// Passes the same pointer as file and source; a result differs in the two, and
// ShownContent::isShowingResult relies on that.
class SourceDocument final : public ShownDocument
{
public:
    explicit SourceDocument(const OpenedFilePtr &file) : ShownDocument(file, file) {}
};

// A filter result: it holds the result's files, which go with the last document.
class ResultDocument : public ShownDocument
{
public:
    ResultDocument(OpenedFilePtr resultFile, OpenedFilePtr sourceFile, const FileFilterResult &result, QString query,
                   MatchOptions options)
        : ShownDocument(std::move(resultFile), std::move(sourceFile)), m_result(result), m_query(std::move(query)),
          m_options(options)
    {
    }

    // The source case is decided first and speaks of a line for either kind of result. The query
    // is appended after translation, so the translated text must end with the opening quotation
    // mark.
    std::optional<QString> filterChip(bool sourceShown) const override
    {
        const bool hiding = m_options.invert;
        const bool objects = m_result.kind == FilterResultKind::jsonObjects;
        const char *const what = sourceShown ? (hiding ? "Source of a line without \u201C"
                                                       : "Source of a line containing \u201C")
                                 : hiding    ? (objects ? "Hiding JSON objects containing \u201C"
                                                        : "Hiding lines containing \u201C")
                                             : (objects ? "Showing JSON objects containing \u201C"
                                                        : "Showing lines containing \u201C");
        return QCoreApplication::translate("ShownDocument", what) + m_query + QStringLiteral("\u201D");
    }

    // matchCount is worded by the invert option: with it, the number is that of the lines or
    // objects kept for having no match.
    std::optional<QString> filterStatus() const override
    {
        const bool objects = m_result.kind == FilterResultKind::jsonObjects;
        const QString counted = m_options.invert ? (objects ? QStringLiteral(" JSON objects without a match")
                                                            : QStringLiteral(" lines without a match"))
                                                 : (objects ? QStringLiteral(" matching JSON objects")
                                                            : QStringLiteral(" matching lines"));
        return formatInteger(m_result.matchCount) + counted + skippedLinesNote(m_result);
    }

protected:
    // A copy, so the object index it refers to stays available for as long as this document
    // exists.
    const FileFilterResult m_result;

private:
    const QString m_query;
    const MatchOptions m_options;
};

// Every line of a line-filter result is a source line behind its label, which
// the screen does not show; the result's own byte offsets mean nothing to the user.
class LineResultDocument final : public ResultDocument
{
public:
    using ResultDocument::ResultDocument;

    // The highlight is worked out from window.text, not from the prepared text, because its
    // offsets were found with the labels in place.
    ShownText textOfWindow(const FileWindow &window, std::optional<qsizetype> highlightStart,
                           std::optional<qsizetype> highlightLength) const override
    {
        FilteredDisplayContent prepared = prepareFilteredDisplay(window.text);
        ShownText shown{std::move(prepared.text), std::move(prepared.sourceLines), std::nullopt, std::nullopt};
        if (const auto highlight = shownHighlight(window.text, highlightStart, highlightLength)) {
            shown.highlightStart = highlight->first;
            shown.highlightLength = highlight->second;
        }
        return shown;
    }

    // Subtracts the label of each line but keeps the breaks: two lines of 10 units, each with a
    // label of 3 and a break of 1, come to 22 - 6 = 16.
    qsizetype shownLength(QStringView windowTextPrefix) const override
    {
        qsizetype length = 0;
        forEachLine(windowTextPrefix, [&](const TextLine &line) {
            length += line.length() + line.breakLength
                      - sourceLabelLength(windowTextPrefix.sliced(line.start, line.length()));
        });
        return length;
    }

    std::optional<CaretPosition> caretPosition(const FileWindow &window, qint64 startLine,
                                               qsizetype caret) const override
    {
        return caretIn(window.text, startLine, caret, true);
    }

    // Not a coroutine itself: the label is read before the task is returned, so neither the window
    // service nor this document is needed while the task waits. The result is empty when the
    // window has fewer lines or the label names no number.
    QCoro::Task<std::optional<SourcePlace>> sourcePlace(const FileWindowService &, FileWindow window,
                                                        qsizetype lineIndex, qsizetype) const override
    {
        std::optional<SourcePlace> place;
        qsizetype index = 0;
        forEachLine(window.text, [&](const TextLine &line) {
            // lineIndex counts from 0: with 2, the first two lines are passed over and the third
            // is read.
            if (index++ < lineIndex)
                return true;
            if (const std::optional<SourceLabel> label =
                    parseSourceLabel(QStringView(window.text).sliced(line.start, line.length()));
                label && label->lineNumber)
                place = SourcePlace{SourcePlace::Unit::line, *label->lineNumber};
            return false;
        });
        return ready(place);
    }

    // The line number comes from the label of the line holding the match, so startLine is ignored;
    // without a numbered label the byte offset in the result file is reported instead.
    QString matchStatus(const FileWindow &window, std::optional<qint64>, qsizetype index, qint64 offset) const override
    {
        const QStringView text(window.text);
        const QStringView before = text.first(std::clamp<qsizetype>(index, 0, text.size()));
        // Without an earlier break lastIndexOf gives -1, and adding 1 yields the start of the
        // text.
        const TextLine line = lineAt(text, before.lastIndexOf(QLatin1Char('\n')) + 1);
        if (const std::optional<SourceLabel> label = parseSourceLabel(text.sliced(line.start, line.length()));
            label && label->lineNumber)
            return QStringLiteral("Match at line ") + formatInteger(*label->lineNumber);
        return QStringLiteral("Match at byte ") + formatInteger(offset);
    }

    // The selection of the shown text says nothing about the result's bytes.
    bool searchesFromCaret() const override { return false; }
    bool exportStripsLabels() const override { return true; }

private:
    // A match found in the labelled text moved onto the text shown without
    // labels; nothing when it starts inside a label.
    static std::optional<std::pair<qsizetype, qsizetype>>
    shownHighlight(QStringView labelledText, std::optional<qsizetype> start, std::optional<qsizetype> length)
    {
        // Rejects a missing, empty or out-of-range match before any line is scanned.
        if (!start || !length || *length <= 0 || *start < 0 || *start >= labelledText.size())
            return std::nullopt;
        // Sum of the label lengths on the lines before the match.
        qsizetype removed = 0;
        std::optional<std::pair<qsizetype, qsizetype>> shown;
        forEachLine(labelledText, [&](const TextLine &line) {
            const qsizetype label = sourceLabelLength(labelledText.sliced(line.start, line.length()));
            if (*start >= line.next()) {
                removed += label;
                return true;
            }
            // With labels of 3 units, "abc" and "def" make a labelled text whose second line
            // starts at 7. A match on "e" starts at 11, and 11 - 3 - 3 = 5 is its index in
            // "abc\ndef".
            if (*start >= line.start + label)
                shown = std::pair{*start - removed - label, *length};
            return false;
        });
        return shown;
    }
};

// Named parameters only: g++ 12 destroys a temporary handed to a coroutine twice.
QCoro::Task<std::optional<SourcePlace>> objectSourcePlace(const FileWindowService &windows, OpenedFilePtr result,
                                                          std::shared_ptr<const TemporaryFile> objectIndex,
                                                          FileWindow window, qsizetype characterIndex)
{
    // The shown index serves directly as an index into the window's text, since this kind of
    // document keeps the text's offsets. It becomes a byte offset in the result file first,
    // because the object index is looked up by that.
    const qint64 resultOffset = co_await windows.byteOffsetOf(result, window, characterIndex);
    const std::optional<qint64> sourceOffset =
        co_await JsonNodeFilterService::sourceOffsetOfObject(objectIndex, resultOffset);
    if (!sourceOffset)
        co_return std::nullopt;
    co_return SourcePlace{SourcePlace::Unit::byte, *sourceOffset};
}

// The kept objects of a JSON filter result are found in the source through
// the result's object index.
class JsonResultDocument final : public ResultDocument
{
public:
    using ResultDocument::ResultDocument;

    // Goes by character rather than by line, as one object can span several lines. The file, index
    // and window are handed over by value, so the waiting coroutine does not depend on this
    // document; windows is a reference and must outlive it.
    QCoro::Task<std::optional<SourcePlace>> sourcePlace(const FileWindowService &windows, FileWindow window,
                                                        qsizetype, qsizetype characterIndex) const override
    {
        return objectSourcePlace(windows, file(), m_result.objectIndex, window, characterIndex);
    }
};

} // namespace

std::shared_ptr<const ShownDocument> ShownDocument::source(OpenedFilePtr file)
{
    return std::make_shared<const SourceDocument>(file);
}

std::shared_ptr<const ShownDocument> ShownDocument::result(OpenedFilePtr resultFile, OpenedFilePtr sourceFile,
                                                           const FileFilterResult &result, QString query,
                                                           MatchOptions options)
{
    // Any kind other than jsonObjects is treated as labelled lines.
    if (result.kind == FilterResultKind::jsonObjects)
        return std::make_shared<const JsonResultDocument>(std::move(resultFile), std::move(sourceFile), result,
                                                          std::move(query), options);
    return std::make_shared<const LineResultDocument>(std::move(resultFile), std::move(sourceFile), result,
                                                      std::move(query), options);
}

// The order counts: textOfWindow reads labels from the raw text, then controls are replaced, and
// the end is trimmed last, from the text and the source lines together. Line breaks survive the
// replacement, so trimming still finds them.
ShownText ShownDocument::shownText(const FileWindow &window, std::optional<qsizetype> highlightStart,
                                   std::optional<qsizetype> highlightLength) const
{
    ShownText shown = textOfWindow(window, highlightStart, highlightLength);
    if (m_file && m_file->looksBinary)
        shown.text = withVisibleControls(std::move(shown.text));
    // At the file's end the empty last line stays: "a\nb\n" is shown with its final break there,
    // but as "a\nb" in an earlier window.
    if (!window.isEnd)
        dropLineAfterLastBreak(shown);
    return shown;
}

ShownText ShownDocument::textOfWindow(const FileWindow &window, std::optional<qsizetype> highlightStart,
                                      std::optional<qsizetype> highlightLength) const
{
    return ShownText{window.text, std::nullopt, highlightStart, highlightLength};
}

std::optional<CaretPosition> ShownDocument::caretPosition(const FileWindow &window, qint64 startLine,
                                                          qsizetype caret) const
{
    return caretIn(window.text, startLine, caret, false);
}

QCoro::Task<std::optional<SourcePlace>> ShownDocument::sourcePlace(const FileWindowService &, FileWindow, qsizetype,
                                                                   qsizetype) const
{
    const std::optional<SourcePlace> none;
    return ready(none);
}

QString ShownDocument::matchStatus(const FileWindow &window, std::optional<qint64> startLine, qsizetype index,
                                   qint64 offset) const
{
    if (startLine && *startLine > 0) {
        const QStringView before = QStringView(window.text).first(std::clamp<qsizetype>(index, 0, window.text.size()));
        return QStringLiteral("Match at line %1  (byte %2)")
            .arg(formatInteger(*startLine + before.count(QLatin1Char('\n'))), formatInteger(offset));
    }
    return QStringLiteral("Match at byte ") + formatInteger(offset);
}

std::optional<QString> ShownDocument::filterChip(bool) const
{
    return std::nullopt;
}

// Decided by the path of the displayed file, which for a result is the result file and not its
// source.
CountUnit ShownDocument::countUnit() const
{
    return isJson(m_file->path) ? CountUnit::jsonObjects : CountUnit::lines;
}

// An object count that is not there reads as 0, so a caller cannot tell it from a file without
// objects.
qint64 ShownDocument::count(const FileStatistics &statistics) const
{
    return countUnit() == CountUnit::jsonObjects ? statistics.jsonObjectCount.value_or(0) : statistics.lineCount;
}
