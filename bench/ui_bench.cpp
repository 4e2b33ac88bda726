// Responsiveness of the real window while it works on large files.
//
//   moorglass-ui-bench LOG NEEDLE QUERY [JSON] [SPARSE]
//
// Drives the screen the way a user does (file dialogs answered by typing a
// path, the search field, the filter button's command, the save dialog) while
// a 1 ms timer on the user-interface thread records the longest gap between
// its ticks in each phase. Also reports the time from choosing a file in the
// dialog to the first painted frame of its window. One JSON line per phase.

#include "application_setup.h"
#include "bench_json.h"
#include "file_kind.h"
#include "surface/text_surface.h"
#include "viewer_screen.h"
#include "viewer_screen_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTimer>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace std::chrono_literals;

namespace {

qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times every event the application delivers from the event loop itself (not
// the ones sent from inside another), so that a long gap can name what filled
// it.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        const qint64 started = m_clock.nsecsElapsed();
        const QEvent::Type type = event->type();
        const QString name = describe(receiver);
        const bool result = QApplication::notify(receiver, event);
        const qint64 spent = m_clock.nsecsElapsed() - started;
        --m_depth;
        const QString entry = QStringLiteral("%1 %2 %3").arg(eventName(type), name).arg(spent / 1e6, 0, 'f', 1);
        if (spent >= 1000000)
            m_slow.append(entry);
        if (m_traceStart >= 0 && spent >= 300000)
            m_trace.append(QStringLiteral("@%1 ").arg((started - m_traceStart) / 1e6, 0, 'f', 1) + entry);
        return result;
    }

    // Every event of at least 0.3 ms from now on, with its start.
    void startTrace()
    {
        m_trace.clear();
        m_traceStart = m_clock.nsecsElapsed();
    }
    QStringList stopTrace()
    {
        m_traceStart = -1;
        return std::exchange(m_trace, {});
    }

    // The events of at least 1 ms since the last call.
    QStringList takeSlowEvents() { return std::exchange(m_slow, {}); }

private:
    static QString describe(QObject *receiver)
    {
        const QString name = receiver->objectName();
        QString text = QString::fromLatin1(receiver->metaObject()->className()) + (name.isEmpty() ? QString() : u':' + name);
        // A timer is known by its owner.
        if (receiver->parent() && name.isEmpty())
            text += u'<' + QString::fromLatin1(receiver->parent()->metaObject()->className());
        return text;
    }

    static QString eventName(QEvent::Type type)
    {
        const char *key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        return key ? QString::fromLatin1(key) : QString::number(type);
    }

    int m_depth = 0;
    qint64 m_traceStart = -1;
    QStringList m_trace;
    QElapsedTimer m_clock = [] {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }();
    QStringList m_slow;
};

// Longest gap between the ticks of a 1 ms timer, per named phase, with the
// CPU time the user-interface thread spent in that gap: on a busy machine a
// gap can be the scheduler's, and the CPU time tells our work from waiting.
class GapRecorder : public QObject
{
public:
    GapRecorder()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }

    void begin(const QString &phase)
    {
        m_phase = phase;
        m_longest = 0;
        m_ticks = 0;
        m_started = m_clock.nsecsElapsed();
        m_last = m_started;
        m_lastCpu = threadCpuNanoseconds();
        m_longestCpu = 0;
        m_longestEvents.clear();
        application()->takeSlowEvents();
    }

    void end(const QString &file)
    {
        tick();
        const double seconds = double(m_clock.nsecsElapsed() - m_started) / 1e9;
        std::printf("%s\n", BenchJson()
                                .add("phase", m_phase)
                                .add("file", file)
                                .add("longest_gap_ms", m_longest / 1e6)
                                .add("longest_gap_cpu_ms", m_longestCpu / 1e6)
                                .add("longest_gap_events", m_longestEvents.join(QStringLiteral("; ")))
                                .add("ticks", m_ticks)
                                .add("seconds", seconds)
                                .toString()
                                .toUtf8()
                                .constData());
        std::fflush(stdout);
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds();
        const QStringList events = application()->takeSlowEvents();
        if (now - m_last > m_longest) {
            m_longest = now - m_last;
            m_longestCpu = cpu - m_lastCpu;
            m_longestEvents = events;
        }
        m_last = now;
        m_lastCpu = cpu;
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    QString m_phase;
    qint64 m_started = 0;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestCpu = 0;
    qint64 m_ticks = 0;
    QStringList m_longestEvents;

    static TimedApplication *application() { return static_cast<TimedApplication *>(qApp); }
};

QCoro::Task<void> waitUntil(std::function<bool()> done)
{
    while (!done())
        co_await QCoro::sleepFor(5ms);
}

// Answers the next file dialog with a path, as typing it and pressing Enter
// does; `chosen` runs at the moment of the choice.
void answerNextFileDialog(const QString &path, std::function<void()> chosen)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, path, chosen] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            chosen();
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            if (!dialog->isVisible())
                poll->deleteLater();
            return;
        }
    });
    poll->start(10);
}

// Time from the choice in the dialog to the end of the first paint of the
// file's window (a zero timer after the paint event).
class FirstFrameProbe : public QObject
{
public:
    FirstFrameProbe(ViewerScreen &screen, QString path) : m_screen(screen), m_path(std::move(path))
    {
        m_screen.surface()->viewport()->installEventFilter(this);
    }

    void chosen()
    {
        m_clock.start();
        static_cast<TimedApplication *>(qApp)->startTrace();
    }
    bool done() const { return m_milliseconds >= 0; }
    double milliseconds() const { return m_milliseconds; }
    QStringList events() const { return m_events; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const ViewerScreenState &state = *m_screen.state();
        if (event->type() == QEvent::Paint && m_clock.isValid() && !m_painted && state.window() && state.displayFile()
            && state.displayFile()->path == m_path) {
            m_painted = true;
            QTimer::singleShot(0, this, [this] {
                m_milliseconds = double(m_clock.nsecsElapsed()) / 1e6;
                m_events = static_cast<TimedApplication *>(qApp)->stopTrace();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ViewerScreen &m_screen;
    QString m_path;
    QElapsedTimer m_clock;
    bool m_painted = false;
    double m_milliseconds = -1;
    QStringList m_events;
};

QCoro::Task<void> openFile(ViewerScreen &screen, GapRecorder &gaps, const QString &path)
{
    FirstFrameProbe probe(screen, path);
    answerNextFileDialog(path, [&] {
        probe.chosen();
        gaps.begin(QStringLiteral("open"));
    });
    co_await screen.state()->openFile();
    // Named first: g++ 12 destroys a lambda temporary created inside a co_await expression twice.
    const auto painted = [&] { return probe.done(); };
    co_await waitUntil(painted);
    gaps.end(path);
    std::printf("%s\n", BenchJson()
                            .add("phase", QStringLiteral("first-frame"))
                            .add("file", path)
                            .add("milliseconds", probe.milliseconds())
                            .add("events", probe.events().join(QStringLiteral("; ")))
                            .toString()
                            .toUtf8()
                            .constData());
}

QCoro::Task<void> countLines(ViewerScreen &screen, GapRecorder &gaps, const QString &file)
{
    // Counting starts by itself shortly after a file or a result is shown.
    ViewerScreenState &state = *screen.state();
    gaps.begin(QStringLiteral("count"));
    // Named first: g++ 12 destroys a lambda temporary created inside a co_await expression twice.
    const auto counted = [&] { return state.statistics().has_value() && !state.isAnalyzing(); };
    co_await waitUntil(counted);
    gaps.end(file);
}

QCoro::Task<void> search(ViewerScreen &screen, GapRecorder &gaps, const QString &file, const QString &needle)
{
    screen.searchField()->setText(needle);
    gaps.begin(QStringLiteral("search"));
    co_await screen.state()->search(true);
    gaps.end(file);
}

QCoro::Task<void> filter(ViewerScreen &screen, GapRecorder &gaps, const QString &file, const QString &query)
{
    screen.searchField()->setText(query);
    gaps.begin(isJson(file) ? QStringLiteral("json-filter") : QStringLiteral("filter"));
    co_await screen.state()->applyFilter();
    gaps.end(file);
}

QCoro::Task<void> exportResult(ViewerScreen &screen, GapRecorder &gaps, const QString &file,
                               const QString &destination)
{
    answerNextFileDialog(destination, [&] { gaps.begin(QStringLiteral("export")); });
    co_await screen.state()->saveFilteredAs();
    gaps.end(file);
}

QCoro::Task<void> session(ViewerScreen &screen, QStringList arguments)
{
    GapRecorder gaps;
    QTemporaryDir out;
    const QString log = arguments.value(0);
    const QString needle = arguments.value(1);
    const QString query = arguments.value(2);
    const QString json = arguments.value(3);
    const QString sparse = arguments.value(4);

    co_await openFile(screen, gaps, log);
    co_await countLines(screen, gaps, log);
    co_await search(screen, gaps, log, needle);
    co_await filter(screen, gaps, log, query);
    co_await exportResult(screen, gaps, log, out.filePath(QStringLiteral("lines.txt")));
    // Every file opens from the empty screen, so its first frame is its own.
    if (!json.isEmpty()) {
        co_await screen.state()->closeFile();
        co_await openFile(screen, gaps, json);
        co_await filter(screen, gaps, json, query);
        co_await exportResult(screen, gaps, json, out.filePath(QStringLiteral("objects.json")));
    }
    if (!sparse.isEmpty()) {
        co_await screen.state()->closeFile();
        co_await openFile(screen, gaps, sparse);
    }
    co_await screen.state()->closeFile();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    TimedApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.size() < 3) {
        std::fputs("usage: moorglass-ui-bench LOG NEEDLE QUERY [JSON] [SPARSE]\n", stderr);
        return 2;
    }
    setUpApplication(application);
    ViewerScreen screen;
    screen.show();
    QTimer::singleShot(0, &screen, [&screen, arguments] { session(screen, arguments); });
    return application.exec();
}
