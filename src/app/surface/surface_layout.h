#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTextLayout;

// The highlighted UTF-16 range [first, second) of a text of textLength code
// units: cut at the end of the text, absent when it does not start inside it.
std::optional<std::pair<qsizetype, qsizetype>> highlightRange(qsizetype textLength, std::optional<qint64> start,
                                                              std::optional<qint64> length);

// Advance of every character in the viewer font as the text layout gives it,
// measured once per character. The sums of these advances place the slices of
// a line that are laid out, and give the widths of the lines.
class AdvanceCache
{
public:
    explicit AdvanceCache(const QFont &font);
    // Inline for the common case: every code unit of a new window passes here.
    double advance(char32_t codePoint)
    {
        if (codePoint < 0x10000 && m_basic[codePoint] >= 0)
            return m_basic[codePoint];
        return measure(codePoint);
    }
    double tabWidth() const { return m_tabWidth; }

private:
    double measure(char32_t codePoint);

    QFontMetricsF m_metrics;
    std::vector<double> m_basic;
    QHash<char32_t, double> m_supplementary;
    double m_tabWidth = 0;
};

// The text surface's text as it is laid out, without a widget: its lines, the
// parts of them laid out, and the hit testing between characters and pixels.
// Lines are never wrapped and are all lineHeight tall, below a padding; x is
// measured from the start of a line, y from the top of the content. Of a line
// only a slice around the columns asked for is laid out, placed by the summed
// advances of the characters before it. The layouts are cached, so painting
// and hit testing read the same one and cannot disagree.
class SurfaceLayout
{
public:
    struct Line
    {
        qsizetype start = 0;
        qsizetype end = 0; // before the terminator
        qsizetype firstBlock = 0;
        double width = 0;
        // Holds right-to-left text or explicit direction marks, whose visual
        // order only a layout of the whole line gets right.
        bool bidirectional = false;
    };

    // A part [from, to) of a line laid out on its own, starting x pixels
    // right of the line's start.
    struct Slice
    {
        qsizetype lineIndex = 0;
        qsizetype from = 0;
        qsizetype to = 0;
        double x = 0;
        double width = 0;
    };

    // The pixels of every line that are in view: width wide from left.
    struct Span
    {
        double left = 0;
        double width = 0;
    };

    enum class Hit { nearestBoundary, characterUnder };

    SurfaceLayout(const QFont &font, double lineHeight);

    // Nothing laid out for the old text is kept.
    void setText(const QString &text);
    void setTypography(const QFont &font, double lineHeight);
    // The characters [first, second) are laid out in bold.
    void setHighlight(std::optional<std::pair<qsizetype, qsizetype>> highlight);

    const QString &text() const { return m_text; }
    std::optional<std::pair<qsizetype, qsizetype>> highlight() const { return m_highlight; }
    qsizetype lineCount() const { return m_lines.size(); }
    const Line &line(qsizetype lineIndex) const { return m_lines.at(lineIndex); }
    // The width of the widest line.
    double textWidth() const { return m_textWidth; }
    double spaceWidth() const { return m_advances.advance(U' '); }
    double lineHeight() const { return m_lineHeight; }
    double contentHeight() const;

    // The line that holds the character at index.
    qsizetype lineOf(qsizetype index) const;
    // The line at y, or the first or last line above or below them all.
    qsizetype lineAtY(double y) const;
    // The lines [first, stop) that reach into the rows from top to bottom.
    std::pair<qsizetype, qsizetype> linesBetween(double top, double bottom) const;
    // The first and the last line wholly inside the rows from top to bottom,
    // or the line nearest them when none is.
    std::pair<qsizetype, qsizetype> linesInside(double top, double bottom) const;

    Slice sliceOf(qsizetype lineIndex, qsizetype firstColumn, qsizetype endColumn) const;
    Slice visibleSlice(qsizetype lineIndex, Span view) const;
    Slice sliceAtX(qsizetype lineIndex, double x, Span view) const;
    Slice sliceHolding(qsizetype index, Span view) const;
    const QTextLayout &layoutOf(const Slice &slice) const;
    double xAt(const Slice &slice, qsizetype index) const;
    QList<std::pair<double, double>> extentsOf(const Slice &slice, qsizetype from, qsizetype to) const;
    // The extents of a selection [from, to): a selected line break shows as a
    // space's width after the line.
    QList<std::pair<double, double>> selectionExtents(const Slice &slice, qsizetype from, qsizetype to) const;

    // x of the caret before index, in the layout painted for view.
    double cursorToX(qsizetype index, Span view) const;
    // The index of the caret position nearest x on a line, or of the
    // character under x.
    qsizetype xToCursor(qsizetype lineIndex, double x, Span view, Hit hit = Hit::nearestBoundary) const;

    // A frame keeps, of the layouts made before it, those it paints again:
    // a scroll step lays out only the lines that came into view.
    void startFrame();
    void endFrame();

    // The caret positions one character, or one word, on; the line's end
    // and the next line's start are one position apart.
    qsizetype nextPosition(qsizetype index) const;
    qsizetype previousPosition(qsizetype index) const;
    qsizetype nextWordStart(qsizetype index) const;
    qsizetype previousWordStart(qsizetype index) const;
    // The word (or the run of one other character) that holds the character
    // at index; empty at a line's end.
    std::pair<qsizetype, qsizetype> wordAt(qsizetype index) const;
    // The line that holds index with its line break, so a copy of it is a whole line.
    std::pair<qsizetype, qsizetype> lineWithBreakAt(qsizetype index) const;

private:
    void rebuildLines();
    double step(qsizetype index, double x) const;
    double xOf(const Line &line, qsizetype column) const;
    qsizetype columnAt(const Line &line, double x) const;
    std::unique_ptr<QTextLayout> createLayout(const Slice &slice) const;

    QFont m_font;
    double m_lineHeight = 0;
    // Filled lazily as characters are met, also while painting.
    mutable AdvanceCache m_advances;
    QString m_text;
    QList<Line> m_lines;
    QList<double> m_blockX;
    double m_textWidth = 0;
    std::optional<std::pair<qsizetype, qsizetype>> m_highlight;
    // The layouts of the last frame, by [from, to), and those made since for
    // hit testing.
    mutable QHash<std::pair<qsizetype, qsizetype>, std::shared_ptr<QTextLayout>> m_layouts;
    QHash<std::pair<qsizetype, qsizetype>, std::shared_ptr<QTextLayout>> m_previousLayouts;
};
