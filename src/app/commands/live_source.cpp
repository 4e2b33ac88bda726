#include "live_source.h"

#include "command_context.h"
#include "errors.h"
#include "file_statistics_service.h"
#include "file_window_service.h"
#include "filter_session.h"
#include "open_command.h"
#include "screen_host.h"
#include "statistics_schedule.h"
#include "viewer_scroll.h"

#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <QCoroTimer>

namespace {

// What the screen shows differs from the file by the worse of two changes in a
// row: a file that grew and then shrank is a rewrite. After a deletion, the
// next change is a new file.
FileChangeKind summed(std::optional<FileChangeKind> before, FileChangeKind next)
{
    if (!before || *before == FileChangeKind::deleted || next == FileChangeKind::deleted)
        return next;
    return std::max(*before, next);
}

QString rotationText(std::optional<FileChangeKind> change)
{
    if (change == FileChangeKind::shrunk)
        return QStringLiteral("The file was truncated; following it from its new end");
    if (change == FileChangeKind::rewritten)
        return QStringLiteral("The file was rewritten; following it from its end");
    return QStringLiteral("The file was replaced; following the new file");
}

// A foreground command (a page load the user asked for) owns the window; the
// end comes a moment later.
constexpr std::chrono::milliseconds busyRetry(50);
// The shortest time from one step of following to the next.
constexpr std::chrono::milliseconds stepPace(50);

} // namespace

bool grewFrom(const OpenedFile &before, const OpenedFile &file)
{
    return file.stamp.isSameFile(before.stamp) && file.length >= before.length && file.encoding == before.encoding
           && file.bomLength == before.bomLength;
}

LiveSource::LiveSource(CommandContext &context, OpenCommand &open, FilterSession &filter,
                       StatisticsSchedule &statistics, ViewerScroll &scroll)
    : m_context(context), m_open(open), m_filter(filter), m_statistics(statistics), m_scroll(scroll)
{
}

LiveSource::~LiveSource() = default;

void LiveSource::watch(OpenedFilePtr source)
{
    m_pending.reset();
    m_monitor = std::make_unique<FileChangeMonitor>(std::move(source));
    QObject::connect(m_monitor.get(), &FileChangeMonitor::changed, m_monitor.get(),
                     [this](const FileChange &change) { takeChange(change); });
}

void LiveSource::stop()
{
    m_monitor.reset();
    m_pending.reset();
    m_following = Following::off;
}

QString LiveSource::noticeText(FileChangeKind kind)
{
    switch (kind) {
    case FileChangeKind::grown:
        return QStringLiteral("The file grew on disk \u2014 press F5 to reload");
    case FileChangeKind::shrunk:
        return QStringLiteral("The file was truncated \u2014 press F5 to reload");
    case FileChangeKind::rewritten:
        return QStringLiteral("The file was rewritten \u2014 press F5 to reload");
    case FileChangeKind::replaced:
        return QStringLiteral("The file was replaced \u2014 press F5 to reload");
    case FileChangeKind::deleted:
        break;
    }
    return QStringLiteral("The file was deleted \u2014 press F5 to reload");
}

void LiveSource::takeChange(const FileChange &change)
{
    if (m_context.isDisposed())
        return;
    m_pending = summed(m_pending, change.kind);
    switch (m_following) {
    case Following::on:
        if (change.kind == FileChangeKind::deleted)
            waitForNewFile();
        else
            catchUp();
        return;
    case Following::paused:
        // Taken when following resumes.
        return;
    case Following::off:
        break;
    }
    // The notice stands in the status bar beside the metrics, so a command's
    // message (a failure the change caused among them) keeps its place.
    m_context.refresh();
}

void LiveSource::waitForNewFile()
{
    m_context.say(QStringLiteral("The file was deleted; waiting for a new file at its path"));
}

// --- Reload ---------------------------------------------------------------------------------------

QCoro::Task<void> LiveSource::reload()
{
    return m_context.run(reloadSteps(), QStringLiteral("Could not reload file: "),
                         QStringLiteral("ViewerScreenState::reload"));
}

QCoro::Task<void> LiveSource::reloadSteps()
{
    const ShownContent &content = m_context.content();
    const OpenedFilePtr before = content.sourceFile();
    if (!before || m_context.isBusy())
        co_return;
    if (const std::optional<QString> original = m_open.snapshotOf()) {
        // The copy never changes; a new one is taken.
        co_await m_open.showSource(*original, m_open.encodingChoice(), std::nullopt, std::nullopt);
        co_return;
    }
    // A filter result was cut from the old bytes: over changed content it is
    // stale, so the source comes back instead, from its end.
    const bool filtered = m_filter.isApplied();
    std::optional<qint64> offset;
    std::optional<double> scroll;
    if (!filtered && content.window()) {
        offset = content.window()->start;
        if (const std::optional<ScrollMetrics> metrics = m_context.host().verticalScroll())
            scroll = metrics->pixels;
    }
    RunningCommand command = m_context.begin(
        Activity::loading, QStringLiteral("Reloading %1\u2026").arg(QFileInfo(before->path).fileName()), Stale::onSource);

    CommandServices &services = m_context.services();
    const OpenedFilePtr file = co_await services.windows.open(before->path, m_open.encodingChoice());
    if (!command.isCurrent())
        co_return;
    const bool atOffset = offset && *offset < file->length;
    // Two awaits in one conditional expression destroy the result twice on g++ 12.
    FileWindow window;
    if (atOffset)
        window = co_await services.windows.loadWindow(file, *offset, WindowAnchor::start);
    else
        window = co_await services.windows.loadWindow(file, file->length, WindowAnchor::end);
    if (!command.isCurrent())
        co_return;

    // Only the counts of the same bytes continue; the monitor has told
    // whether the old bytes are still in place (up to now), the stat just now
    // whether the file is still the same one.
    const bool grew = !filtered && (!m_pending || *m_pending == FileChangeKind::grown) && grewFrom(*before, *file);
    const std::optional<FileStatistics> counted = grew ? content.statistics() : std::nullopt;
    services.statistics.cancel();
    services.cancelFilters();
    m_context.endCounting();
    m_filter.drop();
    watch(file);
    command.show({.change = NewContent::Change::document,
                  .document = ShownDocument::source(file),
                  .source = file,
                  .window = window,
                  .status = filtered ? QStringLiteral("File reloaded; the filter was cleared")
                                     : QStringLiteral("File reloaded"),
                  .scroll = grew ? scroll : std::nullopt,
                  .toEnd = !atOffset});
    m_context.host().focusText();
    if (counted)
        m_statistics.start(file, *counted);
}

// --- Following ------------------------------------------------------------------------------------

QCoro::Task<void> LiveSource::setFollowing(bool on)
{
    if (on) {
        co_await m_context.run(followSteps(), QStringLiteral("Could not follow file: "),
                               QStringLiteral("ViewerScreenState::follow"));
        co_return;
    }
    if (m_following != Following::off) {
        m_following = Following::off;
        m_context.say(QStringLiteral("Following stopped"));
    }
}

QCoro::Task<void> LiveSource::followSteps()
{
    if (!m_context.content().sourceFile() || m_context.isBusy()) {
        // Puts the menu's check mark back.
        m_context.refresh();
        co_return;
    }
    const CommandToken token = m_context.watch(Stale::whenGone);
    // Following shows the source's end; a filter result is no part of it.
    if (m_filter.isApplied()) {
        co_await m_filter.clearSteps();
        if (token.isGone() || m_filter.isApplied())
            co_return;
    }
    m_following = Following::on;
    m_context.say(QStringLiteral("Following the end of the file"));
    co_await catchUp();
}

void LiveSource::pause()
{
    if (m_following != Following::on)
        return;
    m_following = Following::paused;
    m_context.refresh();
}

void LiveSource::resume()
{
    if (m_following != Following::paused)
        return;
    setFollowing(true);
}

QCoro::Task<void> LiveSource::catchUp()
{
    // Changes that come while a step runs are taken by one more step after it.
    if (m_catchingUp) {
        m_catchUpAgain = true;
        co_return;
    }
    co_await m_context.run(catchUpSteps(), QStringLiteral("Could not follow file: "),
                           QStringLiteral("ViewerScreenState::follow"));
}

QCoro::Task<void> LiveSource::catchUpSteps()
{
    const QPointer<QObject> lifetime(m_context.lifetime());
    m_catchingUp = true;
    // Cleared on every way out, a failure included, while the screen exists.
    const auto done = qScopeGuard([this, lifetime] {
        if (lifetime)
            m_catchingUp = false;
    });
    do {
        // A file written without pause would otherwise be reread and repainted
        // as fast as the steps go; a few frames a second show it as well.
        if (m_lastStep.isValid() && m_lastStep.elapsed() < stepPace.count()) {
            co_await QCoro::sleepFor(stepPace - std::chrono::milliseconds(m_lastStep.elapsed()));
            if (!lifetime)
                co_return;
        }
        m_lastStep.start();
        m_catchUpAgain = false;
        try {
            co_await catchUpOnce();
        } catch (const FileSystemError &) {
            // The file changed under the step; the monitor reports how and
            // the next step takes it.
        }
        if (!lifetime)
            co_return;
    } while (m_catchUpAgain && m_following == Following::on);
}

QCoro::Task<void> LiveSource::catchUpOnce()
{
    const ShownContent &content = m_context.content();
    const OpenedFilePtr before = content.sourceFile();
    if (!before || m_following != Following::on || content.displayFile() != before)
        co_return;
    const CommandToken token = m_context.watch(Stale::onGeneration | Stale::onSource | Stale::onShownFile);
    if (m_context.isBusy()) {
        QTimer::singleShot(busyRetry, m_context.lifetime(), [this, token] {
            if (!token.isGone())
                catchUp();
        });
        co_return;
    }
    const std::optional<FileChangeKind> change = std::exchange(m_pending, std::nullopt);
    const auto stillCurrent = [this, &token] { return token.isCurrent() && m_following == Following::on; };

    CommandServices &services = m_context.services();
    OpenedFilePtr file;
    try {
        file = co_await services.windows.open(before->path, m_open.encodingChoice());
    } catch (const FileSystemError &) {
        if (!token.isGone())
            waitForNewFile();
        co_return;
    }
    if (!stillCurrent())
        co_return;
    const bool grew = (!change || *change == FileChangeKind::grown) && grewFrom(*before, *file);
    if (grew && file->length == before->length && content.window() && content.window()->isEnd) {
        m_scroll.resetToEdge(true);
        co_return;
    }
    const FileWindow window = co_await services.windows.loadWindow(file, file->length, WindowAnchor::end);
    if (!stillCurrent())
        co_return;
    if (!grew) {
        m_context.show({.change = NewContent::Change::document,
                        .document = ShownDocument::source(file),
                        .source = file,
                        .window = window,
                        .status = rotationText(change),
                        .toEnd = true});
        co_return;
    }

    // The counts move on with the file; a count still running for it takes
    // the growth itself when it ends.
    std::optional<FileStatistics> statistics = content.statistics();
    qint64 line = window.isStart && !window.text.isEmpty() ? 1 : 0;
    std::optional<FileStatistics> extended;
    if (statistics && !m_context.isCounting()) {
        extended = co_await services.statistics.extend(file, *statistics);
        if (!stillCurrent())
            co_return;
    }
    if (extended && window.end == file->length) {
        // The window ends where the count does: its first line is found by
        // counting back over its text instead of reading the file again.
        statistics = extended;
        line = statistics->lineCount - window.text.count(QLatin1Char('\n'));
    } else if (statistics) {
        statistics = extended ? extended : statistics;
        line = co_await services.statistics.lineAtOffset(file, *statistics, window.start);
        if (!stillCurrent())
            co_return;
    }
    m_context.show({.change = NewContent::Change::growth,
                    .document = ShownDocument::source(file),
                    .window = window,
                    .startLine = line,
                    .statistics = statistics,
                    .toEnd = true});
}
