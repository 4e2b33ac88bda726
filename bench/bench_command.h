#pragma once

#include "match_options.h"

#include "bench_json.h"

#include <QElapsedTimer>
#include <QStringList>

#include <QCoroTask>

#include <stdexcept>

// One subcommand of moorglass-bench: it runs one service operation with the
// screen's settings and describes it as one JSON object with its "seconds".
struct BenchCommand
{
    const char *name;
    const char *usage;
    QCoro::Task<BenchJson> (*run)(QStringList arguments);
};

// Wrong arguments; the tool reports it like any other failure.
class BenchUsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline double elapsedSeconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

qint64 parseInteger(const QString &text, const char *what);

// Each file of commands lists its own; moorglass_bench.cpp joins the lists.
QList<BenchCommand> windowCommands();
QList<BenchCommand> filterCommands();
QList<BenchCommand> searchCommands();

// Takes the matching flags out of a command's arguments: --match-case,
// --whole-word, --regex and, where a filter allows it, --invert.
inline MatchOptions takeMatchOptions(QStringList &arguments, bool allowInvert)
{
    MatchOptions options;
    options.matchCase = arguments.removeAll(QStringLiteral("--match-case")) > 0;
    options.wholeWord = arguments.removeAll(QStringLiteral("--whole-word")) > 0;
    options.regularExpression = arguments.removeAll(QStringLiteral("--regex")) > 0;
    if (allowInvert)
        options.invert = arguments.removeAll(QStringLiteral("--invert")) > 0;
    return options;
}
