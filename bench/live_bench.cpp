// The real window with a file that is written while it is shown.
//
//   moorglass-live-bench latency FILE [APPENDS] [INTERVAL_MS]
//   moorglass-live-bench cpu FILE BYTES_PER_SECOND SECONDS
//   moorglass-live-bench reload FILE GROWTH_BYTES
//
// latency: follows FILE while a writer thread appends one numbered line every
// INTERVAL_MS (10) for APPENDS (1000) times; reports p50/p99/max of the time
// from each write to the end of the first paint that shows its line.
// cpu: follows FILE while a writer appends BYTES_PER_SECOND in 10 ms pieces
// (0: an idle file); reports the CPU time of the process, the writer's own
// thread excluded, as a share of one core.
// reload: FILE counted, then GROWTH_BYTES appended; reports the time from
// Reload to the first painted window and the bytes the count read again.
// FILE is written to: give a copy. One JSON line each.

#include "application_setup.h"
#include "bench_json.h"
#include "surface/text_surface.h"
#include "viewer_screen.h"
#include "viewer_screen_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Monotonic, so a change of the wall clock cannot distort a difference. The writer thread and the
// paint callback both use it, which makes their times comparable.
qint64 nowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// User plus system time of all threads of the process, the benchmark's own writer included.
// Seconds and microseconds are scaled separately: 2 s and 500 us give 2,000,500,000.
qint64 processCpuNanoseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000
           + (qint64(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

// Measures the thread that calls it, so the writer has to call it from its own body.
qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Flushed at once, so the line is out even when stdout is a pipe and buffered.
void print(const BenchJson &json)
{
    std::printf("%s\n", json.toString().toUtf8().constData());
    std::fflush(stdout);
}

// Opens and closes the file on each call; closing flushes QFile's buffer, so the bytes are in the
// file when this returns. A failure ends the process, since the waiting side would otherwise look
// for data that never comes.
void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size())
        qFatal("cannot append to %s", qPrintable(path));
}

// Polls every millisecond, and each sleep hands control back to the event loop, so painting and
// the screen's own work go on meanwhile. Conditions run on the thread of that loop and may read
// the screen's state directly.
QCoro::Task<void> waitUntil(const std::function<bool()> &condition)
{
    while (!condition())
        co_await QCoro::sleepFor(1ms);
}

// Types the path into the window's open dialog once it shows.
void answerNextFileDialog(const QString &path)
{
    // Has no parent and deletes itself once the dialog has closed.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                // This object name belongs to the line edit in Qt's own dialog widget, so the
                // window has to show that one and not a native dialog.
                dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
                // Called by name because accept() is protected in QFileDialog. The direct
                // connection runs it before the next line, which needs the outcome.
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
                // A dialog that is still open did not take the path; the timer then stays alive
                // and tries again 10 ms later.
                if (!dialog->isVisible())
                    poll->deleteLater();
                return;
            }
        }
    });
    poll->start(10);
}

QCoro::Task<void> open(ViewerScreen &screen, const QString &path)
{
    // Has to be armed before openFile(), which goes on only when the dialog has been answered.
    answerNextFileDialog(path);
    co_await screen.state()->openFile();
    ViewerScreenState &state = *screen.state();
    // Named first: g++ 12 destroys a lambda temporary created inside a co_await expression twice.
    const auto counted = [&] { return state.statistics().has_value() && !state.isAnalyzing(); };
    co_await waitUntil(counted);
}

// Toggles rather than sets, so following must be off on entry; the callers call it once, right
// after opening. Returns when the window reaches the end of the file and the screen is idle.
QCoro::Task<void> follow(ViewerScreen &screen)
{
    co_await screen.state()->toggleFollowing();
    ViewerScreenState &state = *screen.state();
    const auto atEnd = [&] { return state.window() && state.window()->isEnd && !state.isBusy(); };
    co_await waitUntil(atEnd);
}

// Calls back after each paint of the text, once the paint is done.
class PaintProbe : public QObject
{
public:
    PaintProbe(ViewerScreen &screen, std::function<void()> painted) : m_painted(std::move(painted))
    {
        // Paint events of the surface arrive at its viewport, not at the surface itself.
        screen.surface()->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the event before the widget paints. The zero timer puts the callback off
        // until control is back in the event loop, and the context object cancels it if the probe
        // is gone by then.
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, m_painted);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_painted;
};

// Takes the value at index fraction * size of the sorted copy. With 1000 values p50 is index 500
// and p99 index 990; a fraction of 1.0 would give 1000 and is capped at 999, the maximum. No
// values give -1.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// The writer stamps each line's time by its number, and the probe looks the stamp up when a paint
// shows that number.
QCoro::Task<void> latency(ViewerScreen &screen, QString path, int appends, int intervalMs)
{
    co_await open(screen, path);
    co_await follow(screen);
    // Indexed by line number from 1, so slot 0 stays unused. Atomic because the writer stores
    // while the GUI thread loads, and sized once because atomics cannot be moved.
    std::vector<std::atomic<qint64>> written(size_t(appends) + 1);
    std::vector<double> latencies(size_t(appends) + 1, -1);
    int shown = 0;
    // The number of the last line the surface shows: "appended N".
    PaintProbe probe(screen, [&] {
        const QString &text = screen.surface()->text();
        const qsizetype mark = text.lastIndexOf(QStringLiteral("appended "));
        if (mark < 0)
            return;
        // 9 is the length of "appended "; the rest up to the line break is the number, so
        // "appended 57" gives 57.
        const int last = text.mid(mark + 9).section(QLatin1Char('\n'), 0, 0).toInt();
        const qint64 now = nowNanoseconds();
        for (; shown < last && shown < appends; ++shown) {
            const qint64 at = written[size_t(shown) + 1].load();
            latencies[size_t(shown) + 1] = at > 0 ? double(now - at) / 1e6 : -1;
        }
    });
    // Declared after everything it captures by reference, so it is destroyed, and thereby joined,
    // before those locals go away.
    std::jthread writer([&] {
        for (int i = 1; i <= appends; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            // Stamped before the append: the latency then includes the write, and a line can never
            // be seen before its stamp exists.
            written[size_t(i)].store(nowNanoseconds());
            append(path, "appended " + QByteArray::number(i) + '\n');
        }
    });
    const auto allShown = [&] { return shown >= appends; };
    co_await waitUntil(allShown);
    std::vector<double> values;
    for (size_t i = 1; i < latencies.size(); ++i)
        if (latencies[i] >= 0)
            values.push_back(latencies[i]);
    print(BenchJson()
              .add("bench", "append-to-paint")
              .add("appends", appends)
              .add("interval_ms", intervalMs)
              .add("p50_ms", percentile(values, 0.50))
              .add("p99_ms", percentile(values, 0.99))
              .add("max_ms", percentile(values, 1.0))
              .add("window_bytes", qint64(screen.surface()->text().size())));
}

// Compares the CPU time of the whole process with elapsed time over the same span, then takes out
// what the writer thread used.
QCoro::Task<void> cpu(ViewerScreen &screen, QString path, qint64 bytesPerSecond, int seconds)
{
    co_await open(screen, path);
    co_await follow(screen);
    co_await QCoro::sleepFor(1s); // the first window and its count settle
    std::atomic<bool> stop = false;
    std::atomic<qint64> writerCpu = 0;
    std::atomic<qint64> writtenBytes = 0;
    const qint64 cpuBefore = processCpuNanoseconds();
    const qint64 before = nowNanoseconds();
    std::jthread writer([&] {
        // The share for one of a hundred wake-ups a second, matching the 10 ms sleep below.
        const qint64 piece = bytesPerSecond / 100;
        QByteArray line = QByteArray(99, 'x') + '\n';
        QByteArray bytes;
        while (bytes.size() < piece)
            bytes += line;
        // Cuts to whole lines of 100 bytes. 123,456 bytes a second make a piece of 1234; the
        // buffer grows to 1300 and is cut to 1200.
        bytes.truncate(piece - piece % 100);
        const qint64 threadBefore = threadCpuNanoseconds();
        while (!stop.load()) {
            std::this_thread::sleep_for(10ms);
            if (!bytes.isEmpty()) {
                append(path, bytes);
                writtenBytes += bytes.size();
            }
        }
        writerCpu.store(threadCpuNanoseconds() - threadBefore);
    });
    co_await QCoro::sleepFor(std::chrono::seconds(seconds));
    stop.store(true);
    // The writer stores its CPU time as its last act, so the join has to come before writerCpu is
    // read.
    writer.join();
    const qint64 elapsed = nowNanoseconds() - before;
    // With 1.5 s for the process and 0.5 s for the writer over 10 s, 1 s is left and core_percent
    // is 10. Several busy threads can take it above 100.
    const qint64 used = processCpuNanoseconds() - cpuBefore - writerCpu.load();
    const ViewerScreenState &state = *screen.state();
    print(BenchJson()
              .add("bench", "following-cpu")
              .add("bytes_per_second", bytesPerSecond)
              .add("seconds", double(elapsed) / 1e9)
              .add("written_bytes", writtenBytes.load())
              .add("core_percent", 100.0 * double(used) / double(elapsed))
              .add("writer_core_percent", 100.0 * double(writerCpu.load()) / double(elapsed))
              .add("shown_length", state.sourceFile() ? state.sourceFile()->length : -1)
              .add("line_count", state.statistics() ? state.statistics()->lineCount : -1));
}

// Does not turn following on, so the growth shows up as a pending change and waits for the
// explicit reload.
QCoro::Task<void> reload(ViewerScreen &screen, QString path, qint64 growth)
{
    co_await open(screen, path);
    ViewerScreenState &state = *screen.state();
    const qint64 before = state.sourceFile()->length;
    QByteArray bytes;
    while (bytes.size() < growth)
        bytes += "2026-03-01 12:00:00 INFO appended while shown\n";
    // Cut to the exact growth, even within a line: 100 bytes are two lines of 46 and the first 8
    // bytes of a third.
    bytes.truncate(growth);
    append(path, bytes);
    // The time the screen takes to notice the change passes before the clock starts and is not
    // part of the result.
    const auto noticed = [&] { return state.pendingChange().has_value(); };
    co_await waitUntil(noticed);

    QElapsedTimer clock;
    double firstFrameMs = -1;
    PaintProbe probe(screen, [&] {
        // The length test passes over paints that still show the file as it was, and the sign test
        // keeps the first match only.
        if (firstFrameMs < 0 && state.sourceFile() && state.sourceFile()->length > before && state.window())
            firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
    });
    clock.start();
    co_await state.reload();
    const auto painted = [&] { return firstFrameMs >= 0; };
    co_await waitUntil(painted);
    // Statistics of the shorter file may still be there, so the length is tested here as well.
    const auto counted = [&] {
        return state.statistics() && !state.isAnalyzing() && state.sourceFile()->length > before;
    };
    co_await waitUntil(counted);
    const double countedMs = double(clock.nsecsElapsed()) / 1e6;
    print(BenchJson()
              .add("bench", "reload-grown")
              .add("length_before", before)
              .add("growth_bytes", growth)
              .add("first_frame_ms", firstFrameMs)
              .add("counted_ms", countedMs)
              .add("bytes_counted", state.sourceFile()->length - state.statistics()->countedFrom)
              .add("line_count", state.statistics()->lineCount));
}

// Picks the run by mode; main() has checked the mode already, so the last branch can only be
// reload. Missing numbers fall back to the defaults for latency. The file is closed before exit()
// ends the event loop.
QCoro::Task<void> session(ViewerScreen &screen, QStringList arguments)
{
    const QString mode = arguments.value(0);
    const QString path = arguments.value(1);
    if (mode == QLatin1String("latency"))
        co_await latency(screen, path, arguments.value(2, QStringLiteral("1000")).toInt(),
                         arguments.value(3, QStringLiteral("10")).toInt());
    else if (mode == QLatin1String("cpu"))
        co_await cpu(screen, path, arguments.value(2).toLongLong(), arguments.value(3).toInt());
    else
        co_await reload(screen, path, arguments.value(2).toLongLong());
    co_await screen.state()->closeFile();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    const QStringList modes{QStringLiteral("latency"), QStringLiteral("cpu"), QStringLiteral("reload")};
    if (arguments.size() < 2 || !modes.contains(arguments.first())) {
        std::fputs("usage: moorglass-live-bench latency FILE [APPENDS] [INTERVAL_MS]\n"
                   "       moorglass-live-bench cpu FILE BYTES_PER_SECOND SECONDS\n"
                   "       moorglass-live-bench reload FILE GROWTH_BYTES\n",
                   stderr);
        return 2;
    }
    setUpApplication(application);
    ViewerScreen screen;
    screen.resize(1200, 800);
    screen.show();
    // Started from within the event loop, because the session's sleeps need it running and exit()
    // has no effect before exec().
    QTimer::singleShot(0, &screen, [&screen, arguments] { session(screen, arguments); });
    return application.exec();
}
