/*
 * Runs the filter, export and display services, and a plain byte loop to compare with, as
 * subcommands that each answer with one JSON object. The two filter commands share one path: the
 * arguments are parsed into a struct, the service is built from its settings, the file is opened,
 * the filter is timed, and its temporary result is moved to the destination once the clock has
 * been read. The other commands parse for themselves and time a single step. Wrong arguments and
 * failed file operations leave as exceptions, and the table at the end is what the rest of the
 * tool sees.
 */
#include "bench_command.h"
#include "errors.h"
#include "file_filter_service.h"
#include "file_window_service.h"
#include "filtered_display.h"
#include "filtered_export_service.h"
#include "json_node_filter_service.h"
#include "random_access_file.h"
#include "temporary_file.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// What both filter commands take from their command line; after parsing, path, query and
// destination are filled in and the rest may keep its defaults.
struct FilterArguments
{
    QString path;
    QString query;
    QString destination;
    MatchOptions options;
    // Empty when the flag is absent, which leaves the pause to the settings; a given 0 is a real
    // value and means no pause.
    std::optional<qint64> pauseMicroseconds;
    // As the screen runs a filter: no pause, yielding to a foreground gate
    // (nothing waits on it here), reading in the idle I/O class.
    bool pacing = false;
};

// Flags without a value are taken out first, wherever they stand, so the loop only has to tell
// options with a value from positional arguments. The filter for JSON passes lineFilter as false,
// and --pause-us then counts as a positional argument and fails the size check.
FilterArguments parseFilterArguments(QStringList arguments, const char *usage, bool lineFilter)
{
    FilterArguments parsed;
    // Both filters keep what does not match as the screen does.
    parsed.options = takeMatchOptions(arguments, true);
    parsed.pacing = arguments.removeAll(QStringLiteral("--pacing")) > 0;
    QStringList positional;
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        // The isEmpty() test guards the takeFirst() below: a trailing --output without a value
        // falls through to the positional list and leaves the destination empty, which is
        // rejected.
        if (argument == QLatin1String("--output") && !arguments.isEmpty()) {
            parsed.destination = arguments.takeFirst();
        } else if (lineFilter && argument == QLatin1String("--pause-us") && !arguments.isEmpty()) {
            parsed.pauseMicroseconds = parseInteger(arguments.takeFirst(), "--pause-us");
        } else {
            positional.append(argument);
        }
    }
    // Misspelled options are caught here too: "a.log foo --outptu x" leaves four positional
    // arguments instead of two.
    if (positional.size() != 2 || parsed.destination.isEmpty())
        throw BenchUsageError(usage);
    parsed.path = positional[0];
    parsed.query = positional[1];
    return parsed;
}

// Renames the result onto the destination; across file systems it is copied
// beside the destination and renamed over it, and the result's owner deletes
// the original. On failure the destination is as it was.
void moveResult(const TemporaryFile &result, const QString &destination)
{
    // std::rename takes bytes, so both paths go through Qt's file name encoding first.
    const QByteArray from = QFile::encodeName(result.path());
    const QByteArray to = QFile::encodeName(destination);
    if (std::rename(from.constData(), to.constData()) == 0)
        return;
    // errno still belongs to the rename here; a call placed in between could overwrite it. Only
    // EXDEV, two different file systems, leads on to the copy.
    if (errno != EXDEV)
        throw FileSystemError(QString::fromLocal8Bit(std::strerror(errno)), destination);
    const RandomAccessFile source = RandomAccessFile::openForReading(result.path());
    FileReplacement target(destination);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    // Each piece is written at the offset it was read from, and the offset grows by what was
    // really read, so a short read loses nothing. A result of 2.5 MiB takes pieces of 1, 1 and 0.5
    // MiB if reads are full, then a read of 0 ends the loop.
    for (qint64 at = 0;;) {
        const qint64 got = source.read(at, piece.data(), piece.size());
        if (got == 0)
            break;
        target.file().write(at, piece.constData(), got);
        at += got;
    }
    // Reached only after the whole copy; an exception in the loop skips it.
    target.commit();
}

// Service must be constructible from Settings and have a filter() that yields an optional
// FileFilterResult. The arguments come by value so that the coroutine frame owns them while it is
// suspended.
template<typename Service, typename Settings>
QCoro::Task<BenchJson> runFilter(FilterArguments arguments, Settings settings)
{
    const OpenedFilePtr file = co_await FileWindowService().open(arguments.path);
    Service service(settings);
    QElapsedTimer timer;
    timer.start();
    auto run = service.filter(file, arguments.query, arguments.options);
    const std::optional<FileFilterResult> result = co_await std::move(run);
    // Read before the result is moved, so a copy across file systems does not count as filter
    // time.
    const double seconds = elapsedSeconds(timer);
    if (!result)
        throw BenchUsageError("the filter completed without a result");
    moveResult(*result->output, arguments.destination);
    co_return BenchJson().add("matchCount", result->matchCount).add("seconds", seconds);
}

QCoro::Task<BenchJson> filterCommand(QStringList arguments)
{
    const FilterArguments parsed = parseFilterArguments(
        std::move(arguments), "usage: filter PATH QUERY --output DEST [--match-case] [--whole-word] [--regex] [--invert] [--pause-us N] [--pacing]", true);
    FileFilterSettings settings;
    // The order matters: --pacing sets the pause to zero, and an explicit --pause-us after it
    // wins. "--pacing --pause-us 200" therefore runs with the gate and a pause of 200
    // microseconds.
    if (parsed.pacing) {
        settings.pause = {};
        settings.foreground = std::make_shared<ForegroundGate>();
    }
    if (parsed.pauseMicroseconds)
        settings.pause = std::chrono::microseconds(*parsed.pauseMicroseconds);
    co_return co_await runFilter<FileFilterService>(parsed, settings);
}

QCoro::Task<BenchJson> jsonFilterCommand(QStringList arguments)
{
    const FilterArguments parsed = parseFilterArguments(
        std::move(arguments),
        "usage: json-filter PATH QUERY --output DEST [--match-case] [--whole-word] [--regex] [--invert] [--pacing]",
        false);
    JsonFilterSettings settings;
    if (parsed.pacing)
        settings.foreground = std::make_shared<ForegroundGate>();
    co_return co_await runFilter<JsonNodeFilterService>(parsed, settings);
}

QCoro::Task<BenchJson> exportCommand(QStringList arguments)
{
    const bool strip = arguments.removeAll(QStringLiteral("--strip-labels")) > 0;
    if (arguments.size() != 2)
        throw BenchUsageError("usage: export RESULT DEST [--strip-labels]");
    // Opening stays outside the measured time, as in the filter commands. The service gets the
    // destination path itself, so no separate move follows.
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    QElapsedTimer timer;
    timer.start();
    FilteredExportService service;
    auto run = service.exportFile(file, {}, arguments[1], strip);
    co_await std::move(run);
    co_return BenchJson().add("seconds", elapsedSeconds(timer));
}

QCoro::Task<BenchJson> displayCommand(QStringList arguments)
{
    if (arguments.size() != 1)
        throw BenchUsageError("usage: display PATH");
    QFile input(arguments[0]);
    if (!input.open(QIODevice::ReadOnly))
        throw FileSystemError(input.errorString(), arguments[0]);
    // Reading and decoding happen before the clock starts; only the preparation of the display is
    // timed.
    const QString text = QString::fromUtf8(input.readAll());
    QElapsedTimer timer;
    timer.start();
    const FilteredDisplayContent content = prepareFilteredDisplay(text);
    const double seconds = elapsedSeconds(timer);
    // One entry per element of sourceLines, with null where there is no line number, as in [3,
    // null, 7].
    QStringList lines;
    for (const std::optional<qint64> &line : content.sourceLines)
        lines.append(line ? QString::number(*line) : QStringLiteral("null"));
    co_return BenchJson()
        .add("text", content.text)
        .addRaw("sourceLines", QLatin1Char('[') + lines.join(QStringLiteral(", ")) + QLatin1Char(']'))
        .add("seconds", seconds);
}

// The baseline the JSON filter is measured against: a plain byte loop over the
// same chunks that only counts opening braces.
QCoro::Task<BenchJson> braceCountCommand(QStringList arguments)
{
    if (arguments.size() != 1)
        throw BenchUsageError("usage: brace-count PATH");
    const RandomAccessFile file = RandomAccessFile::openForReading(arguments[0]);
    // Takes its size from the default JSON filter settings, so a change there carries over to the
    // baseline.
    QByteArray chunk(JsonFilterSettings().chunkSize, Qt::Uninitialized);
    QElapsedTimer timer;
    timer.start();
    qint64 braces = 0;
    for (qint64 at = 0;;) {
        const qint64 got = file.read(at, chunk.data(), chunk.size());
        if (got == 0)
            break;
        // Through a const pointer: a non-const QByteArray::operator[] checks for
        // sharing on every byte and would slow the baseline down twofold.
        const char *bytes = chunk.constData();
        // The comparison adds 0 or 1 without a branch. Braces inside strings count as well:
        // {"a":"{"} gives 2.
        for (qint64 i = 0; i < got; ++i)
            braces += bytes[i] == '{';
        at += got;
    }
    co_return BenchJson().add("braces", braces).add("seconds", elapsedSeconds(timer));
}

} // namespace

// These usage strings leave out the command's name, while the ones thrown above include it; an
// option added to a command has to be entered in both.
QList<BenchCommand> filterCommands()
{
    return {
        {"filter", "PATH QUERY --output DEST [--match-case] [--whole-word] [--regex] [--invert] [--pause-us N] [--pacing]",
         &filterCommand},
        {"json-filter", "PATH QUERY --output DEST [--match-case] [--whole-word] [--regex] [--invert] [--pacing]",
         &jsonFilterCommand},
        {"export", "RESULT DEST [--strip-labels]", &exportCommand},
        {"display", "PATH", &displayCommand},
        {"brace-count", "PATH", &braceCountCommand},
    };
}
