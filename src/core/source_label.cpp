/*
 * Writes and reads the label in front of a line; both readers go through the grammar in
 * judgeSourceLabel, so they agree on what counts.
 */
#include "source_label.h"

#include <limits>

QString formatSourceLabel(qint64 lineNumber)
{
    return QLatin1StringView(sourceLabelPrefix) + QString::number(lineNumber) + QLatin1StringView("] ");
}

std::optional<SourceLabel> parseSourceLabel(QStringView line)
{
    const SourceLabelJudgement judgement =
        judgeSourceLabel(line.size(), [line](qsizetype i) { return line[i].unicode(); });
    if (judgement.verdict != SourceLabelVerdict::validLabel)
        return std::nullopt;
    std::optional<qint64> number = 0;
    const qsizetype digitsEnd = judgement.length - 2;
    for (qsizetype i = sourceLabelPrefixLength; i < digitsEnd && number; ++i) {
        const int digit = line[i].unicode() - u'0';
        // Tested before multiplying, as signed overflow is undefined. After 922337203685477580 a 7
        // still fits, but an 8 clears the number while the label stays valid.
        if (*number > (std::numeric_limits<qint64>::max() - digit) / 10)
            number.reset();
        else
            number = *number * 10 + digit;
    }
    return SourceLabel{judgement.length, number};
}

qsizetype sourceLabelLength(QStringView line)
{
    const std::optional<SourceLabel> label = parseSourceLabel(line);
    return label ? label->length : 0;
}
