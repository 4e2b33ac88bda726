/*
 * Turns typed text into a line, byte offset or fraction target, or into a refusal, and turns an
 * offset or fraction into a position within a file. The trimmed input is tried against anchored
 * patterns, one per notation, and the first that matches picks the parser. The decimal patterns
 * admit a minus sign, so a negative number is refused for its range and not as unreadable input.
 */
#include "go_to_input.h"

#include <QRegularExpression>

#include <cmath>

namespace {

const QString usage = QStringLiteral("Enter a line number, a byte offset (@1024 or 0x400) or a percentage (75%)");

// Plain digits, or groups of three digits after the first separated by commas.
const QString decimal = QStringLiteral("(\\d+|\\d{1,3}(?:,\\d{3})+)");

const QRegularExpression &linePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(-?)") + decimal + QStringLiteral("$"));
    return pattern;
}

const QRegularExpression &offsetPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^@(-?)") + decimal + QStringLiteral("$"));
    return pattern;
}

const QRegularExpression &hexPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^@?0[xX]([0-9a-fA-F]+)$"));
    return pattern;
}

const QRegularExpression &percentPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(-?\\d+(?:\\.\\d+)?)%$"));
    return pattern;
}

// Digits and commas that are not in threes: "1,23" or "18,69,5417".
const QRegularExpression &misgroupedPattern()
{
    // Well-grouped numbers such as "1,234" match this too, so it may be tried only after the
    // patterns that accept them.
    static const QRegularExpression pattern(QStringLiteral("^@?-?[\\d,]*,[\\d,]*$"));
    return pattern;
}

GoToInput refuse(QString refusal)
{
    return {std::nullopt, std::move(refusal)};
}

GoToInput accept(GoToTarget target)
{
    return {target, {}};
}

// Empty when the number does not fit in 64 bits.
std::optional<qint64> toInteger(QString digits, int base)
{
    // The pattern has already checked the grouping, so 18,695,417 simply becomes 18695417 here.
    digits.remove(QLatin1Char(','));
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, base);
    return ok ? std::optional(value) : std::nullopt;
}

GoToInput parseLine(const QRegularExpressionMatch &match)
{
    const std::optional<qint64> line = toInteger(match.captured(2), 10);
    // The sign is tested before the missing value, so -99999999999999999999 is refused as
    // negative, not as too large. An empty optional does not equal 0, so an overflow passes on to
    // the next check.
    if (!match.captured(1).isEmpty() || line == 0)
        return refuse(QStringLiteral("Line numbers start at 1"));
    if (!line)
        return refuse(QStringLiteral("The number is too large"));
    return accept({GoToTarget::Kind::lineNumber, *line, 0});
}

GoToInput parseOffset(const QString &digits, bool negative, int base)
{
    if (negative)
        return refuse(QStringLiteral("Byte offsets start at 0"));
    // Hexadecimal input has the same signed limit: 0x7FFFFFFFFFFFFFFF fits, 0x8000000000000000 is
    // refused.
    const std::optional<qint64> offset = toInteger(digits, base);
    if (!offset)
        return refuse(QStringLiteral("The number is too large"));
    return accept({GoToTarget::Kind::byteOffset, *offset, 0});
}

GoToInput parsePercent(const QRegularExpressionMatch &match)
{
    const double percent = match.captured(1).toDouble();
    if (percent < 0 || percent > 100)
        return refuse(QStringLiteral("A percentage goes from 0% to 100%"));
    return accept({GoToTarget::Kind::fraction, 0, percent / 100});
}

} // namespace

GoToInput parseGoToInput(QStringView text)
{
    const QString input = text.trimmed().toString();
    if (input.isEmpty())
        return refuse(usage);
    if (const auto match = linePattern().match(input); match.hasMatch())
        return parseLine(match);
    if (const auto match = offsetPattern().match(input); match.hasMatch())
        return parseOffset(match.captured(2), !match.captured(1).isEmpty(), 10);
    if (const auto match = hexPattern().match(input); match.hasMatch())
        return parseOffset(match.captured(1), false, 16);
    if (const auto match = percentPattern().match(input); match.hasMatch())
        return parsePercent(match);
    if (misgroupedPattern().match(input).hasMatch())
        return refuse(QStringLiteral("Commas go between groups of three digits: ") + input);
    return refuse(QStringLiteral("Not a line number, byte offset or percentage: ") + input);
}

qint64 goToByteOffset(const GoToTarget &target, qint64 bomLength, qint64 length)
{
    // With a bomLength of 3 and a length of 1000, 75% gives 750, while 0% gives 0 and is raised to
    // 3 below.
    const qint64 offset = target.kind == GoToTarget::Kind::fraction
        ? qint64(std::llround(target.fraction * double(length)))
        : target.number;
    // Needs bomLength <= length. The upper bound is length itself, so 100% lands just behind the
    // last byte.
    return qBound(bomLength, offset, length);
}
