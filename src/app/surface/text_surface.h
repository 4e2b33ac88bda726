#pragma once

#include "surface/line_matches.h"
#include "surface/line_number_painter.h"
#include "surface/surface_layout.h"
#include "text_match_finder.h"
#include "viewer_typography.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class OffsetAnimation;
class QMenu;

// The text shown continues the one before it: units code units and rows were
// added to (positive) or removed from (negative) its front. The view stays on
// the same text, and so do the selection and the caret. Applied once per serial.
struct TextShift
{
    qint64 serial = 0;
    qsizetype units = 0;
    qsizetype rows = 0;
};

// What the surface shows: the text of one display window, the line numbers of
// its gutter, the highlighted match and the key that decides whether the
// user's selection survives this content. The other matches of the query are
// found by the surface's match finder, which changes apart from the content.
struct TextSurfaceContent
{
    QString text;
    std::optional<SourceLineList> sourceLines;
    qint64 startLine = 1;
    std::optional<qint64> highlightStart;
    std::optional<qint64> highlightLength;
    // A line, from 0, shown with a background of its own: the one gone to.
    std::optional<qsizetype> markedLine;
    QString key;
    std::optional<TextShift> shift;
};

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

    // The selection key of one install of a window and its highlight:
    // serial:start:end:highlightStart:highlightLength. The serial makes the
    // same window installed again new content, not a redraw of the last.
    static QString contentKey(qint64 serial, qint64 windowStart, qint64 windowEnd,
                              std::optional<qint64> highlightStart, std::optional<qint64> highlightLength);

    // Shows new content. The same text under the key of the present content
    // keeps the user's selection; new text or another key starts with none.
    void setContent(const TextSurfaceContent &content);
    // The content has gone (no file is shown): whatever comes next is new and
    // starts with no selection, even the same text under the same key.
    void forgetContent() { m_hasContent = false; }
    const QString &text() const { return m_layout.text(); }
    // Finds the matches shown in a light colour in the lines in view; none
    // without a finder. The same finder again keeps the matches found so far.
    void setMatchFinder(std::shared_ptr<const TextMatchFinder> finder);
    // The light-coloured matches of the lines in view, in text order.
    QList<TextRange> matchesInView() const;
    ViewerLineMetrics metrics() const { return m_metrics; }
    double gutterWidth() const { return m_gutterWidth; }
    LineNumberPainter gutterPainter() const;

    std::optional<qsizetype> markedLine() const { return m_markedLine; }
    // The lines shown wait for their numbers from the count; a text without
    // lines waits for none.
    bool isLineNumberPending() const { return m_startLine < 1 && !text().isEmpty(); }
    // The line, from 0, that holds the character at index.
    qsizetype lineOfIndex(qsizetype index) const { return m_layout.lineOf(index); }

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
    // Where the vertical offset comes to rest: the end of a running animation.
    double scrollDestination() const;
    double horizontalPixels() const { return m_horizontalOffset; }
    double horizontalMaxExtent() const;
    void jumpHorizontalTo(double pixels);
    // Scrolls horizontally so that the highlighted match is in view; to the
    // left edge when nothing is highlighted.
    void revealHighlight();

    // Takes the viewer font, line height and gutter of the present text size,
    // keeping the line at the top of the view at the top.
    void applyTypography();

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
    // The part of a wheel step that the text could not take: the view rests
    // at that edge (positive dy is down).
    void wheelAtEdge(double dy);
    // The wheel or a line key moves the view by dy pixels (positive is down).
    void scrolledByUser(double dy);
    // Ctrl and the wheel: steps up (positive) or down in text size.
    void zoomRequested(int steps);
    // A double click on a line, or Enter on the caret's line (from 0); characterIndex
    // is the character clicked, or the caret.
    void lineActivated(qsizetype lineIndex, qsizetype characterIndex);
    // Finding the query's matches in a line failed (its text says why); the
    // line shows none. Once per match finder.
    void matchesFailed(const QString &text);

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
    const QList<TextRange> &matchesOf(qsizetype lineIndex) const;
    qsizetype indexAt(QPointF viewportPoint, SurfaceLayout::Hit hit = SurfaceLayout::Hit::nearestBoundary) const;
    // The lines [first, stop) that reach into the rows from top to bottom of the viewport.
    std::pair<qsizetype, qsizetype> linesBetween(double top, double bottom) const;
    double textLeft() const;
    SurfaceLayout::Span visibleSpan() const;
    void setVerticalOffset(double pixels);
    void clampOffsets();
    // Moves the view, a running animation included, by rows as the text before it grew by them.
    void followFrontShift(const TextShift &shift);
    double visibleTextWidth() const;
    void updateHorizontalScrollBar();
    void changeSelection(qsizetype anchor, qsizetype caret, bool byUser);
    void selectAllByUser();
    void moveCaretByKey(bool forward, bool extend, bool byWord);
    bool moveCaretByLine(bool down, bool extend);
    void ensureCaretVisible();
    void restartCaretBlink();
    void paintLine(QPainter &painter, qsizetype lineIndex, double top);
    void fillBackground(QPainter &painter, const QRectF &area, const QColor &colour) const;
    void paintGutter(QPainter &painter);

    ViewerLineMetrics m_metrics;
    SurfaceLayout m_layout;
    std::optional<SourceLineList> m_sourceLines;
    qint64 m_startLine = 1;
    qint64 m_lineCount = 0;
    std::optional<qsizetype> m_markedLine;
    // Filled as lines come into view, also while painting.
    mutable LineMatches m_matches;
    QString m_key;
    bool m_hasContent = false;
    qint64 m_shiftSerial = 0;
    // The user, or a line gone to, put the caret where it is: it stays on its
    // text as the text before it changes.
    bool m_caretPlaced = false;
    double m_gutterWidth = 62;
    double m_cornerRadius = 0;

    qsizetype m_anchor = 0;
    qsizetype m_caret = 0;
    // Where Up or Down left the caret, and the x it aims for in the text, so
    // a run of them keeps one column.
    std::optional<std::pair<qsizetype, double>> m_lineMoveGoal;
    bool m_dragging = false;
    // Where and when the last double click was: a press soon after at the
    // same place is the third click, which selects the line.
    QPointF m_doubleClickAt;
    QElapsedTimer m_sinceDoubleClick;
    bool m_caretVisible = false;
    QTimer m_caretTimer;

    double m_verticalOffset = 0;
    double m_horizontalOffset = 0;
    OffsetAnimation *m_animation = nullptr;

    LineNumberPicture m_gutterPicture;
    PaintStats m_paintStats;
};
