/*
 * Splits the text into lines and builds the label-free text and the list of source line numbers in
 * step; empty text gives neither.
 */
#include "filtered_display.h"

#include "source_label.h"
#include "text_lines.h"

FilteredDisplayContent prepareFilteredDisplay(QStringView text)
{
    FilteredDisplayContent content;
    if (text.isEmpty())
        return content;
    content.text.reserve(text.size());
    forEachLine(text, [&](const TextLine &line) {
        const QStringView units = text.sliced(line.start, line.length());
        const std::optional<SourceLabel> label = parseSourceLabel(units);
        content.sourceLines.append(label ? label->lineNumber : std::nullopt);
        content.text += label ? units.sliced(label->length) : units;
        // Copied from the input, so each line keeps its own kind of break.
        content.text += text.sliced(line.end, line.breakLength);
    });
    return content;
}
