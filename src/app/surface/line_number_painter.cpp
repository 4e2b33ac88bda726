/*
 * Lays out and paints the line numbers beside the text, with the source line number added for
 * filter results. LineNumberPainter computes the labels for a scroll position and paints them;
 * LineNumberPicture keeps the painted result and asks shouldRepaint() whether it still holds.
 * measureGutterWidth() supplies a width in which those labels fit within set limits, and a
 * separate function paints the note about pending numbers.
 */
#include "surface/line_number_painter.h"

#include "text_lines.h"
#include "theme.h"
#include "viewer_typography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double topPadding = 12;
constexpr double minimumGutterWidth = 62;
constexpr double maximumGutterWidth = 260;
constexpr double labelRightInset = 10;
const QString pendingNote = QStringLiteral("Exact line numbers pending background scan");

QString sourcePart(qint64 sourceLine)
{
    return QStringLiteral("  [source ") + QString::number(sourceLine) + QLatin1Char(']');
}

} // namespace

qint64 countLogicalLines(QStringView text)
{
    return text.isEmpty() ? 0 : lineBreakCount(text) + 1;
}

double measureGutterWidth(qint64 startLine, qint64 lineCount, const std::optional<SourceLineList> &sourceLines)
{
    const qint64 first = std::max<qint64>(startLine, 1);
    const qint64 last = std::max(first + lineCount - 1, first);
    qint64 maxSource = 0;
    if (sourceLines) {
        for (const std::optional<qint64> &entry : *sourceLines) {
            if (entry)
                maxSource = std::max(maxSource, *entry);
        }
    }
    // The last line number and the largest source number are joined even if they belong to
    // different lines, so the result is an upper estimate for the whole list.
    QString widest = QString::number(last);
    if (maxSource != 0)
        widest += sourcePart(maxSource);
    // The 22 pixels added here exceed the 16 that labels() takes off again, so a label is cut only
    // when the upper limit has narrowed the gutter.
    const double width = QFontMetricsF(ViewerTypography::gutterFont()).horizontalAdvance(widest) + 22;
    // The limits grow with the text size, so a larger gutter font still fits.
    const double zoom = ViewerTypography::zoomPercent() / 100.0;
    return std::clamp(width, minimumGutterWidth * zoom, maximumGutterWidth * zoom);
}

QList<LineNumberPainter::Label> LineNumberPainter::labels(QSize size) const
{
    QList<Label> result;
    // lineHeight is a divisor below, so zero must be turned away here.
    if (logicalLineCount <= 0 || lineHeight <= 0)
        return result;
    const qint64 first = std::max<qint64>(0, qint64(std::floor((scrollOffset - topPadding) / lineHeight)));
    const qint64 stop = std::min(logicalLineCount, first + qint64(std::ceil(size.height() / lineHeight)) + 2);

    const QFontMetricsF metrics(ViewerTypography::gutterFont());
    const double glyphBaseline = metrics.ascent();
    const double maxLabelWidth = std::max(0.0, gutterWidth - 16);
    for (qint64 i = first; i < stop; ++i) {
        Label label;
        label.lineIndex = i;
        // A start below 1 means the number is not known yet, so an ellipsis stands in for it.
        label.number = startLine < 1 ? QStringLiteral("…") : QString::number(startLine + i);
        if (sourceLines && i < sourceLines->size() && (*sourceLines)[i])
            label.source = sourcePart(*(*sourceLines)[i]);
        label.width = std::min(metrics.horizontalAdvance(label.number + label.source), maxLabelWidth);
        // The gutter font may differ in height from the text font. Subtracting its ascent here,
        // which paint() adds back, puts both on the same baseline.
        label.topLeft = QPointF(gutterWidth - labelRightInset - label.width,
                                topPadding - scrollOffset + double(i) * lineHeight + baseline - glyphBaseline);
        result.append(label);
    }
    return result;
}

void LineNumberPainter::paint(QPainter &painter, QSize size) const
{
    const QFont font = ViewerTypography::gutterFont();
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    for (const Label &label : labels(size)) {
        // A label wider than the gutter allows is cut, never wrapped onto the
        // next line's label.
        painter.save();
        painter.setClipRect(QRectF(label.topLeft, QSizeF(label.width, metrics.height())));
        const QPointF origin = label.topLeft + QPointF(0, metrics.ascent());
        painter.setPen(Theme::lineNumber);
        painter.drawText(origin, label.number);
        if (!label.source.isEmpty()) {
            painter.setPen(Theme::sourceLineNumber);
            painter.drawText(origin + QPointF(metrics.horizontalAdvance(label.number), 0), label.source);
        }
        painter.restore();
    }
    painter.restore();
}

bool LineNumberPainter::shouldRepaint(const LineNumberPainter &old) const
{
    // Lists are compared by their shared buffer and size, not entry by entry, which keeps the test
    // cheap on every frame. The kept painter holds a reference to its buffer, so changing the
    // other list detaches it and shows up as a different pointer. Equal lists in separate buffers
    // merely cause a repaint.
    const bool sameSourceList = sourceLines.has_value() == old.sourceLines.has_value()
        && (!sourceLines || (sourceLines->constData() == old.sourceLines->constData()
                             && sourceLines->size() == old.sourceLines->size()));
    return startLine != old.startLine || logicalLineCount != old.logicalLineCount
        || scrollOffset != old.scrollOffset || lineHeight != old.lineHeight || baseline != old.baseline
        || gutterWidth != old.gutterWidth || !sameSourceList;
}

void LineNumberPicture::draw(QPainter &target, const LineNumberPainter &labels, QSize size, qreal devicePixelRatio)
{
    // The pixmap is measured in device pixels: 60 by 400 at a ratio of 1.5 needs 90 by 600.
    // m_painted is tested first because it is empty before the first draw.
    if (!m_painted || labels.shouldRepaint(*m_painted) || m_picture.size() != size * devicePixelRatio) {
        m_picture = QPixmap(size * devicePixelRatio);
        m_picture.setDevicePixelRatio(devicePixelRatio);
        // A new pixmap's content is undefined, so it is cleared before the labels are painted onto
        // it.
        m_picture.fill(Qt::transparent);
        // This painter ends with the block, before the pixmap is drawn onto target.
        QPainter picture(&m_picture);
        labels.paint(picture, size);
        m_painted = labels;
    }
    target.drawPixmap(0, 0, m_picture);
}

void paintPendingLineNumbersNote(QPainter &painter, double width, int logicalDpiY)
{
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("sans-serif")});
    // Converts 10.5 pixels to points, so the note keeps its pixel height at any DPI: at 96 it is
    // 7.875 points.
    font.setPointSizeF(10.5 * 72.0 / logicalDpiY);
    const QFontMetricsF metrics(font);
    const QSizeF box(metrics.horizontalAdvance(pendingNote) + 16, metrics.height() + 8);
    const QRectF rect(width - 10 - box.width(), 8, box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Theme::noteBorder);
    painter.setBrush(Theme::noteBackground);
    // The half pixel inset centres the one pixel border on whole pixels, which keeps its straight
    // edges sharp.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(font);
    painter.setPen(Theme::noteText);
    painter.drawText(QPointF(rect.left() + 8, rect.top() + 4 + metrics.ascent()), pendingNote);
    painter.restore();
}
