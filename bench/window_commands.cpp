/*
 * Measures opening a file and loading windows of its text, alone or against a competing scan, and
 * returns each result as JSON. Every command is a coroutine that checks its arguments first,
 * throwing BenchUsageError on a wrong count or word, then awaits the file services and times them
 * with a QElapsedTimer. The two latency commands draw offsets from a seeded generator, so the same
 * seed and file length give the same sequence of offsets. The table at the end binds each command
 * name to its coroutine.
 */
#include "bench_command.h"
#include "file_filter_service.h"
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "foreground_gate.h"

#include <QRandomGenerator64>

#include <QCoroTimer>

using namespace std::chrono_literals;

namespace {

// Matches the three lower-case words exactly; "Start" or an empty string throws.
WindowAnchor parseAnchor(const QString &text)
{
    if (text == QLatin1String("start"))
        return WindowAnchor::start;
    if (text == QLatin1String("center"))
        return WindowAnchor::center;
    if (text == QLatin1String("end"))
        return WindowAnchor::end;
    throw BenchUsageError("anchor must be start, center or end: " + text.toStdString());
}

QCoro::Task<BenchJson> openCommand(QStringList arguments)
{
    if (arguments.size() != 1)
        throw BenchUsageError("usage: open PATH");
    // Started before the service is built, so the reported seconds cover its construction as well
    // as the open.
    QElapsedTimer timer;
    timer.start();
    const OpenedFilePtr file = co_await FileWindowService().open(arguments[0]);
    const double seconds = elapsedSeconds(timer);
    co_return BenchJson()
        .add("length", file->length)
        .add("encoding", int(file->encoding))
        .add("bomLength", file->bomLength)
        .add("seconds", seconds);
}

QCoro::Task<BenchJson> windowCommand(QStringList arguments)
{
    if (arguments.size() != 3)
        throw BenchUsageError("usage: window PATH OFFSET start|center|end");
    const qint64 offset = parseInteger(arguments[1], "OFFSET");
    const WindowAnchor anchor = parseAnchor(arguments[2]);
    const FileWindowService service;
    const OpenedFilePtr file = co_await service.open(arguments[0]);
    // Started only after the open has finished, so the seconds cover the window load alone.
    QElapsedTimer timer;
    timer.start();
    const FileWindow window = co_await service.loadWindow(file, offset, anchor);
    const double seconds = elapsedSeconds(timer);
    co_return BenchJson()
        .add("start", window.start)
        .add("end", window.end)
        .add("isStart", window.isStart)
        .add("isEnd", window.isEnd)
        .add("replacedInvalid", window.replacedInvalid)
        .add("text", window.text)
        .add("seconds", seconds);
}

// Window loads at random offsets, each timed as the screen waits for it.
QCoro::Task<BenchJson> windowLatencyCommand(QStringList arguments)
{
    // SAMPLES and SEED come together or not at all; PATH alone means 1000 samples with seed 1.
    if (arguments.size() != 1 && arguments.size() != 3)
        throw BenchUsageError("usage: window-latency PATH [SAMPLES SEED]");
    const qint64 samples = arguments.size() == 3 ? parseInteger(arguments[1], "SAMPLES") : 1000;
    QRandomGenerator64 random(quint64(arguments.size() == 3 ? parseInteger(arguments[2], "SEED") : 1));
    const FileWindowService service;
    const OpenedFilePtr file = co_await service.open(arguments[0]);

    QElapsedTimer total;
    total.start();
    BenchJson result;
    result.add("samples", samples);
    // The generator is not reseeded between anchors, so each anchor is timed at its own stretch of
    // the sequence.
    for (const WindowAnchor anchor : {WindowAnchor::start, WindowAnchor::center, WindowAnchor::end}) {
        QList<double> milliseconds;
        for (qint64 i = 0; i < samples; ++i) {
            // The upper bound of bounded() is exclusive, so the + 1 lets the end of the file be
            // drawn: a length of 10 gives 0 to 10, and an empty file gives 0.
            const qint64 offset = qint64(random.bounded(quint64(file->length) + 1));
            QElapsedTimer timer;
            timer.start();
            co_await service.loadWindow(file, offset, anchor);
            milliseconds.append(double(timer.nsecsElapsed()) / 1e6);
        }
        // Indexed by the enumerator's value, so the order here has to follow that of WindowAnchor.
        static const char *const names[] = {"start", "center", "end"};
        result.addRaw(names[int(anchor)], percentiles(milliseconds));
    }
    co_return result.add("seconds", elapsedSeconds(total));
}

// Runs the count or the line filter for ERROR to its end, or until cancelled.
QCoro::Task<void> runInBackground(bool count, FileStatisticsService &statistics, FileFilterService &filter,
                                  OpenedFilePtr file, bool &done)
{
    if (count) {
        auto counting = statistics.analyze(std::move(file));
        co_await std::move(counting);
    } else {
        auto filtering = filter.filter(std::move(file), QStringLiteral("ERROR"), true);
        co_await std::move(filtering);
    }
    // Reached after a cancelled run that returns normally too, so the flag means ended, not
    // completed.
    done = true;
}

// Window loads at random offsets while a count or a line filter for ERROR runs
// over the same file, one every 5 ms as a user paging fast asks for them: with
// the screen's pacing (--pacing), or with the fixed pauses the services keep
// (4 ms after each MiB counted, 1 ms after each MiB filtered). Loads are taken
// while the background work runs; it is cancelled after the last one.
QCoro::Task<BenchJson> windowLatencyDuringCommand(QStringList arguments)
{
    // Taken out before the size check, so the flag may stand anywhere among the arguments.
    const bool pacing = arguments.removeAll(QStringLiteral("--pacing")) > 0;
    if (arguments.size() != 4 || (arguments[1] != QLatin1String("count") && arguments[1] != QLatin1String("filter")))
        throw BenchUsageError("usage: window-latency-during PATH count|filter SAMPLES SEED [--pacing]");
    const bool count = arguments[1] == QLatin1String("count");
    const qint64 samples = parseInteger(arguments[2], "SAMPLES");
    QRandomGenerator64 random(quint64(parseInteger(arguments[3], "SEED")));
    // One gate is shared by the window service and both background services; without --pacing it
    // is null and the fixed pauses below apply.
    const std::shared_ptr<ForegroundGate> foreground = pacing ? std::make_shared<ForegroundGate>() : nullptr;
    const FileWindowService windows({}, foreground);
    const OpenedFilePtr file = co_await windows.open(arguments[0]);
    // The chunk size is read from a default service, so that only the pause and the gate differ
    // from the defaults.
    FileStatisticsService statistics(FileStatisticsService().chunkSize(), pacing ? 0us : 4000us, foreground);
    FileFilterService filter(FileFilterSettings{.pause = pacing ? 0us : 1000us, .foreground = foreground});

    QElapsedTimer total;
    total.start();
    bool done = false;
    // A QCoro task starts running at once, without being awaited. It keeps references to
    // statistics, filter and done, which must outlive it.
    QCoro::Task<void> background = runInBackground(count, statistics, filter, file, done);
    QList<double> milliseconds;
    while (!done && milliseconds.size() < samples) {
        // The pause begins when the previous load has ended, so loads never overlap and are spaced
        // by 5 ms plus the load's own time.
        co_await QCoro::sleepFor(5ms);
        const qint64 offset = qint64(random.bounded(quint64(file->length) + 1));
        QElapsedTimer timer;
        timer.start();
        co_await windows.loadWindow(file, offset, WindowAnchor::center);
        milliseconds.append(double(timer.nsecsElapsed()) / 1e6);
    }
    // Read before cancelling, because a cancelled run can set done as well while it is awaited
    // below.
    const bool completed = done;
    statistics.cancel();
    filter.cancel();
    // Waits for the task to end before the locals it refers to are destroyed, and rethrows an
    // exception it ended with.
    co_await std::move(background);
    // Past this check percentiles() has at least one value to work on.
    if (milliseconds.isEmpty())
        throw std::runtime_error("the background work ended before the first load");
    co_return BenchJson()
        .add("loads", qint64(milliseconds.size()))
        .addRaw("window", percentiles(milliseconds))
        .add("backgroundCompleted", completed)
        .add("seconds", elapsedSeconds(total));
}

} // namespace

QList<BenchCommand> windowCommands()
{
    return {
        {"open", "PATH", &openCommand},
        {"window", "PATH OFFSET start|center|end", &windowCommand},
        {"window-latency", "PATH [SAMPLES SEED]", &windowLatencyCommand},
        {"window-latency-during", "PATH count|filter SAMPLES SEED [--pacing]", &windowLatencyDuringCommand},
    };
}
