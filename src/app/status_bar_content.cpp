/*
 * Turns a snapshot of the screen's state into the text, flags and metrics of the status bar,
 * without touching a widget. statusBarContent() first settles the text and the flags, which are
 * needed even with no file open, then appends the metrics in the order they are shown. The helpers
 * word single entries, and the two formatting functions supply their numbers.
 */
#include "status_bar_content.h"

#include "file_kind.h"
#include "text_encoding.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

namespace {

// Needs both a progress and a displayed file, which the caller tests. A progress of 0.25 in a file
// of 4096 bytes gives "25.0%" and "1.00 KB / 4.00 KB".
QString countingText(const StatusSnapshot &state, bool json)
{
    const qint64 length = state.displayFile->length;
    const qint64 counted = std::llround(*state.progress * double(length));
    return QStringLiteral("%1: %2%  \u2022  %3 / %4")
        .arg(json ? QStringLiteral("Counting JSON objects") : QStringLiteral("Counting lines"),
             QString::number(*state.progress * 100, 'f', 1), formatBytes(counted), formatBytes(length));
}

QString countMetric(const StatusSnapshot &state, bool json)
{
    // A count already known is shown even while another count runs.
    if (!state.count && state.counting)
        return json ? QStringLiteral("Counting JSON objects\u2026") : QStringLiteral("Counting lines\u2026");
    if (!state.count)
        return QStringLiteral("Analysis pending");
    return formatInteger(*state.count) + (json ? QStringLiteral(" JSON objects") : QStringLiteral(" lines"));
}

QString positionMetric(const FileWindow &window, double position)
{
    // A window that holds the whole file makes the scroll position irrelevant here. Otherwise
    // 0.375 becomes "37.5%".
    if (window.isStart && window.isEnd)
        return QStringLiteral("100% loaded");
    return QString::number(position * 100, 'f', 1) + QLatin1Char('%');
}

} // namespace

StatusBarContent statusBarContent(const StatusSnapshot &state)
{
    StatusBarContent content;
    content.busy = state.busy || state.counting;
    content.showProgress = content.busy;
    content.progress = state.progress;
    content.text = state.status;
    const bool json = state.displayFile && isJson(state.displayFile->path);
    // A foreground command's status takes precedence over the counting text, which also has to
    // wait for a progress value.
    if (state.counting && !state.busy && state.progress && state.displayFile)
        content.text = countingText(state, json);
    // The failure belongs to the status message, so once the counting text has replaced that
    // message nothing is marked as failed.
    content.failed = state.failed && content.text == state.status;
    // Without a source, a displayed file or a window there are no metrics, but the text, flags and
    // progress set above still count.
    if (!state.sourceFile || !state.displayFile || !state.window)
        return content;

    using Symbol = StatusMetric::Symbol;
    if (state.notice)
        content.metrics.append({Symbol::change, *state.notice, true});
    if (state.following != Following::off)
        content.metrics.append({Symbol::following,
                                state.following == Following::on ? QStringLiteral("Following")
                                                                 : QStringLiteral("Following paused"),
                                state.following == Following::on});
    // The length is that of the displayed file, so for a filtered view it is the size of the
    // result; the source's size follows as a metric of its own.
    const qint64 length = state.displayFile->length;
    content.metrics.append({state.filtered ? Symbol::filter : Symbol::storage,
                            formatBytes(length) + (state.filtered ? QStringLiteral(" result") : QString())});
    content.metrics.append({Symbol::encoding, encodingName(state.displayFile->encoding)});
    // As long as the file is shown, not only in the message that fades with
    // the next command.
    if (state.sourceFile->looksBinary)
        content.metrics.append({Symbol::binary, QStringLiteral("binary"), true});
    content.metrics.append({Symbol::count, countMetric(state, json)});
    if (state.filtered)
        content.metrics.append({Symbol::source, formatBytes(state.sourceFile->length) + QStringLiteral(" source")});
    if (state.caret)
        content.metrics.append({Symbol::caret, QStringLiteral("Ln %1, Col %2")
                                                   .arg(formatInteger(state.caret->line), formatInteger(state.caret->column))});
    content.metrics.append({Symbol::position, positionMetric(*state.window, state.position), true});
    return content;
}

QString formatInteger(qint64 value)
{
    // The C locale groups with commas once its default of no grouping is lifted.
    static const QLocale grouping = [] {
        QLocale locale = QLocale::c();
        locale.setNumberOptions(QLocale::DefaultNumberOptions);
        return locale;
    }();
    return grouping.toString(value);
}

QString formatBytes(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = 0;
    // The limit of 5 keeps unit inside the array, so larger values stay in PB. 1572864 is divided
    // twice, to 1536 and then 1.5, and gives "1.50 MB".
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', unit == 0 ? 0 : 2), QLatin1String(units[unit]));
}

