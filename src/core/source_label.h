#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The label a line filter writes before every kept line, "[source line " digits
// "] ", and the one grammar every reader of it follows: the label counts only at
// the very start of a line, with at least one digit and exactly "] " after them.

inline constexpr char sourceLabelPrefix[] = "[source line ";
inline constexpr qsizetype sourceLabelPrefixLength = sizeof(sourceLabelPrefix) - 1;

QString formatSourceLabel(qint64 lineNumber);

enum class SourceLabelVerdict { keepWaiting, notLabel, validLabel };

struct SourceLabelJudgement
{
    SourceLabelVerdict verdict;
    // The units the verdict rests on: the whole label when valid, up to and
    // including the first unit that breaks the grammar when not, and every unit
    // seen when more are needed.
    qsizetype length;
};

// Judges the code units unitAt(0) .. unitAt(count - 1) at a line start, which
// may stop before a label does. The first knownPrefix units are taken as the
// prefix without looking, for a caller that has compared them faster.
template<typename UnitAt>
SourceLabelJudgement judgeSourceLabel(qsizetype count, UnitAt unitAt, qsizetype knownPrefix = 0)
{
    for (qsizetype i = knownPrefix; i < sourceLabelPrefixLength; ++i) {
        if (i == count)
            return {SourceLabelVerdict::keepWaiting, count};
        if (unitAt(i) != static_cast<unsigned char>(sourceLabelPrefix[i]))
            return {SourceLabelVerdict::notLabel, i + 1};
    }
    qsizetype i = sourceLabelPrefixLength;
    while (i < count && unitAt(i) >= '0' && unitAt(i) <= '9')
        ++i;
    if (i == count)
        return {SourceLabelVerdict::keepWaiting, count};
    if (i == sourceLabelPrefixLength || unitAt(i) != ']')
        return {SourceLabelVerdict::notLabel, i + 1};
    if (i + 1 == count)
        return {SourceLabelVerdict::keepWaiting, count};
    return {unitAt(i + 1) == ' ' ? SourceLabelVerdict::validLabel : SourceLabelVerdict::notLabel, i + 2};
}

struct SourceLabel
{
    qsizetype length = 0;
    // Nothing for a number beyond 64 bits.
    std::optional<qint64> lineNumber;
};

// The label at the start of line, which holds no line break, or nothing.
std::optional<SourceLabel> parseSourceLabel(QStringView line);

// Length of the label at the start of line, or 0 when it has none.
qsizetype sourceLabelLength(QStringView line);
