/*
 * Measures line counting, finding lines and offsets, and text search, one subcommand for each way
 * of using them. A command checks its arguments, opens the file and then runs the clock around the
 * service call of interest. Where line statistics are only a precondition, they are made
 * beforehand by a shared helper and left out of the time. That helper also turns a cancelled count
 * into an exception, so the commands can rely on having statistics. The table at the end hands the
 * commands to the tool.
 */
#include "bench_command.h"
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "search_service.h"

#include <QFile>
#include <QRandomGenerator64>

#include <chrono>

namespace {

// Writes pairs of byte offset and line number, such as [[0,1],[4096,57]]; an empty list gives [].
QString checkpointsJson(const QList<LineCheckpoint> &checkpoints)
{
    QString json = QStringLiteral("[");
    for (const LineCheckpoint &checkpoint : checkpoints) {
        // A size above 1 means that a pair already follows the opening bracket, so a comma is due.
        if (json.size() > 1)
            json += QLatin1Char(',');
        json += QStringLiteral("[%1,%2]").arg(checkpoint.byteOffset).arg(checkpoint.lineNumber);
    }
    return json + QLatin1Char(']');
}

// What this process has read so far, by every read call; Linux only.
std::optional<qint64> bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : io.readAll().split('\n')) {
        // The prefix is 7 characters long, so mid(7) leaves the number: "rchar: 5120" gives 5120.
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    }
    return std::nullopt;
}

// An empty result means a cancelled count and becomes an exception. The service is held by
// reference and has to outlive the await; the callers keep it in their own coroutine frame.
QCoro::Task<FileStatistics> countLines(FileStatisticsService &service, OpenedFilePtr file)
{
    const std::optional<FileStatistics> statistics = co_await service.analyze(file);
    if (!statistics)
        throw std::runtime_error("the count was cancelled");
    co_return *statistics;
}

// With --pacing as the screen counts: no pause, yielding to a foreground gate
// (nothing waits on it here), reading in the idle I/O class.
QCoro::Task<BenchJson> countCommand(QStringList arguments)
{
    // Taken out first, so the size checks below see the same list with or without it.
    const bool pacing = arguments.removeAll(QStringLiteral("--pacing")) > 0;
    // Without --pacing the default is asked of a service built with its defaults, so it follows a
    // change made there.
    std::chrono::microseconds pause = pacing ? std::chrono::microseconds(0) : FileStatisticsService().pause();
    // An explicit pause also wins over the zero that --pacing sets. The flag is accepted only
    // directly after the path.
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--pause-us"))
        pause = std::chrono::microseconds(parseInteger(arguments[2], "N"));
    else if (arguments.size() != 1)
        throw BenchUsageError("usage: count PATH [--pause-us N] [--pacing]");
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    FileStatisticsService service(FileStatisticsService().chunkSize(), pause,
                                  pacing ? std::make_shared<ForegroundGate>() : nullptr);
    QElapsedTimer timer;
    timer.start();
    // Here the count itself is what is measured, unlike in the commands that only need its result.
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
    // Parsed before the file is opened, so a bad number fails before a possibly long count.
    const qint64 offset = parseInteger(arguments[1], "OFFSET");
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    FileStatisticsService service;
    // The lookup needs these statistics; the clock starts after them and times the lookup alone.
    const FileStatistics statistics = co_await countLines(service, file);
    QElapsedTimer timer;
    timer.start();
    const qint64 line = co_await service.lineAtOffset(file, statistics, offset);
    const double seconds = elapsedSeconds(timer);
    co_return BenchJson().add("line", line).add("seconds", seconds);
}

// The start of a line: with --counted from the checkpoints of a count made
// first (not timed), else by the scan the screen runs before counting.
QCoro::Task<BenchJson> gotoCommand(QStringList arguments)
{
    // A third argument counts only if it is exactly --counted; with another word the size check
    // below rejects the command.
    const bool counted = arguments.size() == 3 && arguments[2] == QLatin1String("--counted");
    if (arguments.size() != 2 && !counted)
        throw BenchUsageError("usage: goto PATH LINE [--counted]");
    const qint64 line = parseInteger(arguments[1], "LINE");
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    // The zero pause keeps waiting between chunks out of both the preparatory count and the timed
    // scan.
    FileStatisticsService service(FileStatisticsService().chunkSize(), std::chrono::microseconds(0));
    std::optional<FileStatistics> statistics;
    if (counted)
        statistics = co_await countLines(service, file);
    QElapsedTimer timer;
    timer.start();
    qint64 lineStart = 0;
    // Statistics exist only with --counted, so this test chooses between the lookup and the scan
    // from the file.
    if (statistics) {
        lineStart = co_await service.lineStart(file, *statistics, line);
    } else {
        auto scan = service.scanToLine(file, line);
        const std::optional<LineScan> scanned = co_await scan;
        if (!scanned)
            throw std::runtime_error("the scan was cancelled");
        lineStart = scanned->lineStart;
    }
    // Reported in two units below: 0.0042 seconds also appear as 4.2 ms.
    const double seconds = elapsedSeconds(timer);
    co_return BenchJson()
        .add("line", line)
        .add("byteOffset", lineStart)
        .add("counted", counted)
        .add("ms", seconds * 1000)
        .add("seconds", seconds);
}

// Line starts at random lines with counted statistics, each timed as the
// screen waits for it.
QCoro::Task<BenchJson> gotoLatencyCommand(QStringList arguments)
{
    // SAMPLES and SEED go together; without them 1000 samples are drawn with seed 1.
    if (arguments.size() != 1 && arguments.size() != 3)
        throw BenchUsageError("usage: goto-latency PATH [SAMPLES SEED]");
    const qint64 samples = arguments.size() == 3 ? parseInteger(arguments[1], "SAMPLES") : 1000;
    // The same seed and line count give the same sequence of lines, so two runs can be compared.
    QRandomGenerator64 random(quint64(arguments.size() == 3 ? parseInteger(arguments[2], "SEED") : 1));
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    FileStatisticsService service(FileStatisticsService().chunkSize(), std::chrono::microseconds(0));
    const FileStatistics statistics = co_await countLines(service, file);

    QElapsedTimer total;
    total.start();
    QList<double> milliseconds;
    for (qint64 i = 0; i < samples; ++i) {
        const qint64 line = 1 + qint64(random.bounded(quint64(qMax<qint64>(statistics.lineCount, 1))));
        QElapsedTimer timer;
        timer.start();
        co_await service.lineStart(file, statistics, line);
        milliseconds.append(double(timer.nsecsElapsed()) / 1e6);
    }
    // "counted" is drawn from the single lookups, while "seconds" spans the whole loop.
    co_return BenchJson()
        .add("samples", samples)
        .add("lineCount", statistics.lineCount)
        .addRaw("counted", percentiles(milliseconds))
        .add("seconds", elapsedSeconds(total));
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
    // Both ends are allowed. A smaller value would end the prefix inside the byte-order mark, a
    // larger one would claim bytes the file does not have.
    if (oldLength < file->bomLength || oldLength > file->length)
        throw BenchUsageError("OLD_LENGTH must lie between the byte-order mark and the file's length");
    // A copy of the description with a smaller length stands for the file before it grew; the file
    // on disk and the original description stay as they are.
    OpenedFile shorter = *file;
    shorter.length = oldLength;
    FileStatisticsService unpaused(FileStatisticsService().chunkSize(), std::chrono::microseconds(0));
    const FileStatistics previous = co_await countLines(unpaused, std::make_shared<const OpenedFile>(shorter));

    // Built with the defaults, pause included, in contrast to the service that made the earlier
    // statistics.
    FileStatisticsService service;
    QElapsedTimer timer;
    timer.start();
    const std::optional<FileStatistics> statistics = co_await service.extend(file, previous);
    const double seconds = elapsedSeconds(timer);
    if (!statistics)
        throw std::runtime_error("the count was cancelled");
    // bytesCounted runs from where the extension began to the end: countedFrom 1000 in a file of
    // 1500 bytes gives 500.
    co_return BenchJson()
        .add("lineCount", statistics->lineCount)
        .add("jsonObjectCount", statistics->jsonObjectCount)
        .add("bytesCounted", file->length - statistics->countedFrom)
        .add("seconds", seconds);
}

// True means forward. Another word is an error rather than a silent default, so a typo cannot
// measure the wrong direction.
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
    // Inverting is not allowed here, so --invert stays in the list and the size check turns it
    // away.
    const MatchOptions options = takeMatchOptions(arguments, false);
    if (arguments.size() != 4)
        throw BenchUsageError(
            "usage: search PATH QUERY OFFSET forward|backward [--match-case] [--whole-word] [--regex]");
    const qint64 offset = parseInteger(arguments[2], "OFFSET");
    const bool forward = parseDirection(arguments[3]);
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    SearchService service;
    // Taken after opening and outside the clock, so neither the reads made by opening nor this
    // lookup distort the figures. The counter covers the process as a whole, not just the search.
    const std::optional<qint64> readBefore = bytesReadByProcess();
    QElapsedTimer timer;
    timer.start();
    const std::optional<SearchResult> result =
        co_await service.search(file, arguments[1], offset, forward, options);
    const double seconds = elapsedSeconds(timer);
    const std::optional<qint64> readAfter = bytesReadByProcess();
    // Without a match, offset and matchLength are passed on as empty optionals rather than as
    // made-up numbers. bytesRead needs both readings; if either failed, it is empty too.
    co_return BenchJson()
        .add("offset", result ? std::optional<qint64>(result->offset) : std::nullopt)
        .add("matchLength", result ? std::optional<qint64>(result->matchLength) : std::nullopt)
        .add("bytesRead", readBefore && readAfter ? std::optional<qint64>(*readAfter - *readBefore) : std::nullopt)
        .add("seconds", seconds);
}

} // namespace

// The argument strings repeat the usage texts thrown above without the command's name; keep the
// two in step.
QList<BenchCommand> searchCommands()
{
    return {
        {"count", "PATH [--pause-us N] [--pacing]", &countCommand},
        {"extend", "PATH OLD_LENGTH", &extendCommand},
        {"line-at", "PATH OFFSET", &lineAtCommand},
        {"goto", "PATH LINE [--counted]", &gotoCommand},
        {"goto-latency", "PATH [SAMPLES SEED]", &gotoLatencyCommand},
        {"search", "PATH QUERY OFFSET forward|backward [--match-case] [--whole-word] [--regex]", &searchCommand},
    };
}
