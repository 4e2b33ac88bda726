/*
 * Opens files and loads text windows from them, reporting results and timings as JSON. The table
 * at the end ties each command name and usage text to a coroutine, which checks its arguments,
 * awaits the file service and returns a BenchJson. Wrong argument counts and unknown anchors throw
 * BenchUsageError before the file is opened.
 */
#include "bench_command.h"
#include "file_window_service.h"

#include <QRandomGenerator64>

namespace {

// The match is exact and case-sensitive, so "Start" is refused.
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

// The arguments are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<BenchJson> openCommand(QStringList arguments)
{
    if (arguments.size() != 1)
        throw BenchUsageError("usage: open PATH");
    QElapsedTimer timer;
    timer.start();
    // The temporary service lives until the whole await expression ends, so it outlasts the
    // suspension.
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
    // Started after the open, so the seconds cover the window load alone.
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
    // SAMPLES and SEED come together or not at all; two arguments are refused.
    if (arguments.size() != 1 && arguments.size() != 3)
        throw BenchUsageError("usage: window-latency PATH [SAMPLES SEED]");
    const qint64 samples = arguments.size() == 3 ? parseInteger(arguments[1], "SAMPLES") : 1000;
    // Without a given seed it is 1, so repeated runs on a file of the same length draw the same
    // offsets.
    QRandomGenerator64 random(quint64(arguments.size() == 3 ? parseInteger(arguments[2], "SEED") : 1));
    const FileWindowService service;
    const OpenedFilePtr file = co_await service.open(arguments[0]);

    QElapsedTimer total;
    total.start();
    BenchJson result;
    result.add("samples", samples);
    for (const WindowAnchor anchor : {WindowAnchor::start, WindowAnchor::center, WindowAnchor::end}) {
        QList<double> milliseconds;
        for (qint64 i = 0; i < samples; ++i) {
            // The upper bound is exclusive, so adding one lets the offset equal the file length.
            // An empty file gives bounded(1), which is always 0.
            const qint64 offset = qint64(random.bounded(quint64(file->length) + 1));
            QElapsedTimer timer;
            timer.start();
            co_await service.loadWindow(file, offset, anchor);
            milliseconds.append(double(timer.nsecsElapsed()) / 1e6);
        }
        // Indexed by the enum's value, so the names must keep the order of WindowAnchor.
        static const char *const names[] = {"start", "center", "end"};
        result.addRaw(names[int(anchor)], percentiles(milliseconds));
    }
    co_return result.add("seconds", elapsedSeconds(total));
}

} // namespace

QList<BenchCommand> windowCommands()
{
    return {
        {"open", "PATH", &openCommand},
        {"window", "PATH OFFSET start|center|end", &windowCommand},
        {"window-latency", "PATH [SAMPLES SEED]", &windowLatencyCommand},
    };
}
