#pragma once

#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringView>

#include <optional>

class QPainter;

// Source line number of every shown line of a line-filter result; an entry is
// absent where a line carried no label.
using SourceLineList = QList<std::optional<qint64>>;

// Number of lines of a text as text_lines splits it; 0 for no text.
qint64 countLogicalLines(QStringView text);

// Width of the gutter that fits the widest label of the lines shown, 62..260.
double measureGutterWidth(qint64 startLine, qint64 lineCount, const std::optional<SourceLineList> &sourceLines);

// Paints the line numbers of one gutter picture. Made afresh for every scroll
// movement; its fields are the whole input of the picture.
class LineNumberPainter
{
public:
    struct Label
    {
        qint64 lineIndex = 0;
        QString number;
        QString source;
        QPointF topLeft;
        double width = 0;
    };

    qint64 startLine = 0;
    qint64 logicalLineCount = 0;
    double scrollOffset = 0;
    double lineHeight = 0;
    double baseline = 0;
    std::optional<SourceLineList> sourceLines;
    double gutterWidth = 0;

    // The labels painted on a canvas of this size: only the visible lines and
    // two more, each ending 10 pixels from the gutter's right edge, its
    // baseline on the baseline of its text line.
    QList<Label> labels(QSize size) const;
    void paint(QPainter &painter, QSize size) const;
    bool shouldRepaint(const LineNumberPainter &old) const;
};

// The labels of the gutter kept as a picture until one of the painter's
// inputs changes, so a frame that scrolls nothing paints no text there.
class LineNumberPicture
{
public:
    // Draws the labels at the top left of target, on a canvas of this size.
    void draw(QPainter &target, const LineNumberPainter &labels, QSize size, qreal devicePixelRatio);

private:
    std::optional<LineNumberPainter> m_painted;
    QPixmap m_picture;
};

// Paints the note that the exact line numbers wait for the background count,
// at the top right of a canvas width pixels wide.
void paintPendingLineNumbersNote(QPainter &painter, double width, int logicalDpiY);
