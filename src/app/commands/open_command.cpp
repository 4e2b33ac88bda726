#include "open_command.h"

#include "command_context.h"
#include "file_snapshot.h"
#include "file_window_service.h"
#include "live_source.h"
#include "screen_host.h"
#include "search_service.h"
#include "file_statistics_service.h"
#include "text_encoding.h"
#include "viewer_scroll.h"
#include "viewer_typography.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>

#include <cmath>

namespace {

qint64 lineFeeds(const QString &text)
{
    return text.count(QLatin1Char('\n'));
}

const QString openFailure = QStringLiteral("Could not open file: ");
const QString readFailure = QStringLiteral("Could not read file: ");

} // namespace

OpenCommand::OpenCommand(CommandContext &context, ViewerScroll &scroll, LiveSource &live)
    : m_context(context), m_scroll(scroll), m_live(live)
{
}

QCoro::Task<void> OpenCommand::openFile()
{
    const std::function<bool()> matters = openingFailureMatters();
    return m_context.run(openSteps(), openFailure, QStringLiteral("ViewerScreenState::openFile"), matters);
}

QCoro::Task<void> OpenCommand::openPath(QString path, QString note)
{
    const std::function<bool()> matters = openingFailureMatters();
    return m_context.run(openPathSteps(std::move(path), std::move(note)), openFailure,
                         QStringLiteral("ViewerScreenState::openPath"), matters);
}

QCoro::Task<void> OpenCommand::openPathSteps(QString path, QString note)
{
    const CommandToken token = m_context.watch(Stale::whenGone);
    const qint64 opening = m_openingId + 1;
    co_await showSource(std::move(path), std::nullopt, std::nullopt, std::nullopt);
    if (token.isGone() || note.isEmpty() || m_openingId != opening || !m_context.content().sourceFile())
        co_return;
    m_context.say(m_context.status() + QStringLiteral(" \u2014 ") + note);
}

// Taken before the command starts, whose opening is the next one: an opening
// overtaken by a later one (a second drop) fails unseen, as its file would
// have been dropped.
std::function<bool()> OpenCommand::openingFailureMatters() const
{
    return [this, opening = m_openingId + 1] { return m_openingId <= opening; };
}

QCoro::Task<void> OpenCommand::openSteps()
{
    const CommandToken token = m_context.watch(Stale::whenGone);
    const std::optional<QString> path = co_await m_context.host().chooseFileToOpen();
    if (token.isGone() || !path)
        co_return;
    co_await showSource(*path, std::nullopt, std::nullopt, std::nullopt);
}

QCoro::Task<void> OpenCommand::chooseEncoding(std::optional<TextFileEncoding> encoding)
{
    const std::function<bool()> matters = openingFailureMatters();
    return m_context.run(reopenSteps(encoding), openFailure, QStringLiteral("ViewerScreenState::chooseEncoding"),
                         matters);
}

QCoro::Task<void> OpenCommand::reopenSteps(std::optional<TextFileEncoding> encoding)
{
    const ShownContent &content = m_context.content();
    if (!content.sourceFile() || m_context.isBusy()) {
        // Puts the menu's tick back on the encoding in use.
        m_context.refresh();
        co_return;
    }
    // The same window comes back in the new reading, scrolled as it was, so the
    // lines in view stay in view: a byte offset computed from the old text
    // would be off wherever it held replaced bytes. A filter result was cut with
    // the old reading and goes; the source then shows from its top.
    std::optional<qint64> offset;
    std::optional<double> scroll;
    if (content.displayFile() == content.sourceFile() && content.window()) {
        offset = content.window()->start;
        if (const std::optional<ScrollMetrics> metrics = m_context.host().verticalScroll())
            scroll = metrics->pixels;
    }
    co_await showSource(content.sourceFile()->path, encoding, offset, scroll);
}

QCoro::Task<void> OpenCommand::showSource(QString path, std::optional<TextFileEncoding> encoding,
                                          std::optional<qint64> offset, std::optional<double> scroll)
{
    // What is shown stays, with its filter result and its count, until the new
    // file is open and its first window read: a path that cannot be shown (a
    // FIFO, a folder, a missing file) changes nothing but the status. The
    // commands running in the foreground make way at once.
    const qint64 opening = ++m_openingId;
    m_context.newOperation();
    CommandServices &services = m_context.services();
    services.search.cancel();
    services.cancelFilters();
    services.statistics.cancelLineScan();
    RunningCommand command = m_context.begin(
        Activity::loading, QStringLiteral("Opening %1\u2026").arg(QFileInfo(path).fileName()), Stale::whenGone);
    co_await m_context.host().waitForRedraw();
    const auto superseded = [this, &command, opening] { return command.isGone() || m_openingId != opening; };
    if (superseded())
        co_return;
    OpenedFilePtr file = co_await services.windows.open(path, encoding);
    if (superseded())
        co_return;
    // A snapshot opened again (in another encoding) stays the one shown.
    std::optional<Snapshot> snapshot =
        m_snapshot && m_snapshot->copy->path() == path ? m_snapshot : std::optional<Snapshot>();
    if (file->reportsNoSize) {
        const FileSnapshot taken = co_await takeSnapshot(path);
        if (superseded())
            co_return;
        snapshot = Snapshot{path, QDateTime::currentDateTime(), taken.cut, taken.copy};
        file = co_await services.windows.open(taken.copy->path(), encoding);
        if (superseded())
            co_return;
    }
    const FileWindow window =
        co_await services.windows.loadWindow(file, offset.value_or(file->bomLength), WindowAnchor::start);
    if (superseded())
        co_return;

    co_await close(false);
    m_encodingChoice = encoding;
    m_snapshot = std::move(snapshot);
    m_live.watch(file);
    command.show({.change = NewContent::Change::document,
                  .document = ShownDocument::source(file),
                  .source = file,
                  .window = window,
                  .status = m_snapshot ? *snapshotNotice() : openedStatus(*file, window),
                  .scroll = scroll});
    m_context.host().focusText();
}

QString OpenCommand::sourceName() const
{
    if (m_snapshot)
        return QFileInfo(m_snapshot->originalPath).fileName();
    const OpenedFilePtr &source = m_context.content().sourceFile();
    return source ? QFileInfo(source->path).fileName() : QString();
}

std::optional<QString> OpenCommand::snapshotOf() const
{
    return m_snapshot ? std::optional(m_snapshot->originalPath) : std::nullopt;
}

std::optional<QString> OpenCommand::snapshotNotice() const
{
    if (!m_snapshot)
        return std::nullopt;
    const QString taken = QStringLiteral("Snapshot of %1 taken at %2")
                              .arg(m_snapshot->originalPath, QLocale().toString(m_snapshot->takenAt.time(),
                                                                                 QStringLiteral("HH:mm:ss")));
    return m_snapshot->cut ? taken + QStringLiteral(" (its first 64 MiB) \u2014 press F5 for a new one")
                           : taken + QStringLiteral(" \u2014 press F5 for a new one");
}

QString OpenCommand::openedStatus(const OpenedFile &file, const FileWindow &window)
{
    if (file.looksBinary)
        return QStringLiteral("Opened a file that looks binary; what is not text shows as replacement characters");
    if (window.replacedInvalid)
        return QStringLiteral("Opened with invalid byte sequences replaced");
    switch (file.encodingOrigin) {
    case EncodingOrigin::detected:
        return QStringLiteral("File opened as %1, detected without a byte-order mark").arg(encodingName(file.encoding));
    case EncodingOrigin::chosen:
        return QStringLiteral("File opened as %1").arg(encodingName(file.encoding));
    case EncodingOrigin::byteOrderMark:
        break;
    }
    return QStringLiteral("File opened");
}

QCoro::Task<void> OpenCommand::close(bool updateUi)
{
    m_context.newOperation();
    m_live.stop();
    m_context.services().cancelAll();
    m_snapshot.reset();
    m_encodingChoice.reset();
    // The filter result and the last match go with the content.
    const bool shownClosed = !m_context.isDisposed() && updateUi;
    m_context.content().clear(shownClosed);
    m_context.endAll();
    if (shownClosed) {
        m_scroll.forgetDrag();
        m_context.say(QStringLiteral("File closed"));
    }
    m_context.setGlobalPosition(0.0);
    m_context.setProgress(std::nullopt);
    co_return;
}

QCoro::Task<void> OpenCommand::loadAt(qint64 offset, WindowAnchor anchor, bool toEnd)
{
    // A failure that belongs to a file no longer shown is as stale as a result.
    const CommandToken token = m_context.watch(Stale::onShownFile);
    return m_context.run(loadSteps(offset, anchor, toEnd), readFailure, QStringLiteral("ViewerScreenState::loadAt"),
                         [token] { return token.isCurrent(); });
}

QCoro::Task<void> OpenCommand::loadSteps(qint64 offset, WindowAnchor anchor, bool toEnd)
{
    const ShownContent &content = m_context.content();
    if (!content.displayFile() || m_context.isBusy())
        co_return;
    const OpenedFilePtr file = content.displayFile();
    const std::optional<FileWindow> previousWindow = content.window();
    const qint64 previousStartLine = content.startLine();
    RunningCommand command =
        m_context.begin(Activity::loading, QStringLiteral("Loading text window\u2026"), Stale::onShownFile);

    CommandServices &services = m_context.services();
    const FileWindow window = co_await services.windows.loadWindow(file, offset, anchor);
    if (!command.isCurrent())
        co_return;
    qint64 line = 0;
    if (!content.statistics()) {
        line = inferWindowStartLine(window, previousStartLine, previousWindow);
    } else {
        line = co_await services.statistics.lineAtOffset(file, *content.statistics(), window.start);
        if (!command.isCurrent())
            co_return;
    }
    command.show({.window = window,
                  .status = window.replacedInvalid ? QStringLiteral("Loaded with invalid byte sequences replaced")
                                                   : QStringLiteral("Window loaded"),
                  .startLine = line,
                  .toEnd = toEnd});
}

// The text shown never ends where the file goes on: the window beside it is
// joined as the view comes near its edge, and windows far from the view go,
// so the text stays within two ordinary windows' bytes.
void OpenCommand::extendView(bool forward)
{
    const ShownContent &content = m_context.content();
    if (!content.displayFile() || !content.window() || m_context.isBusy() || m_extendingView)
        return;
    const CommandToken token = m_context.watch(Stale::onShownFile);
    m_context.run(extendSteps(forward), readFailure, QStringLiteral("ViewerScreenState::extendView"),
                  [token] { return token.isCurrent(); });
}

QCoro::Task<void> OpenCommand::extendSteps(bool forward)
{
    const ShownContent &content = m_context.content();
    const CommandToken token = m_context.watch(Stale::onShownFile);
    const OpenedFilePtr file = content.displayFile();
    const qint64 serial = content.windowSerial();
    const qint64 offset = forward ? content.window()->end : content.window()->start;
    const WindowAnchor anchor = forward ? WindowAnchor::start : WindowAnchor::end;
    m_extendingView = true;
    // Ends this join on every way out, a failed read included; a join begun
    // as this one installs is another's to end.
    const qint64 run = ++m_extendRun;
    const auto finish = qScopeGuard([this, lifetime = QPointer(m_context.lifetime()), run] {
        if (lifetime && m_extendRun == run)
            m_extendingView = false;
    });
    CommandServices &services = m_context.services();
    const FileWindow neighbour = co_await services.windows.loadWindow(file, offset, anchor);
    if (!token.isCurrent() || content.windowSerial() != serial || m_context.isBusy())
        co_return;
    JoinedWindow joined = content.joined();
    // Shared, not copied: the front the join drops is read from it.
    const QString previousText = content.window()->text;
    const qint64 keepBytes = 2 * services.windows.settings().defaultWindowBytes;
    std::optional<JoinedWindow::FrontChange> front;
    if (forward && joined.append(neighbour))
        front = joined.dropFront(keepBytes);
    else if (!forward)
        front = joined.prepend(neighbour);
    if (front && !forward)
        joined.dropBack(keepBytes);
    m_extendingView = false;
    if (front) {
        const QStringView frontText = front->units >= 0 ? QStringView(joined.window().text).first(front->units)
                                                        : QStringView(previousText).first(-front->units);
        showJoined(joined, *front, frontText);
    }
    m_scroll.viewExtended(front.has_value(), forward);
}

void OpenCommand::showJoined(const JoinedWindow &joined, const JoinedWindow::FrontChange &front, QStringView frontText)
{
    ShownContent &content = m_context.content();
    ScreenHost &host = m_context.host();
    const std::optional<ScrollMetrics> before = host.verticalScroll();
    const bool atFileEnd = content.window()->isEnd && before && before->pixels >= before->maxExtent - 1;
    // A line-filter result shows its lines without their labels.
    const qsizetype shown = content.document()->shownLength(frontText);
    content.join(joined, front, front.units >= 0 ? shown : -shown);
    m_scroll.textShifted(double(front.rows) * ViewerTypography::measure().lineHeight);
    m_context.refresh();
    // The end of the file stays in view as text comes in above it.
    if (atFileEnd)
        host.jumpVerticalTo(host.verticalScroll()->maxExtent);
    m_context.followViewPosition();
}

qint64 OpenCommand::inferWindowStartLine(const FileWindow &window, qint64 previousStartLine,
                                         const std::optional<FileWindow> &previousWindow)
{
    if (window.isStart)
        return window.text.isEmpty() ? 0 : 1;
    if (!previousWindow || previousStartLine <= 0)
        return 0;
    // Four bytes absorb the small moves of window edges onto character boundaries.
    if (std::abs(window.start - previousWindow->end) <= 4)
        return previousStartLine + lineFeeds(previousWindow->text);
    if (std::abs(window.end - previousWindow->start) <= 4)
        return qMax<qint64>(1, previousStartLine - lineFeeds(window.text));
    return 0;
}
