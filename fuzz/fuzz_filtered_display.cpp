// prepareFilteredDisplay: one entry per line of a non-empty text, and the text
// is the input minus exactly the labels it reports; and the lines it uses are
// those a regular expression splits.

#include "filtered_display.h"
#include "fuzz_support.h"
#include "text_lines.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const QByteArray bytes = input.rest();
    const QString text = QString::fromUtf8(bytes);
    const FilteredDisplayContent content = prepareFilteredDisplay(text);

    if (text.isEmpty()) {
        FUZZ_CHECK(content.text.isEmpty() && content.sourceLines.isEmpty());
        return 0;
    }
    // Lines as text_lines splits them: the same as a regular expression does.
    const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList inputLines = text.split(lineBreak);
    QStringList breaks;
    for (QRegularExpressionMatchIterator it = lineBreak.globalMatch(text); it.hasNext();)
        breaks.append(it.next().captured());
    breaks.append(QString());
    FUZZ_CHECK(lineBreakCount(text) + 1 == inputLines.size());
    qsizetype index = 0;
    forEachLine(text, [&](const TextLine &line) {
        FUZZ_CHECK(text.sliced(line.start, line.length()) == inputLines[index]);
        FUZZ_CHECK(text.sliced(line.end, line.breakLength) == breaks[index++]);
    });
    FUZZ_CHECK(content.sourceLines.size() == inputLines.size());

    // Rebuilding: each input line minus a label at its start, then its break.
    // (The output is not split again: a label removed between CR and LF
    // leaves a CR LF that splits as one break.)
    const QRegularExpression label(QStringLiteral("^\\[source line ([0-9]+)\\] "));
    QString expected;
    for (qsizetype i = 0; i < inputLines.size(); ++i) {
        const QRegularExpressionMatch match = label.match(inputLines[i]);
        expected += inputLines[i].mid(match.hasMatch() ? match.capturedLength() : 0) + breaks[i];
        if (!match.hasMatch()) {
            FUZZ_CHECK(!content.sourceLines[i]);
            continue;
        }
        bool fits = false;
        const qint64 number = match.captured(1).toLongLong(&fits);
        FUZZ_CHECK(fits ? content.sourceLines[i] == number : !content.sourceLines[i]);
    }
    FUZZ_CHECK(content.text == expected);
    return 0;
}
