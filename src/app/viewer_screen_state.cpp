#include "viewer_screen_state.h"

#include "errors.h"
#include "filtered_display.h"
#include "random_access_file.h"
#include "screen_host.h"
#include "text_encoding.h"
#include "viewer_typography.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <cmath>

namespace {

// True when a coroutine of the state must stop touching it: the state was
// destroyed or disposed while the coroutine waited.
bool gone(const QPointer<ViewerScreenState> &self)
{
    return !self || self->isDisposed();
}

// A search or filter run may touch the state only while no newer operation,
// cancel or close has raised the counter since it started.
bool isCurrent(const QPointer<ViewerScreenState> &self, qint64 operation)
{
    return !gone(self) && self->operationId() == operation;
}

QString encodingLabel(TextFileEncoding encoding)
{
    return encodingName(encoding);
}

qint64 lineFeeds(const QString &text)
{
    return text.count(QLatin1Char('\n'));
}

} // namespace

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError &failure) {
        return failure.text();
    } catch (const FormatError &failure) {
        return failure.text();
    } catch (const std::exception &failure) {
        return QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

ViewerScreenState::ViewerScreenState(ScreenHost *host, ViewerScreenOptions options, QObject *parent)
    : QObject(parent), m_host(host), m_statisticsDelay(options.statisticsDelay), m_logService(options.logFolder)
{
}

ViewerScreenState::~ViewerScreenState()
{
    dispose();
}

void ViewerScreenState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    cancelServices();
    // An export stops only here: a partial file must not outlive the program.
    m_exportService.cancel();
    deleteFilteredFile();
}

void ViewerScreenState::cancelServices()
{
    m_searchService.cancel();
    m_filterService.cancel();
    m_jsonFilterService.cancel();
    m_statisticsService.cancel();
}

// --- Opening, closing, loading ---------------------------------------------------------------

QCoro::Task<void> ViewerScreenState::openFile()
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        const std::optional<QString> path = co_await m_host->chooseFileToOpen();
        if (gone(self) || !path)
            co_return;
        co_await closeFile(false);
        if (gone(self))
            co_return;
        setBusy(QStringLiteral("Opening %1\u2026").arg(QFileInfo(*path).fileName()));
        co_await m_host->waitForRedraw();
        if (gone(self))
            co_return;
        const OpenedFilePtr file = co_await m_windowService.open(*path);
        if (gone(self))
            co_return;
        const FileWindow window = co_await m_windowService.loadWindow(file, file->bomLength, WindowAnchor::start);
        if (gone(self))
            co_return;

        m_sourceFile = file;
        m_displayFile = file;
        m_windowStartLine = window.text.isEmpty() ? 0 : 1;
        forgetSearchAndSelection();
        ++m_contentVersion;
        m_loading = false;
        m_status = window.replacedInvalid ? QStringLiteral("Opened with invalid byte sequences replaced")
                                          : QStringLiteral("File opened");
        m_window = window;
        emit changed();

        setGlobalPosition(0.0);
        setProgress(std::nullopt);
        resetLocalScroll(false);
        scheduleStatistics(file);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !gone(self))
        co_await reportError(QStringLiteral("Could not open file: ") + errorText(failure), failure,
                             QStringLiteral("ViewerScreenState::openFile"));
}

QCoro::Task<void> ViewerScreenState::closeFile(bool updateUi)
{
    QPointer self(this);
    ++m_operationId;
    cancelServices();
    co_await deleteFilteredFile();
    if (!self)
        co_return;

    clearFileFields();
    // The cancelled operations never clear their own flags.
    m_searching = false;
    m_filtering = false;
    m_analyzing = false;
    if (!m_disposed && updateUi) {
        m_selectionVersion = 0;
        m_contentVersion = 0;
        m_searchSelectionVersion = -1;
        m_searchContentVersion = -1;
        m_windowStartLine = 1;
        m_loading = false;
        m_sliderDragging = false;
        m_status = QStringLiteral("File closed");
        emit changed();
    }
    setGlobalPosition(0.0);
    setProgress(std::nullopt);
}

void ViewerScreenState::clearFileFields()
{
    m_sourceFile.reset();
    m_displayFile.reset();
    m_window.reset();
    m_statistics.reset();
    m_filterQuery.reset();
    m_filterKind.reset();
    m_filterMatchCase.reset();
    forgetSearchAndSelection();
}

// New content: the last match, its highlight and the selection belong to the
// old one.
void ViewerScreenState::forgetSearchAndSelection()
{
    m_lastMatch.reset();
    m_lastQuery.reset();
    m_selection.reset();
    m_highlightStart.reset();
    m_highlightLength.reset();
}

QCoro::Task<void> ViewerScreenState::deleteFilteredFile()
{
    if (!m_filteredPath)
        co_return;
    const QString path = *m_filteredPath;
    m_filteredPath.reset();
    // Touches nothing of the state after the wait: dispose starts it and leaves.
    auto removal = QtConcurrent::run(&removeFileQuietly, path);
    co_await removal;
}

QCoro::Task<void> ViewerScreenState::loadAt(qint64 offset, WindowAnchor anchor, bool toEnd)
{
    if (!m_displayFile || m_loading || m_searching || m_filtering)
        co_return;
    QPointer self(this);
    const OpenedFilePtr file = m_displayFile;
    const std::optional<FileWindow> previousWindow = m_window;
    const qint64 previousStartLine = m_windowStartLine;
    setBusy(QStringLiteral("Loading text window\u2026"));

    std::exception_ptr failure;
    try {
        const FileWindow window = co_await m_windowService.loadWindow(file, offset, anchor);
        if (gone(self) || m_displayFile != file)
            co_return;
        qint64 line = 0;
        if (!m_statistics) {
            line = inferWindowStartLine(window, previousStartLine, previousWindow);
        } else {
            line = co_await m_statisticsService.lineAtOffset(file, *m_statistics, window.start);
            if (gone(self) || m_displayFile != file)
                co_return;
        }

        m_window = window;
        m_windowStartLine = line;
        m_selection.reset();
        m_highlightStart.reset();
        m_highlightLength.reset();
        ++m_contentVersion;
        m_loading = false;
        m_status = window.replacedInvalid ? QStringLiteral("Loaded with invalid byte sequences replaced")
                                          : QStringLiteral("Window loaded");
        emit changed();

        setGlobalPosition(positionForWindow(*file, window));
        setProgress(std::nullopt);
        resetLocalScroll(toEnd);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that belongs to a file no longer shown is as stale as a result.
    if (failure && !gone(self) && m_displayFile == file)
        co_await reportError(QStringLiteral("Could not read file: ") + errorText(failure), failure,
                             QStringLiteral("ViewerScreenState::loadAt"));
}

qint64 ViewerScreenState::inferWindowStartLine(const FileWindow &window, qint64 previousStartLine,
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

double ViewerScreenState::positionForWindow(const OpenedFile &file, const FileWindow &window)
{
    if (file.length == 0 || window.isStart)
        return 0.0;
    if (window.isEnd)
        return 1.0;
    return std::clamp((double(window.start) + double(window.end)) / 2.0 / double(file.length), 0.0, 1.0);
}

// --- Busy state, progress, position --------------------------------------------------------------

void ViewerScreenState::setBusy(const QString &text)
{
    if (m_disposed)
        return;
    setProgress(std::nullopt);
    m_loading = true;
    m_status = text;
    emit changed();
}

void ViewerScreenState::setProgress(std::optional<double> value)
{
    if (value)
        value = std::clamp(*value, 0.0, 1.0);
    if (value == m_progress)
        return;
    m_progress = value;
    emit progressChanged(m_progress);
}

void ViewerScreenState::setGlobalPosition(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (std::abs(value - m_globalPosition) <= 1e-7)
        return;
    m_globalPosition = value;
    emit globalPositionChanged(value);
}

void ViewerScreenState::resetLocalScroll(bool toEnd)
{
    jumpAfterNextFrame([toEnd](const ScrollMetrics &scroll) { return toEnd ? scroll.maxExtent : 0.0; },
                       HorizontalJump::toStart);
}

// A jump made by the program lands exactly on an edge or a match; the flag keeps
// it from paging until the frame after the jump.
void ViewerScreenState::jumpAfterNextFrame(std::function<double(const ScrollMetrics &)> target,
                                           HorizontalJump horizontal)
{
    m_programmaticScroll = true;
    QPointer self(this);
    m_host->afterNextFrame([self, target = std::move(target), horizontal] {
        if (gone(self) || !self->m_host->verticalScroll()) {
            if (self)
                self->m_programmaticScroll = false;
            return;
        }
        ScreenHost *host = self->m_host;
        host->jumpVerticalTo(target(*host->verticalScroll()));
        if (host->hasHorizontalScroll() && horizontal == HorizontalJump::toStart)
            host->jumpHorizontalTo(0.0);
        else if (host->hasHorizontalScroll())
            host->revealHighlightHorizontally();
        host->afterNextFrame([self] {
            if (self)
                self->m_programmaticScroll = false;
        });
    });
}

// --- Statistics ------------------------------------------------------------------------------

void ViewerScreenState::scheduleStatistics(OpenedFilePtr file)
{
    QTimer::singleShot(m_statisticsDelay, this, [this, file] { checkScheduledStatistics(file); });
}

void ViewerScreenState::checkScheduledStatistics(const OpenedFilePtr &file)
{
    if (m_disposed || m_displayFile != file)
        return;
    if (m_loading || m_filtering || m_searching) {
        scheduleStatistics(file);
        return;
    }
    if (!m_analyzing && !m_statistics)
        startStatistics(file);
}

void ViewerScreenState::analyzeCurrentFile()
{
    if (m_displayFile && !m_analyzing && !m_loading && !m_filtering && !m_searching)
        startStatistics(m_displayFile);
}

QCoro::Task<void> ViewerScreenState::startStatistics(OpenedFilePtr file)
{
    m_statisticsService.cancel();
    if (m_disposed)
        co_return;
    QPointer self(this);
    setProgress(0.0);
    m_analyzing = true;
    m_status = isJson(file->path) ? QStringLiteral("Counting JSON objects in background\u2026")
                                  : QStringLiteral("Counting lines in background\u2026");
    emit changed();

    std::exception_ptr failure;
    try {
        const auto onProgress = [self, file](double fraction) {
            if (!gone(self) && self->m_displayFile == file)
                self->setProgress(fraction);
        };
        const std::optional<FileStatistics> statistics = co_await m_statisticsService.analyze(file, onProgress);
        if (gone(self) || !statistics || m_displayFile != file)
            co_return;
        const qint64 startLine = co_await currentWindowStartLine(file, *statistics);
        if (gone(self) || m_displayFile != file)
            co_return;

        m_statistics = statistics;
        m_windowStartLine = startLine;
        m_analyzing = false;
        m_status = m_filterQuery           ? QStringLiteral("Filtered view analysis complete")
                   : isJson(file->path) ? QStringLiteral("JSON object count complete")
                                        : QStringLiteral("Line count complete");
        emit changed();
        setProgress(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !gone(self) && m_displayFile == file)
        co_await reportError(QStringLiteral("File analysis failed: ") + errorText(failure), failure,
                             QStringLiteral("ViewerScreenState::startStatistics"));
}

// The window may change while its line is looked up (a page load that found no
// statistics yet); the number must belong to the window on screen, so the
// lookup is repeated for the new one.
QCoro::Task<qint64> ViewerScreenState::currentWindowStartLine(OpenedFilePtr file, FileStatistics statistics)
{
    QPointer self(this);
    while (m_window) {
        const qint64 start = m_window->start;
        const qint64 line = co_await m_statisticsService.lineAtOffset(file, statistics, start);
        if (gone(self) || !m_window || m_window->start == start)
            co_return line;
    }
    co_return 1;
}

// --- Errors ----------------------------------------------------------------------------------

QCoro::Task<void> ViewerScreenState::reportError(QString message, std::exception_ptr error, QString where)
{
    QPointer self(this);
    const std::optional<QString> logPath = co_await m_logService.write(errorText(error), where);
    if (gone(self))
        co_return;
    m_loading = false;
    m_searching = false;
    m_filtering = false;
    m_analyzing = false;
    m_status = logPath ? message + QStringLiteral(" \u2014 logged to ") + *logPath
                       : message + QStringLiteral(" \u2014 logging also failed");
    emit changed();
    setProgress(std::nullopt);
}

// --- Status bar ------------------------------------------------------------------------------

QString ViewerScreenState::formatInteger(qint64 value)
{
    const QString digits = QString::number(value < 0 ? -value : value);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QLatin1Char(',');
        grouped += digits[i];
    }
    return value < 0 ? QLatin1Char('-') + grouped : grouped;
}

QString ViewerScreenState::formatBytes(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', unit == 0 ? 0 : 2), QLatin1String(units[unit]));
}

bool ViewerScreenState::isJson(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.mid(dot).toLower() == QLatin1String(".json");
}

StatusBarContent ViewerScreenState::statusBarContent() const
{
    StatusBarContent content;
    content.busy = m_loading || m_analyzing;
    content.showProgress = content.busy;
    content.progress = m_progress;
    content.text = m_status;
    const bool json = m_displayFile && isJson(m_displayFile->path);
    if (m_analyzing && !m_loading && m_progress && m_displayFile) {
        const qint64 counted = std::llround(*m_progress * double(m_displayFile->length));
        content.text = QStringLiteral("%1: %2%  \u2022  %3 / %4")
                           .arg(json ? QStringLiteral("Counting JSON objects") : QStringLiteral("Counting lines"),
                                QString::number(*m_progress * 100, 'f', 1), formatBytes(counted),
                                formatBytes(m_displayFile->length));
    }
    if (!m_sourceFile || !m_displayFile || !m_window)
        return content;

    using Symbol = StatusMetric::Symbol;
    const bool filtered = m_filterQuery.has_value();
    content.metrics.append({filtered ? Symbol::filter : Symbol::storage,
                            formatBytes(m_displayFile->length) + (filtered ? QStringLiteral(" result") : QString())});
    content.metrics.append({Symbol::encoding, encodingLabel(m_displayFile->encoding)});

    QString count;
    if (!m_statistics && m_analyzing)
        count = json ? QStringLiteral("Counting JSON objects\u2026") : QStringLiteral("Counting lines\u2026");
    else if (!m_statistics)
        count = QStringLiteral("Analysis pending");
    else if (json)
        count = formatInteger(m_statistics->jsonObjectCount.value_or(0)) + QStringLiteral(" JSON objects");
    else
        count = formatInteger(m_statistics->lineCount) + QStringLiteral(" lines");
    content.metrics.append({Symbol::count, count});

    if (filtered)
        content.metrics.append({Symbol::source, formatBytes(m_sourceFile->length) + QStringLiteral(" source")});

    const QString position =
        m_window->isStart && m_window->isEnd
            ? QStringLiteral("100% loaded")
            : QString::number(double(m_window->start) / double(qMax<qint64>(m_displayFile->length, 1)) * 100, 'f', 1)
                  + QLatin1Char('%');
    content.metrics.append({Symbol::position, position, true});
    return content;
}

// --- Navigation ------------------------------------------------------------------------------

bool ViewerScreenState::handleViewerKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (!m_displayFile)
        return false;
    const bool held = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    switch (key) {
    case Qt::Key_Home:
        if (held)
            loadAt(m_displayFile->bomLength, WindowAnchor::start);
        else if (scroll)
            m_host->animateVerticalTo(0.0, 90);
        return true;
    case Qt::Key_End:
        if (held) {
            loadAt(m_displayFile->length, WindowAnchor::end, true);
            return true;
        }
        if (!scroll)
            return false;
        m_host->animateVerticalTo(scroll->maxExtent, 90);
        return true;
    case Qt::Key_PageDown:
        scrollViewerBy(viewerPageExtent());
        return true;
    case Qt::Key_PageUp:
        scrollViewerBy(-viewerPageExtent());
        return true;
    case Qt::Key_Down:
        scrollViewerBy(ViewerTypography::measure().lineHeight);
        return true;
    case Qt::Key_Up:
        scrollViewerBy(-ViewerTypography::measure().lineHeight);
        return true;
    default:
        return false;
    }
}

double ViewerScreenState::viewerPageExtent() const
{
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    return scroll ? 0.9 * scroll->viewport : 600.0;
}

void ViewerScreenState::scrollViewerBy(double dy)
{
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    if (!scroll || m_loading || !m_window)
        return;
    if (dy > 0 && scroll->pixels >= scroll->maxExtent - 1) {
        if (!m_window->isEnd)
            loadAt(m_window->end, WindowAnchor::start);
        return;
    }
    if (dy < 0 && scroll->pixels <= 1) {
        if (!m_window->isStart)
            loadAt(m_window->start, WindowAnchor::end, true);
        return;
    }
    m_host->animateVerticalTo(std::clamp(scroll->pixels + dy, 0.0, scroll->maxExtent), 80);
}

bool ViewerScreenState::mayPageByScrolling() const
{
    return !m_loading && !m_searching && !m_filtering && !m_sliderDragging && !m_programmaticScroll && m_window;
}

// Pages from the edge the view rests at; a dy of 0 lets either edge page.
void ViewerScreenState::pageAtScrollEdge(const ScrollMetrics &scroll, double dy)
{
    if (dy >= 0 && scroll.pixels >= scroll.maxExtent - 2 && !m_window->isEnd)
        loadAt(m_window->end, WindowAnchor::start);
    else if (dy <= 0 && scroll.pixels <= 2 && !m_window->isStart)
        loadAt(m_window->start, WindowAnchor::end, true);
}

void ViewerScreenState::handleLocalScroll()
{
    if (!mayPageByScrolling())
        return;
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    // A window that fits never pages by scrolling. The keys' animations stay in
    // their window: the next key step finds the edge and pages.
    if (scroll && scroll->maxExtent > 0 && !scroll->animating)
        pageAtScrollEdge(*scroll, 0);
}

// The wheel cannot move a view that rests at an edge, a window that fits
// included, so no scroll reports it: it pages from here as the keys do.
void ViewerScreenState::handleWheelAtEdge(double dy)
{
    if (!mayPageByScrolling())
        return;
    if (const std::optional<ScrollMetrics> scroll = m_host->verticalScroll())
        pageAtScrollEdge(*scroll, dy);
}

void ViewerScreenState::sliderDragStarted()
{
    m_sliderDragging = true;
}

void ViewerScreenState::sliderValueChanged(double value)
{
    setGlobalPosition(value);
}

QCoro::Task<void> ViewerScreenState::sliderDragEnded(double value)
{
    QPointer self(this);
    if (m_displayFile) {
        const qint64 length = m_displayFile->length;
        if (value >= 0.999999)
            co_await loadAt(length, WindowAnchor::end);
        else
            co_await loadAt(std::llround(value * double(length)), WindowAnchor::center);
    }
    if (self)
        m_sliderDragging = false;
}

void ViewerScreenState::handleViewerSelectionChanged(std::optional<TextSelection> selection, bool byUser)
{
    // New content puts the caret back at its start: no selection of the user's,
    // and a search must still start at the top of the view.
    if (!byUser && !m_selection)
        return;
    m_selection = selection;
    if (byUser)
        ++m_selectionVersion;
}

// --- Search ----------------------------------------------------------------------------------

qint64 ViewerScreenState::encodedLengthToCharacter(QStringView text, TextFileEncoding encoding, qsizetype index)
{
    index = std::clamp<qsizetype>(index, 0, text.size());
    if (isUtf16(encoding))
        return 2 * qint64(index);
    qint64 bytes = 0;
    for (qsizetype i = 0; i < index; ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < index && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += unit <= 0x7F ? 1 : unit <= 0x7FF ? 2 : 3;
        }
    }
    return bytes;
}

qsizetype ViewerScreenState::characterIndexForByteOffset(QStringView text, TextFileEncoding encoding, qint64 offset)
{
    offset = qMax<qint64>(offset, 0);
    if (isUtf16(encoding))
        return qsizetype(qMin<qint64>(offset / 2, text.size()));
    qint64 bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t unit = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qint64 size = pair ? 4 : unit <= 0x7F ? 1 : unit <= 0x7FF ? 2 : 3;
        const qsizetype next = i + (pair ? 2 : 1);
        if (bytes + size == offset)
            return next;
        if (bytes + size > offset)
            return i; // the offset lies inside this character
        bytes += size;
        i = next;
    }
    return text.size();
}

qsizetype ViewerScreenState::characterOffsetAtVisibleTop(QStringView text) const
{
    const std::optional<ScrollMetrics> scroll = m_host->verticalScroll();
    if (!scroll || text.isEmpty())
        return 0;
    const double lineHeight = qMax(1.0, ViewerTypography::measure().lineHeight);
    const qint64 topLine = qint64(std::floor(scroll->pixels / lineHeight));
    if (topLine <= 0)
        return 0;
    qint64 lineFeedsSeen = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') && ++lineFeedsSeen == topLine)
            return i + 1;
    }
    return text.size();
}

qint64 ViewerScreenState::viewerSearchOffset(const OpenedFile &file, const FileWindow &window, bool forward) const
{
    // Labels fill a line-filter result; the selection of the shown text says
    // nothing about bytes there.
    if (m_filterKind == FilterResultKind::lines)
        return forward ? window.start : window.end;
    const qsizetype index = m_selection && m_selection->extent >= 0 && m_selection->extent <= window.text.size()
                                ? m_selection->extent
                                : characterOffsetAtVisibleTop(window.text);
    return std::clamp(window.start + encodedLengthToCharacter(window.text, file.encoding, index), file.bomLength,
                      file.length);
}

void ViewerScreenState::revealCharacter(QStringView text, qsizetype index)
{
    const qint64 line = text.left(std::clamp<qsizetype>(index, 0, text.size())).count(QLatin1Char('\n'));
    const double lineHeight = ViewerTypography::measure().lineHeight;
    // The match's line stands about a fifth of the way down the view.
    jumpAfterNextFrame(
        [line, lineHeight](const ScrollMetrics &scroll) {
            return std::clamp(double(line) * lineHeight - 0.22 * scroll.viewport, 0.0, scroll.maxExtent);
        },
        HorizontalJump::toHighlight);
}

QCoro::Task<void> ViewerScreenState::search(bool forward)
{
    const OpenedFilePtr file = m_displayFile;
    const std::optional<FileWindow> window = m_window;
    const QString query = m_searchText;
    if (!file || !window) {
        m_status = QStringLiteral("Open a file before searching");
        emit changed();
        co_return;
    }
    if (query.isEmpty()) {
        focusSearch();
        m_status = QStringLiteral("Enter text to search for");
        emit changed();
        co_return;
    }

    const qint64 operation = ++m_operationId;
    const bool continuing = m_lastQuery == query && m_lastMatch && m_searchSelectionVersion == m_selectionVersion
                            && m_searchContentVersion == m_contentVersion;
    const qint64 startOffset = continuing ? (forward ? m_lastMatch->offset + m_lastMatch->matchLength : m_lastMatch->offset)
                                          : viewerSearchOffset(*file, *window, forward);
    if (m_filtering)
        cancelFilterServices();
    setProgress(0.0);
    m_searching = true;
    m_loading = true;
    m_filtering = false;
    m_status = forward ? QStringLiteral("Searching forward\u2026") : QStringLiteral("Searching backward\u2026");
    emit changed();

    QPointer self(this);
    // Clearing a filter changes the displayed file without raising the
    // counter; a match in the file that was shown before must not land there.
    const auto stillCurrent = [&self, operation, file] {
        return isCurrent(self, operation) && self->m_displayFile == file;
    };
    // Dropped that way, the search still owns the busy flags it set: nothing
    // else may start while they stand.
    const auto dropped = [&self, operation] {
        if (!isCurrent(self, operation))
            return;
        self->m_searching = false;
        self->m_loading = false;
        emit self->changed();
        self->setProgress(std::nullopt);
    };
    std::exception_ptr failure;
    try {
        const auto onProgress = [self, operation, file](double fraction) {
            if (isCurrent(self, operation) && self->m_displayFile == file)
                self->setProgress(fraction);
        };
        const std::optional<SearchResult> match =
            co_await m_searchService.search(file, query, startOffset, forward, m_matchCase, onProgress);
        if (!stillCurrent()) {
            dropped();
            co_return;
        }
        if (!match) {
            m_searching = false;
            m_loading = false;
            m_status = QStringLiteral("No further match found from the current position");
            emit changed();
            setProgress(std::nullopt);
            co_return;
        }
        const FileWindow found = co_await m_windowService.loadWindow(file, match->offset, WindowAnchor::center);
        if (!stillCurrent()) {
            dropped();
            co_return;
        }
        qint64 line = found.isStart ? 1 : 0;
        if (m_statistics) {
            line = co_await m_statisticsService.lineAtOffset(file, *m_statistics, found.start);
            if (!stillCurrent()) {
                dropped();
                co_return;
            }
        }
        const qsizetype index = characterIndexForByteOffset(found.text, file->encoding, match->offset - found.start);

        m_window = found;
        m_windowStartLine = line;
        m_lastMatch = match;
        m_lastQuery = query;
        m_highlightStart = index;
        m_highlightLength = query.size();
        m_selection.reset();
        m_searchSelectionVersion = m_selectionVersion;
        m_searchContentVersion = m_contentVersion;
        m_searching = false;
        m_loading = false;
        m_status = QStringLiteral("Match at byte ") + formatInteger(match->offset);
        emit changed();

        setGlobalPosition(positionForWindow(*file, found));
        setProgress(std::nullopt);
        revealCharacter(found.text, index);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && stillCurrent())
        co_await reportError(QStringLiteral("Search failed: ") + errorText(failure), failure,
                             QStringLiteral("ViewerScreenState::search"));
    else if (failure)
        dropped();
}

void ViewerScreenState::cancelFilterServices()
{
    m_filterService.cancel();
    m_jsonFilterService.cancel();
}

void ViewerScreenState::cancelOperation()
{
    const bool filtering = m_filtering;
    const bool searching = m_searching;
    ++m_operationId;
    if (filtering)
        cancelFilterServices();
    if (searching)
        m_searchService.cancel();
    setProgress(std::nullopt);
    m_filtering = false;
    m_searching = false;
    m_loading = false;
    m_status = filtering   ? QStringLiteral("Filter cancelled")
               : searching ? QStringLiteral("Search cancelled")
                           : QStringLiteral("Operation cancelled");
    emit changed();
}

void ViewerScreenState::focusSearch()
{
    m_host->focusSearchField();
}

void ViewerScreenState::setMatchCase(bool matchCase)
{
    m_matchCase = matchCase;
    emit changed();
}

// --- Filter and export -------------------------------------------------------------------------

QCoro::Task<void> ViewerScreenState::applyFilter()
{
    const OpenedFilePtr source = m_sourceFile;
    const QString query = m_searchText;
    if (!source) {
        m_status = QStringLiteral("Open a file before filtering");
        emit changed();
        co_return;
    }
    if (query.isEmpty()) {
        focusSearch();
        m_status = QStringLiteral("Enter text to filter lines");
        emit changed();
        co_return;
    }
    const qint64 operation = ++m_operationId;
    const FilterResultKind kind = isJson(source->path) ? FilterResultKind::jsonObjects : FilterResultKind::lines;
    const bool json = kind == FilterResultKind::jsonObjects;
    if (m_filterQuery == query && m_filterKind == kind && m_filterMatchCase == m_matchCase) {
        m_status = json ? QStringLiteral("This JSON-object filter is already applied")
                        : QStringLiteral("This line filter is already applied");
        emit changed();
        co_return;
    }

    m_statisticsService.cancel();
    cancelFilterServices();
    if (m_searching)
        m_searchService.cancel();
    setProgress(0.0);
    m_filtering = true;
    m_loading = true;
    m_analyzing = false;
    m_searching = false;
    m_status = json ? QStringLiteral("Filtering complete JSON objects in the background\u2026")
                    : QStringLiteral("Filtering matching lines to a temporary file\u2026");
    emit changed();

    QPointer self(this);
    const bool matchCase = m_matchCase;
    std::optional<QString> produced; // the new result file until the screen owns it
    std::exception_ptr failure;
    try {
        const auto onProgress = [self, operation](double fraction) {
            if (isCurrent(self, operation))
                self->setProgress(fraction);
        };
        std::optional<FileFilterResult> result;
        if (json)
            result = co_await m_jsonFilterService.filter(source, query, matchCase, onProgress);
        else
            result = co_await m_filterService.filter(source, query, matchCase, onProgress);
        if (result)
            produced = result->outputPath;
        if (!isCurrent(self, operation)) {
            removeFileQuietly(produced.value_or(QString()));
            co_return;
        }
        if (!result) {
            m_filtering = false;
            m_loading = false;
            m_status = QStringLiteral("Filter cancelled");
            emit changed();
            setProgress(std::nullopt);
            co_return;
        }
        // The previous result is deleted only once the new one is open and
        // readable, so a failure here leaves the current view intact.
        const OpenedFilePtr resultFile = co_await m_windowService.open(result->outputPath);
        if (!isCurrent(self, operation)) {
            removeFileQuietly(*produced);
            co_return;
        }
        const FileWindow window = co_await m_windowService.loadWindow(resultFile, resultFile->bomLength);
        if (!isCurrent(self, operation)) {
            removeFileQuietly(*produced);
            co_return;
        }
        co_await deleteFilteredFile();
        if (!isCurrent(self, operation)) {
            removeFileQuietly(*produced);
            co_return;
        }

        m_filteredPath = produced;
        produced.reset();
        m_filterQuery = query;
        m_filterKind = result->kind;
        m_filterMatchCase = matchCase;
        m_displayFile = resultFile;
        m_window = window;
        m_statistics.reset();
        m_windowStartLine = window.text.isEmpty() ? 0 : 1;
        m_filtering = false;
        m_loading = false;
        forgetSearchAndSelection();
        ++m_contentVersion;
        m_status = formatInteger(result->matchCount)
                   + (result->kind == FilterResultKind::jsonObjects ? QStringLiteral(" matching JSON objects")
                                                                    : QStringLiteral(" matching lines"));
        emit changed();

        setGlobalPosition(0.0);
        setProgress(std::nullopt);
        resetLocalScroll(false);
        scheduleStatistics(resultFile);
    } catch (...) {
        failure = std::current_exception();
    }
    if (produced)
        removeFileQuietly(*produced);
    if (failure && isCurrent(self, operation))
        co_await reportError(QStringLiteral("Filter failed: ") + errorText(failure), failure,
                             QStringLiteral("ViewerScreenState::applyFilter"));
}

QCoro::Task<void> ViewerScreenState::clearFilter()
{
    const OpenedFilePtr source = m_sourceFile;
    if (!source || !m_filterQuery)
        co_return;
    m_statisticsService.cancel();
    setBusy(QStringLiteral("Returning to source file\u2026"));

    QPointer self(this);
    std::exception_ptr failure;
    try {
        const FileWindow window = co_await m_windowService.loadWindow(source, source->bomLength);
        if (gone(self))
            co_return;
        co_await deleteFilteredFile();
        if (gone(self))
            co_return;

        m_displayFile = source;
        m_window = window;
        m_statistics.reset();
        m_filterQuery.reset();
        m_filterKind.reset();
        m_filterMatchCase.reset();
        m_windowStartLine = window.text.isEmpty() ? 0 : 1;
        forgetSearchAndSelection();
        ++m_contentVersion;
        m_loading = false;
        m_analyzing = false;
        m_status = QStringLiteral("Filter cleared");
        emit changed();

        setGlobalPosition(0.0);
        setProgress(std::nullopt);
        resetLocalScroll(false);
        scheduleStatistics(source);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !gone(self))
        co_await reportError(QStringLiteral("Could not clear filter: ") + errorText(failure), failure,
                             QStringLiteral("ViewerScreenState::clearFilter"));
}

QString ViewerScreenState::suggestedFilteredName(const QString &sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name + QStringLiteral("-filtered.txt");
    return name.left(dot) + QStringLiteral("-filtered") + name.mid(dot);
}

QCoro::Task<void> ViewerScreenState::saveFilteredAs()
{
    if (!m_filteredPath || !m_sourceFile)
        co_return;
    QPointer self(this);
    const std::optional<QString> destination = co_await m_host->chooseSaveFile(suggestedFilteredName(m_sourceFile->path));
    if (gone(self) || !destination || !m_filteredPath || !m_sourceFile)
        co_return;
    // Neither the result being shown nor the user's own file may be overwritten.
    if (isSameFile(*destination, *m_filteredPath) || isSameFile(*destination, m_sourceFile->path)) {
        m_status = QStringLiteral("Choose a different destination filename");
        emit changed();
        co_return;
    }

    const bool wasAnalyzing = m_analyzing;
    if (wasAnalyzing)
        m_statisticsService.cancel();
    setProgress(0.0);
    m_loading = true;
    m_analyzing = false;
    m_status = QStringLiteral("Saving filtered view\u2026");
    emit changed();

    const OpenedFilePtr shown = m_displayFile;
    const bool stripLabels = m_filterKind != FilterResultKind::jsonObjects;
    std::exception_ptr failure;
    try {
        const auto onProgress = [self](double fraction) {
            if (!gone(self))
                self->setProgress(fraction);
        };
        co_await m_exportService.exportFile(shown, onProgress, *destination, stripLabels);
        if (gone(self))
            co_return;
        m_loading = false;
        m_status = QStringLiteral("Filtered view saved to ") + *destination;
        emit changed();
        setProgress(std::nullopt);
        if (wasAnalyzing && m_displayFile)
            startStatistics(m_displayFile);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !gone(self))
        co_await reportError(QStringLiteral("Could not save filtered view: ") + errorText(failure), failure,
                             QStringLiteral("ViewerScreenState::saveFilteredAs"));
}

std::optional<std::pair<qsizetype, qsizetype>>
ViewerScreenState::shownHighlight(QStringView labelledText, std::optional<qsizetype> start, std::optional<qsizetype> length)
{
    if (!start || !length || *length <= 0 || *start < 0 || *start >= labelledText.size())
        return std::nullopt;
    qsizetype removed = 0;
    qsizetype lineStart = 0;
    while (lineStart < labelledText.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < labelledText.size() && labelledText[lineEnd] != u'\r' && labelledText[lineEnd] != u'\n')
            ++lineEnd;
        qsizetype next = lineEnd;
        if (next < labelledText.size())
            next += labelledText[next] == u'\r' && next + 1 < labelledText.size() && labelledText[next + 1] == u'\n' ? 2 : 1;
        const qsizetype label = sourceLabelLength(labelledText.sliced(lineStart, lineEnd - lineStart));
        if (*start < next) {
            if (*start < lineStart + label)
                return std::nullopt;
            return std::pair{*start - removed - label, *length};
        }
        removed += label;
        lineStart = next;
    }
    return std::nullopt;
}
