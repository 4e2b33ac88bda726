#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Where the user asked to go: a line, a byte offset or a fraction of the file.
// The values are as typed; the file they apply to bounds them later (a line
// past the end means the last line, an offset past the end the end).
struct GoToTarget
{
    enum class Kind { lineNumber, byteOffset, fraction };

    Kind kind = Kind::lineNumber;
    // The 1-based line number, or the byte offset; unused for a fraction.
    qint64 number = 0;
    // From 0 to 1, of the file's length; only for a fraction.
    double fraction = 0;

    bool operator==(const GoToTarget &) const = default;
};

// The target, or the text that says why the input was refused.
struct GoToInput
{
    std::optional<GoToTarget> target;
    QString refusal;
};

// Accepts, with spaces around it:
//   18695417 or 18,695,417       a line number, from 1
//   @2147483634 or @2,147,483,634 a byte offset, from 0
//   0x7FFFFFF2 or @0x7FFFFFF2    a byte offset in hexadecimal
//   75% or 12.5%                 a percentage of the file, from 0% to 100%
// Commas are taken only between groups of three digits, as the program writes
// its own numbers ("18,695,417 lines"); any other spacing or grouping is refused.
GoToInput parseGoToInput(QStringView text);

// The byte offset a byte offset or a fraction target points at, inside the
// file's data.
qint64 goToByteOffset(const GoToTarget &target, qint64 bomLength, qint64 length);
