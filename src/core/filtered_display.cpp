#include "filtered_display.h"

#include <limits>

namespace {

constexpr QStringView labelPrefix = u"[source line ";

struct Label
{
    qsizetype length = 0;
    std::optional<qint64> lineNumber;
};

// "[source line " digits "] " at the very start of line, or nothing.
std::optional<Label> matchLabel(QStringView line)
{
    if (!line.startsWith(labelPrefix))
        return std::nullopt;
    qsizetype i = labelPrefix.size();
    std::optional<qint64> number = 0;
    const qsizetype firstDigit = i;
    for (; i < line.size() && line[i] >= u'0' && line[i] <= u'9'; ++i) {
        const int digit = line[i].unicode() - u'0';
        if (number && *number > (std::numeric_limits<qint64>::max() - digit) / 10)
            number.reset();
        if (number)
            number = *number * 10 + digit;
    }
    if (i == firstDigit || i + 1 >= line.size() || line[i] != u']' || line[i + 1] != u' ')
        return std::nullopt;
    return Label{i + 2, number};
}

} // namespace

FilteredDisplayContent prepareFilteredDisplay(QStringView text)
{
    FilteredDisplayContent content;
    if (text.isEmpty())
        return content;
    content.text.reserve(text.size());
    qsizetype c = 0;
    while (c < text.size()) {
        qsizetype end = c;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QStringView line = text.sliced(c, end - c);
        if (const std::optional<Label> label = matchLabel(line)) {
            content.sourceLines.append(label->lineNumber);
            content.text += line.sliced(label->length);
        } else {
            content.sourceLines.append(std::nullopt);
            content.text += line;
        }
        if (end == text.size())
            break;
        const qsizetype terminator = text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
        content.text += text.sliced(end, terminator);
        c = end + terminator;
    }
    const QChar last = text.back();
    if (last == u'\r' || last == u'\n')
        content.sourceLines.append(std::nullopt);
    return content;
}

qsizetype sourceLabelLength(QStringView line)
{
    const std::optional<Label> label = matchLabel(line);
    return label ? label->length : 0;
}
