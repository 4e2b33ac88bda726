/*
 * Times counting a file's lines, extending an earlier count, finding the line of an offset and
 * searching for text. The commands open the file first and keep that out of the timing. Where an
 * operation builds on a count, countLines supplies it, and its statistics are handed on to the
 * service. A count without a result becomes an exception, while a search without a match is an
 * ordinary answer.
 */
#include "bench_command.h"
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "search_service.h"

#include <chrono>

namespace {

// Writes each checkpoint as a pair of offset and line, such as [[0,1],[5000,81]]. A length above 1
// means that something follows the opening bracket, so a comma is due; an empty list gives [].
QString checkpointsJson(const QList<LineCheckpoint> &checkpoints)
{
    QString json = QStringLiteral("[");
    for (const LineCheckpoint &checkpoint : checkpoints) {
        if (json.size() > 1)
            json += QLatin1Char(',');
        json += QStringLiteral("[%1,%2]").arg(checkpoint.byteOffset).arg(checkpoint.lineNumber);
    }
    return json + QLatin1Char(']');
}

// Turns the empty result of a cancelled count into an exception, so callers always get real
// statistics. The service is held by reference and must outlive the task, which holds as long as
// the caller awaits it at once.
QCoro::Task<FileStatistics> countLines(FileStatisticsService &service, OpenedFilePtr file)
{
    auto analysis = service.analyze(file);
    const std::optional<FileStatistics> statistics = co_await analysis;
    if (!statistics)
        throw std::runtime_error("the count was cancelled");
    co_return *statistics;
}

QCoro::Task<BenchJson> countCommand(QStringList arguments)
{
    // Asks a default service for its pause, so a run without the option uses the same value as the
    // service itself.
    std::chrono::microseconds pause = FileStatisticsService().pause();
    // Here the option is accepted only after the path, unlike in the filter commands.
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--pause-us"))
        pause = std::chrono::microseconds(parseInteger(arguments[2], "N"));
    else if (arguments.size() != 1)
        throw BenchUsageError("usage: count PATH [--pause-us N]");
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    // Changes only the pause; the chunk size stays at the service's default.
    FileStatisticsService service(FileStatisticsService().chunkSize(), pause);
    QElapsedTimer timer;
    timer.start();
    const FileStatistics statistics = co_await countLines(service, file);
    const double seconds = elapsedSeconds(timer);
    co_return BenchJson()
        .add("lineCount", statistics.lineCount)
        .add("jsonObjectCount", statistics.jsonObjectCount)
        .addRaw("checkpoints", checkpointsJson(statistics.checkpoints))
        .add("seconds", seconds);
}

QCoro::Task<BenchJson> lineAtCommand(QStringList arguments)
{
    if (arguments.size() != 2)
        throw BenchUsageError("usage: line-at PATH OFFSET");
    // The number is parsed before the file is opened, so a typing error does not first cost a full
    // count.
    const qint64 offset = parseInteger(arguments[1], "OFFSET");
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    FileStatisticsService service;
    // The lookup needs the statistics of the whole file. This count is usually the longer part and
    // stays outside the clock, so the seconds cover only lineAtOffset.
    const FileStatistics statistics = co_await countLines(service, file);
    QElapsedTimer timer;
    timer.start();
    const qint64 line = co_await service.lineAtOffset(file, statistics, offset);
    const double seconds = elapsedSeconds(timer);
    co_return BenchJson().add("line", line).add("seconds", seconds);
}

// The reload of a file that grew: the statistics of its first OLD_LENGTH bytes
// are counted beforehand (without the pause, not timed); the timed part is the
// extension to the whole file with the screen's settings.
QCoro::Task<BenchJson> extendCommand(QStringList arguments)
{
    if (arguments.size() != 2)
        throw BenchUsageError("usage: extend PATH OLD_LENGTH");
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    const qint64 oldLength = parseInteger(arguments[1], "OLD_LENGTH");
    // Both limits are allowed: the length itself stands for a file that has not grown, the end of
    // the byte-order mark for one that had no text yet. The check needs the opened file, so it
    // comes after open.
    if (oldLength < file->bomLength || oldLength > file->length)
        throw BenchUsageError("OLD_LENGTH must lie between the byte-order mark and the file's length");
    // A copy with a smaller length stands for the file before it grew; the file on disk is not
    // touched.
    OpenedFile shorter = *file;
    shorter.length = oldLength;
    FileStatisticsService unpaused(FileStatisticsService().chunkSize(), std::chrono::microseconds(0));
    const FileStatistics previous = co_await countLines(unpaused, std::make_shared<const OpenedFile>(shorter));

    FileStatisticsService service;
    QElapsedTimer timer;
    timer.start();
    auto extension = service.extend(file, previous);
    const std::optional<FileStatistics> statistics = co_await extension;
    const double seconds = elapsedSeconds(timer);
    if (!statistics)
        throw std::runtime_error("the count was cancelled");
    // bytesCounted shows how much the extension really had to read: with a length of 1000 and a
    // count resumed at 600 it is 400.
    co_return BenchJson()
        .add("lineCount", statistics->lineCount)
        .add("jsonObjectCount", statistics->jsonObjectCount)
        .add("bytesCounted", file->length - statistics->countedFrom)
        .add("seconds", seconds);
}

// Returns true for forward. Other words throw instead of falling back to a direction, so a typing
// error cannot give a misleading result.
bool parseDirection(const QString &text)
{
    if (text == QLatin1String("forward"))
        return true;
    if (text == QLatin1String("backward"))
        return false;
    throw BenchUsageError("direction must be forward or backward: " + text.toStdString());
}

QCoro::Task<BenchJson> searchCommand(QStringList arguments)
{
    // The flags are removed before the count check and may stand anywhere. --invert is not
    // accepted here, so it stays in the list as a fifth argument and leads to the usage error.
    const MatchOptions options = takeMatchOptions(arguments, false);
    if (arguments.size() != 4)
        throw BenchUsageError(
            "usage: search PATH QUERY OFFSET forward|backward [--match-case] [--whole-word] [--regex]");
    const qint64 offset = parseInteger(arguments[2], "OFFSET");
    const bool forward = parseDirection(arguments[3]);
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    SearchService service;
    QElapsedTimer timer;
    timer.start();
    const std::optional<SearchResult> result =
        co_await service.search(file, arguments[1], offset, forward, options);
    const double seconds = elapsedSeconds(timer);
    // Without a match both fields are null, but the command still succeeds and reports its time,
    // so a script can tell "not found" from a failure.
    co_return BenchJson()
        .add("offset", result ? std::optional<qint64>(result->offset) : std::nullopt)
        .add("matchLength", result ? std::optional<qint64>(result->matchLength) : std::nullopt)
        .add("seconds", seconds);
}

} // namespace

// The usage texts also appear in the commands' own errors and have to be kept in step with them.
QList<BenchCommand> searchCommands()
{
    return {
        {"count", "PATH [--pause-us N]", &countCommand},
        {"extend", "PATH OLD_LENGTH", &extendCommand},
        {"line-at", "PATH OFFSET", &lineAtCommand},
        {"search", "PATH QUERY OFFSET forward|backward [--match-case] [--whole-word] [--regex]", &searchCommand},
    };
}
