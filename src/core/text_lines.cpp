/*
 * Finds each line by scanning from its start to the next CR or LF, and counts breaks by visiting
 * those lines.
 */
#include "text_lines.h"

TextLine lineAt(QStringView text, qsizetype start)
{
    const qsizetype size = text.size();
    const QChar *units = text.data();
    qsizetype end = start;
    while (end < size && units[end] != u'\n' && units[end] != u'\r')
        ++end;
    if (end == size)
        return TextLine{start, end, 0};
    // A CR that is the text's last unit is a break of one.
    const bool crLf = units[end] == u'\r' && end + 1 < size && units[end + 1] == u'\n';
    return TextLine{start, end, crLf ? 2 : 1};
}

qsizetype lineBreakCount(QStringView text)
{
    qsizetype breaks = 0;
    forEachLine(text, [&breaks](const TextLine &line) { breaks += line.isLast() ? 0 : 1; });
    return breaks;
}
