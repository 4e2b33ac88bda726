#pragma once

#include "following.h"
#include "models.h"

#include <QList>
#include <QString>

#include <optional>

// Where the caret stands, both from 1; the column counts characters.
struct CaretPosition
{
    qint64 line = 1;
    qint64 column = 1;

    bool operator==(const CaretPosition &) const = default;
};

// One metric of the status bar: a symbol and its text.
struct StatusMetric
{
    enum class Symbol { storage, filter, encoding, binary, count, source, caret, position, change, following };

    Symbol symbol;
    QString text;
    bool emphasized = false;

    bool operator==(const StatusMetric &) const = default;
};

// What the status bar shows.
struct StatusBarContent
{
    bool busy = false; // the amber dot
    bool failed = false; // the error dot and text
    QString text;
    bool showProgress = false;
    std::optional<double> progress;
    QList<StatusMetric> metrics;
};

// The part of the screen's state the status bar is made of.
struct StatusSnapshot
{
    QString status;
    // The status is a failure's message.
    bool failed = false;
    bool busy = false; // a command runs in the foreground
    bool counting = false;
    std::optional<double> progress;
    OpenedFilePtr sourceFile;
    OpenedFilePtr displayFile;
    std::optional<FileWindow> window;
    // Where the view stands in the displayed file, from 0 to 1.
    double position = 0;
    // Lines, or JSON objects for a JSON file; none until counted.
    std::optional<qint64> count;
    bool filtered = false;
    // Known once the lines are counted.
    std::optional<CaretPosition> caret;
    Following following = Following::off;
    // A change on disk the screen has not taken; it stays until reloaded.
    std::optional<QString> notice;
};

StatusBarContent statusBarContent(const StatusSnapshot &state);

// Decimal digits with a comma between groups of three: "1,234,567".
QString formatInteger(qint64 value);
// "512 B", "1.50 KB" … "2048.00 PB": base 1024, two decimals above bytes.
QString formatBytes(qint64 bytes);
