#pragma once

#include "line_number_painter.h"
#include "viewer_typography.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QList>
#include <QHash>
#include <QPixmap>
#include <QStaticText>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QMenu;
class QPainterPath;
class QVariantAnimation;

// What the surface shows: the text of one display window, the line numbers of
// its gutter, the highlighted match and the key that decides whether the
// user's selection survives this content.
struct TextSurfaceContent
{
    QString text;
    std::optional<SourceLineList> sourceLines;
    qint64 startLine = 1;
    std::optional<qint64> highlightStart;
    std::optional<qint64> highlightLength;
    QString key;
};

// The highlighted UTF-16 range [first, second) of a text of textLength code
// units: cut at the end of the text, absent when it does not start inside it.
std::optional<std::pair<qsizetype, qsizetype>> highlightRange(qsizetype textLength, std::optional<qint64> start,
                                                              std::optional<qint64> length);

namespace internal {

// Advance of every character in the viewer font, measured once per character.
// The surface places each character at the sum of the advances before it, so
// painting a slice of a long line and hit-testing agree wherever the slice
// starts, whatever the widths of the glyphs (wide CJK, fallback fonts).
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

} // namespace internal

// The read-only text view of the screen: a window's text without wrapping,
// every line exactly lineHeight tall, scrolled by pixels, with its own
// selection, caret, copy and context menu, and the line-number gutter painted
// along its left edge. Only the visible lines, and of a long line only its
// visible columns, are laid out and painted.
class TextSurface : public QAbstractScrollArea
{
    Q_OBJECT

public:
    struct PaintStats
    {
        qint64 lines = 0;
        qint64 codeUnits = 0;
    };

    explicit TextSurface(QWidget *parent = nullptr);
    ~TextSurface() override;

    // The selection key of a window and its highlight: start:end:highlightStart:highlightLength.
    static QString contentKey(qint64 windowStart, qint64 windowEnd, std::optional<qint64> highlightStart,
                              std::optional<qint64> highlightLength);

    // Shows new content. A content with the key of the present one keeps the
    // user's selection; another key starts with no selection.
    void setContent(const TextSurfaceContent &content);
    const QString &text() const { return m_text; }
    ViewerLineMetrics metrics() const { return m_metrics; }
    double gutterWidth() const { return m_gutterWidth; }
    LineNumberPainter gutterPainter() const;

    qsizetype anchor() const { return m_anchor; }
    qsizetype caret() const { return m_caret; }
    qsizetype selectionStart() const { return std::min(m_anchor, m_caret); }
    qsizetype selectionEnd() const { return std::max(m_anchor, m_caret); }
    QString selectedText() const;
    // A selection made by the program: reported with byUser false.
    void setSelection(qsizetype anchor, qsizetype caret);
    void copy() const;
    QMenu *createContextMenu();

    double pixels() const { return m_verticalOffset; }
    double maxExtent() const;
    double viewportExtent() const;
    void jumpTo(double pixels);
    void animateTo(double pixels, int milliseconds);
    bool isAnimating() const;
    double horizontalPixels() const { return m_horizontalOffset; }
    double horizontalMaxExtent() const;
    void jumpHorizontalTo(double pixels);
    // Scrolls horizontally so that the highlighted match is in view; to the
    // left edge when nothing is highlighted.
    void revealHighlight();

    // Rounds the left corners, so the surface fits a rounded card.
    void setCornerRadius(double radius);

    // Viewport position of the caret before the character at index, mid-line.
    QPointF pointForIndex(qsizetype index) const;
    // What the last paint laid out: lines and code units of text.
    PaintStats lastPaintStats() const { return m_paintStats; }

    // Tried first for every key press; true when it handled the key.
    std::function<bool(QKeyEvent *)> keyHandler;

signals:
    void selectionChanged(qsizetype start, qsizetype end, bool byUser);
    void verticalScrolled(double pixels);
    // A wheel step that could not move the view: it rests at that edge
    // (positive dy is down).
    void wheelAtEdge(double dy);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Line
    {
        qsizetype start = 0;
        qsizetype end = 0; // before the terminator
        qsizetype firstBlock = 0;
        double width = 0;
    };

    void rebuildLines();
    enum class Hit { nearestBoundary, characterUnder };

    double step(qsizetype index, double x) const;
    double xOf(const Line &line, qsizetype column) const;
    qsizetype columnAt(const Line &line, double x, Hit hit = Hit::nearestBoundary) const;
    qsizetype lineOf(qsizetype index) const;
    qsizetype indexAt(QPointF viewportPoint, Hit hit = Hit::nearestBoundary) const;
    double textLeft() const;
    double contentHeight() const;
    void setVerticalOffset(double pixels);
    void clampOffsets();
    double visibleTextWidth() const;
    void updateHorizontalScrollBar();
    void changeSelection(qsizetype anchor, qsizetype caret, bool byUser);
    void selectAllByUser();
    void selectWordAt(qsizetype index);
    qsizetype nextPosition(qsizetype index) const;
    qsizetype previousPosition(qsizetype index) const;
    void moveCaretByKey(bool forward, bool extend);
    void ensureCaretVisible();
    void restartCaretBlink();
    void paintLine(QPainter &painter, qsizetype lineIndex, double top, double visibleLeft, double visibleRight);
    QPainterPath backgroundShape() const;
    void drawRun(QPainter &painter, double x, double baseline, qsizetype start, qsizetype end, bool highlighted);
    void paintGutter(QPainter &painter);
    void paintPendingNote(QPainter &painter);

    ViewerLineMetrics m_metrics;
    QFont m_font;
    QFont m_boldFont;
    // Filled lazily as characters are met, also while painting.
    mutable internal::AdvanceCache m_advances;
    QString m_text;
    QList<Line> m_lines;
    QList<double> m_blockX;
    double m_textWidth = 0;
    std::optional<SourceLineList> m_sourceLines;
    qint64 m_startLine = 1;
    qint64 m_lineCount = 0;
    std::optional<std::pair<qsizetype, qsizetype>> m_highlight;
    QString m_key;
    bool m_hasContent = false;
    double m_gutterWidth = 62;
    double m_cornerRadius = 0;

    qsizetype m_anchor = 0;
    qsizetype m_caret = 0;
    bool m_dragging = false;
    bool m_caretVisible = false;
    QTimer m_caretTimer;

    double m_verticalOffset = 0;
    double m_horizontalOffset = 0;
    QVariantAnimation *m_animation = nullptr;

    std::optional<LineNumberPainter> m_gutterPainted;
    QPixmap m_gutterPicture;
    // The shaped runs of the last frame, by [start, end): a scroll step
    // shapes only the lines that came into view.
    QHash<std::pair<qsizetype, qsizetype>, QStaticText> m_runs;
    QHash<std::pair<qsizetype, qsizetype>, QStaticText> m_previousRuns;
    PaintStats m_paintStats;
};
