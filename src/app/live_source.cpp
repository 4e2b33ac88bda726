#include "live_source.h"

#include "errors.h"
#include "screen_host.h"
#include "viewer_screen_state.h"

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

LiveSource::LiveSource(ViewerScreenState &state) : m_state(state) {}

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
    ViewerScreenState &s = m_state;
    if (s.isDisposed())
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
    emit s.changed();
}

void LiveSource::waitForNewFile()
{
    m_state.m_status = QStringLiteral("The file was deleted; waiting for a new file at its path");
    emit m_state.changed();
}

// --- Reload ---------------------------------------------------------------------------------------

QCoro::Task<void> LiveSource::reload()
{
    return m_state.reported(reloadSteps(), QStringLiteral("Could not reload file: "),
                            QStringLiteral("ViewerScreenState::reload"));
}

QCoro::Task<void> LiveSource::reloadSteps()
{
    ViewerScreenState &s = m_state;
    const OpenedFilePtr before = s.m_sourceFile;
    if (!before || s.isBusy())
        co_return;
    if (const std::optional<QString> original = s.snapshotOf()) {
        // The copy never changes; a new one is taken.
        co_await s.showSource(*original, s.m_encodingChoice, std::nullopt, std::nullopt);
        co_return;
    }
    QPointer self(&s);
    // A filter result was cut from the old bytes: over changed content it is
    // stale, so the source comes back instead, from its end.
    const bool filtered = s.m_filterQuery.has_value();
    std::optional<qint64> offset;
    std::optional<double> scroll;
    if (!filtered && s.m_window) {
        offset = s.m_window->start;
        if (const std::optional<ScrollMetrics> metrics = s.m_host->verticalScroll())
            scroll = metrics->pixels;
    }
    Activities::Scope activity = s.setBusy(QStringLiteral("Reloading %1\u2026").arg(QFileInfo(before->path).fileName()));

    const OpenedFilePtr file = co_await s.m_windowService.open(before->path, s.m_encodingChoice);
    if (isGone(self) || s.m_sourceFile != before)
        co_return;
    const bool atOffset = offset && *offset < file->length;
    // Two awaits in one conditional expression destroy the result twice on g++ 12.
    FileWindow window;
    if (atOffset)
        window = co_await s.m_windowService.loadWindow(file, *offset, WindowAnchor::start);
    else
        window = co_await s.m_windowService.loadWindow(file, file->length, WindowAnchor::end);
    if (isGone(self) || s.m_sourceFile != before)
        co_return;

    // Only the counts of the same bytes continue; the monitor has told
    // whether the old bytes are still in place (up to now), the stat just now
    // whether the file is still the same one.
    const bool grew = !filtered && (!m_pending || *m_pending == FileChangeKind::grown) && grewFrom(*before, *file);
    const std::optional<FileStatistics> counted = grew ? s.m_statistics : std::nullopt;
    s.m_statisticsService.cancel();
    s.cancelFilterServices();
    s.m_activities.endCounting();
    s.dropFilterResult();
    s.m_sourceFile = file;
    watch(file);
    s.installFile(file, window,
                  filtered ? QStringLiteral("File reloaded; the filter was cleared") : QStringLiteral("File reloaded"),
                  activity, grew ? scroll : std::nullopt, std::nullopt, 0, std::nullopt, !atOffset);
    s.m_host->focusText();
    if (counted)
        s.m_statisticsSchedule.start(file, *counted);
}

// --- Following ------------------------------------------------------------------------------------

QCoro::Task<void> LiveSource::setFollowing(bool on)
{
    if (on) {
        co_await m_state.reported(followSteps(), QStringLiteral("Could not follow file: "),
                                  QStringLiteral("ViewerScreenState::follow"));
        co_return;
    }
    if (m_following != Following::off) {
        m_following = Following::off;
        m_state.m_status = QStringLiteral("Following stopped");
        emit m_state.changed();
    }
}

QCoro::Task<void> LiveSource::followSteps()
{
    ViewerScreenState &s = m_state;
    if (!s.m_sourceFile || s.isBusy()) {
        // Puts the menu's check mark back.
        emit s.changed();
        co_return;
    }
    QPointer self(&s);
    // Following shows the source's end; a filter result is no part of it.
    if (s.m_filterQuery) {
        co_await s.clearFilterSteps();
        if (isGone(self) || s.m_filterQuery)
            co_return;
    }
    m_following = Following::on;
    s.m_status = QStringLiteral("Following the end of the file");
    emit s.changed();
    co_await catchUp();
}

void LiveSource::pause()
{
    if (m_following != Following::on)
        return;
    m_following = Following::paused;
    emit m_state.changed();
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
    co_await m_state.reported(catchUpSteps(), QStringLiteral("Could not follow file: "),
                              QStringLiteral("ViewerScreenState::follow"));
}

QCoro::Task<void> LiveSource::catchUpSteps()
{
    QPointer self(&m_state);
    m_catchingUp = true;
    // Cleared on every way out, a failure included, while the state exists.
    const auto done = qScopeGuard([this, self] {
        if (self)
            m_catchingUp = false;
    });
    do {
        // A file written without pause would otherwise be reread and repainted
        // as fast as the steps go; a few frames a second show it as well.
        if (m_lastStep.isValid() && m_lastStep.elapsed() < stepPace.count()) {
            co_await QCoro::sleepFor(stepPace - std::chrono::milliseconds(m_lastStep.elapsed()));
            if (!self)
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
        if (!self)
            co_return;
    } while (m_catchUpAgain && m_following == Following::on);
}

QCoro::Task<void> LiveSource::catchUpOnce()
{
    ViewerScreenState &s = m_state;
    const OpenedFilePtr before = s.m_sourceFile;
    if (!before || m_following != Following::on || s.m_displayFile != before)
        co_return;
    QPointer self(&s);
    if (s.isBusy()) {
        QTimer::singleShot(busyRetry, &s, [this, self] {
            if (!isGone(self))
                catchUp();
        });
        co_return;
    }
    const std::optional<FileChangeKind> change = std::exchange(m_pending, std::nullopt);
    const qint64 generation = s.m_contentGeneration;
    const auto stillCurrent = [&] {
        return !isGone(self) && m_following == Following::on && s.m_contentGeneration == generation
               && s.m_sourceFile == before && s.m_displayFile == before;
    };

    OpenedFilePtr file;
    try {
        file = co_await s.m_windowService.open(before->path, s.m_encodingChoice);
    } catch (const FileSystemError &) {
        if (!isGone(self))
            waitForNewFile();
        co_return;
    }
    if (!stillCurrent())
        co_return;
    const bool grew = (!change || *change == FileChangeKind::grown) && grewFrom(*before, *file);
    if (grew && file->length == before->length && s.m_window && s.m_window->isEnd) {
        s.m_scroll.resetToEdge(true);
        co_return;
    }
    const FileWindow window = co_await s.m_windowService.loadWindow(file, file->length, WindowAnchor::end);
    if (!stillCurrent())
        co_return;
    Activities::Scope none;
    if (!grew) {
        s.m_sourceFile = file;
        s.installFile(file, window, rotationText(change), none, std::nullopt, std::nullopt, 0, std::nullopt, true);
        co_return;
    }

    // The counts move on with the file; a count still running for it takes
    // the growth itself when it ends.
    std::optional<FileStatistics> statistics = s.m_statistics;
    qint64 line = window.isStart && !window.text.isEmpty() ? 1 : 0;
    std::optional<FileStatistics> extended;
    if (statistics && !s.isAnalyzing()) {
        extended = co_await s.m_statisticsService.extend(file, *statistics);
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
        line = co_await s.m_statisticsService.lineAtOffset(file, *statistics, window.start);
        if (!stillCurrent())
            co_return;
    }
    s.m_sourceFile = file;
    s.m_displayFile = file;
    s.m_statistics = statistics;
    s.installWindow(window, line, s.m_status, none, true);
}
