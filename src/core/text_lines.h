#pragma once

#include <QStringView>

#include <type_traits>

// One line of a text: [start, end) without its break, then breakLength units of
// CR LF, LF or a lone CR. The last line of a text has no break; a text that
// ends with a break ends with an empty line, so a text always has one line more
// than it has breaks.
struct TextLine
{
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype breakLength = 0;

    bool isLast() const { return breakLength == 0; }
    qsizetype next() const { return end + breakLength; }
    qsizetype length() const { return end - start; }
};

// The line that starts at start.
TextLine lineAt(QStringView text, qsizetype start);

// Calls visit(const TextLine &) for every line of text in order, the empty last
// one included; visit may return false to stop early.
template<typename Visit>
void forEachLine(QStringView text, Visit visit)
{
    for (qsizetype start = 0;;) {
        const TextLine line = lineAt(text, start);
        if constexpr (std::is_same_v<decltype(visit(line)), bool>) {
            if (!visit(line))
                return;
        } else {
            visit(line);
        }
        if (line.isLast())
            return;
        start = line.next();
    }
}

// How many line breaks text holds; CR LF counts once.
qsizetype lineBreakCount(QStringView text);
