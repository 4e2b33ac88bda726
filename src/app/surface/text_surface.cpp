/*
 * Keeps the text view's pixel offsets, caret and selection, and paints the rows and columns in
 * view. Keys and mouse points become text indexes through SurfaceLayout and then go to
 * changeSelection, which stores and reports them; painting reads the same layout with the same
 * visible span, so a click meets what is drawn. Scrolls end in setVerticalOffset, which reports
 * them, while the corrections for new text, a front shift or new typography write the offset
 * directly and stay unreported. Layout and gutter width have to be up to date before offsets are
 * clamped, because the extents are computed from both.
 */
#include "surface/text_surface.h"

#include "surface/offset_animation.h"
#include "theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// The layout counts its rows from the same constant. Row positions computed here match lineAtY and
// linesBetween only while both use one value.
constexpr double padding = ViewerTypography::textPadding;
constexpr double caretWidth = 1.5;

} // namespace

TextSurface::TextSurface(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_metrics(ViewerTypography::measure())
    , m_layout(ViewerTypography::textFont(), m_metrics.lineHeight)
    , m_matches([this](const QString &text) { emit matchesFailed(text); })
    , m_animation(new OffsetAnimation(this))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The vertical offset has no bar: it lives in m_verticalOffset, fractions included, and is
    // told through verticalScrolled.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    // Qt does not clear the viewport before a paint with this attribute, so paintEvent has to fill
    // the whole exposed area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    // Each step is clamped again, since the extent can shrink during a run, for instance when the
    // viewport grows taller.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setVerticalOffset(std::clamp(value.toDouble(), 0.0, maxExtent())); });
    // The offset at rest is reported once more, no longer animating.
    connect(m_animation, &QVariantAnimation::finished, this, [this] { emit verticalScrolled(m_verticalOffset); });

    // The bar's whole-pixel value replaces the offset only when the bar itself is moved, as
    // updateHorizontalScrollBar blocks this signal for its own changes.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { jumpHorizontalTo(value); });

    connect(&m_caretTimer, &QTimer::timeout, this, [this] {
        m_caretVisible = !m_caretVisible;
        viewport()->update();
    });
}

TextSurface::~TextSurface() = default;

QString TextSurface::contentKey(qint64 serial, qint64 windowStart, qint64 windowEnd,
                                std::optional<qint64> highlightStart, std::optional<qint64> highlightLength)
{
    // An absent highlight is written as -1 and 0: serial 3 with the window 0 to 100 and no
    // highlight gives "3:0:100:-1:0".
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(serial).arg(windowStart).arg(windowEnd)
        .arg(highlightStart.value_or(-1)).arg(highlightLength.value_or(0));
}

// Takes the content in by one of three routes. A shift not seen before keeps the caret, selection
// and view on their text; the same key with the same text keeps the selection; anything else puts
// the caret at the start. A new mark overrides the last two and takes the caret to its line.
void TextSurface::setContent(const TextSurfaceContent &content)
{
    // Another file can have a window with the same bounds: a selection is kept
    // only while the text it selects stays.
    const bool newText = content.text != m_layout.text();
    const bool sameContent = m_hasContent && content.key == m_key && !newText;
    // A shift counts once. Its serial is remembered, so the same content handed in again does not
    // move the caret and the view a second time.
    const bool continued = m_hasContent && content.shift && content.shift->serial != m_shiftSerial;
    if (content.shift)
        m_shiftSerial = content.shift->serial;
    if (newText) {
        m_layout.setText(content.text);
        // Matches are asked for by line index, and after a change of text an index stands for
        // another line.
        m_matches.clear();
    }
    m_hasContent = true;
    m_key = content.key;
    m_sourceLines = content.sourceLines;
    m_startLine = content.startLine;
    m_lineCount = m_sourceLines ? m_sourceLines->size() : countLogicalLines(text());
    // This has to follow setText, because the range is cut to the length of the text now in the
    // layout.
    m_layout.setHighlight(highlightRange(text().size(), content.highlightStart, content.highlightLength));
    // The line gone to takes the caret, so Enter and the arrows start there.
    const bool newMark = content.markedLine && (!sameContent || content.markedLine != m_markedLine);
    m_markedLine = content.markedLine;
    m_gutterWidth = measureGutterWidth(m_startLine, m_lineCount, m_sourceLines);

    if (continued) {
        // The same text with more, or less, before it: the caret, the
        // selection, a run of Up and Down and the view stay on it.
        // A caret still where new content put it stays at the text's start.
        const qsizetype length = text().size();
        const qsizetype units = m_caretPlaced ? content.shift->units : 0;
        // Text taken away from the front gives negative units: with -40 a caret at 100 goes to 60,
        // and one at 10 is held at 0.
        const auto shifted = [&](qsizetype index) { return std::clamp<qsizetype>(index + units, 0, length); };
        // The goal is moved while its index still equals the old caret. After changeSelection the
        // two would no longer match, and the next Up or Down would lose the column it came from.
        if (m_lineMoveGoal && m_lineMoveGoal->first == m_caret)
            m_lineMoveGoal->first = shifted(m_caret);
        changeSelection(shifted(m_anchor), shifted(m_caret), false);
        followFrontShift(*content.shift);
    } else {
        if (!sameContent) {
            // A drag, a goal column and a caret placed by the user all refer to positions in the
            // old text.
            m_dragging = false;
            m_lineMoveGoal.reset();
            m_caretPlaced = false;
            // The program places a new text itself after the next frame. Pulling the
            // old offset into range is no scroll of the user's: reported, it would
            // read as reaching an edge and page the view away from the new text.
            m_animation->stop();
            m_verticalOffset = std::min(m_verticalOffset, maxExtent());
        }
        if (newMark) {
            // A mark outside the text puts the caret on the first or last line, while paintEvent
            // compares the unclamped number and draws no band for it.
            const qsizetype lineStart =
                m_layout.line(std::clamp<qsizetype>(*m_markedLine, 0, m_layout.lineCount() - 1)).start;
            // Told even where the caret already stood: the screen forgets the
            // caret with the content it replaced.
            if (lineStart == m_anchor && lineStart == m_caret)
                emit selectionChanged(lineStart, lineStart, false);
            else
                changeSelection(lineStart, lineStart, false);
            // The caret now belongs to a line, so a later front shift moves it with that line
            // instead of leaving it at its index.
            m_caretPlaced = true;
        } else if (sameContent) {
            const qsizetype length = text().size();
            changeSelection(std::min(m_anchor, length), std::min(m_caret, length), false);
        } else {
            changeSelection(0, 0, false);
        }
    }
    // The widest line and the gutter can both have changed, which alters how far the text scrolls
    // sideways and the range of the bar.
    clampOffsets();
    viewport()->update();
}

void TextSurface::setMatchFinder(std::shared_ptr<const TextMatchFinder> finder)
{
    if (m_matches.setFinder(std::move(finder)))
        viewport()->update();
}

const QList<TextRange> &TextSurface::matchesOf(qsizetype lineIndex) const
{
    const SurfaceLayout::Line &line = m_layout.line(lineIndex);
    return m_matches.of(lineIndex, text(), line.start, line.end);
}

// Whole lines are searched, so matches to the left or right of the visible columns are included.
QList<TextRange> TextSurface::matchesInView() const
{
    QList<TextRange> matches;
    const auto [first, stop] = linesBetween(0, viewport()->height());
    for (qsizetype i = first; i < stop; ++i)
        matches.append(matchesOf(i));
    return matches;
}

// Holds the place in the text by carrying the offsets over as lines and space widths, both read
// before the metrics are replaced. At a line height of 20 an offset of 200 is ten lines; at 24 it
// becomes 240.
void TextSurface::applyTypography()
{
    const double topLine = m_verticalOffset / m_metrics.lineHeight;
    // The lower bound of 1 keeps a font whose space has no width from causing a division by zero.
    const double leftColumns = m_horizontalOffset / std::max(1.0, m_layout.spaceWidth());
    m_metrics = ViewerTypography::measure();
    m_layout.setTypography(ViewerTypography::textFont(), m_metrics.lineHeight);
    // The horizontal extent used below subtracts the gutter, so the gutter is measured first.
    m_gutterWidth = measureGutterWidth(m_startLine, m_lineCount, m_sourceLines);
    // Not a scroll of the user's: reported, it could read as reaching an edge.
    m_animation->stop();
    m_verticalOffset = std::clamp(topLine * m_metrics.lineHeight, 0.0, maxExtent());
    m_horizontalOffset = std::clamp(leftColumns * m_layout.spaceWidth(), 0.0, horizontalMaxExtent());
    clampOffsets();
    viewport()->update();
}

LineNumberPainter TextSurface::gutterPainter() const
{
    return LineNumberPainter{m_startLine,         m_lineCount,       m_verticalOffset, m_metrics.lineHeight,
                             m_metrics.baseline, m_sourceLines, m_gutterWidth};
}

// A point above or below all lines still gives an index, on the first or last line, which lets a
// drag outside the viewport go on selecting.
qsizetype TextSurface::indexAt(QPointF viewportPoint, SurfaceLayout::Hit hit) const
{
    return m_layout.xToCursor(m_layout.lineAtY(viewportPoint.y() + m_verticalOffset), viewportPoint.x() - textLeft(),
                              visibleSpan(), hit);
}

std::pair<qsizetype, qsizetype> TextSurface::linesBetween(double top, double bottom) const
{
    return m_layout.linesBetween(top + m_verticalOffset, bottom + m_verticalOffset);
}

QPointF TextSurface::pointForIndex(qsizetype index) const
{
    return {textLeft() + m_layout.cursorToX(index, visibleSpan()),
            padding - m_verticalOffset + (double(m_layout.lineOf(index)) + 0.5) * m_metrics.lineHeight};
}

// Viewport x at which every line starts, negative once scrolled far enough: a gutter of 50, a
// padding of 10 and an offset of 100 give -40. Subtracting it turns a viewport x into the layout's
// x.
double TextSurface::textLeft() const
{
    return m_gutterWidth + padding - m_horizontalOffset;
}

SurfaceLayout::Span TextSurface::visibleSpan() const
{
    return {m_horizontalOffset, visibleTextWidth()};
}

double TextSurface::maxExtent() const
{
    return std::max(0.0, m_layout.contentHeight() - viewportExtent());
}

double TextSurface::viewportExtent() const
{
    return viewport()->height();
}

// The caret's width is added so that a caret after the last character of the widest line can be
// brought into view. With a width of 500, a gutter of 50 and a padding of 10, the text has 430
// pixels: a line of 600 gives 171.5, and one of 200 gives 0.
double TextSurface::horizontalMaxExtent() const
{
    const double width = viewport()->width();
    const double minimumWidth = std::max(0.0, width - m_gutterWidth - 3 * padding);
    const double contentWidth = std::max(minimumWidth, m_layout.textWidth() + caretWidth);
    return std::max(0.0, contentWidth - std::max(0.0, width - m_gutterWidth - 2 * padding));
}

void TextSurface::jumpTo(double pixels)
{
    // A run left going would overwrite the new offset at its next step.
    m_animation->stop();
    setVerticalOffset(std::clamp(pixels, 0.0, maxExtent()));
}

void TextSurface::animateTo(double pixels, int milliseconds)
{
    const double target = std::clamp(pixels, 0.0, maxExtent());
    m_animation->stop();
    // With no duration or no distance there is nothing to animate. setVerticalOffset then reports
    // the move, or stays silent when the offset is already there.
    if (milliseconds <= 0 || target == m_verticalOffset) {
        setVerticalOffset(target);
        return;
    }
    // The run begins at the present offset, so a new target given in the middle of a run takes
    // over from where the view stands.
    m_animation->run(m_verticalOffset, target, milliseconds);
}

bool TextSurface::isAnimating() const
{
    return m_animation->isRunning();
}

double TextSurface::scrollDestination() const
{
    return m_animation->destination(m_verticalOffset);
}

// Not a scroll of the user's: the same text stays in view, so nothing is reported.
void TextSurface::followFrontShift(const TextShift &shift)
{
    const double dy = double(shift.rows) * m_metrics.lineHeight;
    // The ends of a run move together with the offset; otherwise its next step would take the view
    // back to where the text used to be.
    m_animation->shift(dy);
    m_verticalOffset = std::clamp(m_verticalOffset + dy, 0.0, maxExtent());
}

void TextSurface::jumpHorizontalTo(double pixels)
{
    const double offset = std::clamp(pixels, 0.0, horizontalMaxExtent());
    if (offset == m_horizontalOffset)
        return;
    m_horizontalOffset = offset;
    updateHorizontalScrollBar();
    viewport()->update();
}

double TextSurface::visibleTextWidth() const
{
    // In a viewport narrower than the gutter and both paddings this is zero, and paintEvent then
    // draws no text.
    return std::max(0.0, viewport()->width() - m_gutterWidth - 2 * padding);
}

void TextSurface::revealHighlight()
{
    const auto highlight = m_layout.highlight();
    if (!highlight)
        return jumpHorizontalTo(0);
    // Subtracting textLeft takes out the gutter, the padding and the present offset, which leaves
    // x from the start of the line.
    const double left = pointForIndex(highlight->first).x() - textLeft();
    const double right = pointForIndex(highlight->second).x() - textLeft();
    const double visible = visibleTextWidth();
    // Where the match cannot be seen from the left edge, a fifth of the view
    // before it keeps some of its context in sight.
    const double before = std::min(0.2 * visible, std::max(0.0, visible - (right - left)));
    // In a view of 500, a match from 800 to 860 gets 100 pixels before it and the offset 700. One
    // from 800 to 1250 leaves room for only 50, so the offset is 750 and the match ends at the
    // right edge. A match wider than the view starts at the left edge.
    jumpHorizontalTo(right + caretWidth <= visible ? 0.0 : left - before);
}

// The bar follows the offset without sending it back rounded to whole pixels.
void TextSurface::updateHorizontalScrollBar()
{
    QScrollBar *bar = horizontalScrollBar();
    const QSignalBlocker quiet(bar);
    // The range is set before the value, which Qt would otherwise cut to the old range. Rounding
    // up keeps the last fraction of a pixel in reach: for an extent of 171.5 the bar goes to 172,
    // and jumpHorizontalTo clamps that back.
    bar->setRange(0, int(std::ceil(horizontalMaxExtent())));
    bar->setPageStep(int(visibleTextWidth()));
    bar->setSingleStep(int(std::ceil(3 * m_layout.spaceWidth())));
    bar->setValue(int(std::lround(m_horizontalOffset)));
}

// Callers pass an offset already in range. The signal goes out last, once the new offset is
// stored, since a receiver may change the text or scroll again in reply.
void TextSurface::setVerticalOffset(double pixels)
{
    if (pixels == m_verticalOffset)
        return;
    m_verticalOffset = pixels;
    viewport()->update();
    emit verticalScrolled(m_verticalOffset);
}

// A vertical correction made here is reported as a scroll, as after a resize. setContent, for new
// or shifted text, and applyTypography bring the vertical offset into range themselves beforehand,
// so theirs goes unreported.
void TextSurface::clampOffsets()
{
    if (m_verticalOffset > maxExtent()) {
        m_animation->stop();
        setVerticalOffset(maxExtent());
    }
    if (m_horizontalOffset > horizontalMaxExtent()) {
        m_horizontalOffset = horizontalMaxExtent();
        viewport()->update();
    }
    updateHorizontalScrollBar();
}

void TextSurface::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    clampOffsets();
}

void TextSurface::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() == Qt::ControlModifier) {
        // A wheel notch is 120 units and the division keeps whole notches: 240 asks for two steps,
        // 60 for none. The event is consumed either way, so the text does not scroll while Ctrl is
        // held.
        if (const int steps = event->angleDelta().y() / 120)
            emit zoomRequested(steps);
        event->accept();
        return;
    }
    // Exact pixels are used when the device gives them. Otherwise notches are converted: one notch
    // at three lines and a line height of 20 makes 60 pixels.
    QPointF delta = event->pixelDelta();
    if (delta.isNull())
        delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * m_metrics.lineHeight;
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0)
        delta = QPointF(delta.y(), 0);
    if (delta.y() != 0) {
        // What the text cannot take is measured before the jump: the scroll can
        // join a window at once and shift the text under the offset.
        const double target = scrollDestination() - delta.y();
        // The rest keeps its sign. With an extent of 700, a target of 740 leaves 40 past the
        // bottom, and a target of -50 leaves -50 past the top.
        const double rest = target - std::clamp(target, 0.0, maxExtent());
        emit scrolledByUser(-delta.y());
        jumpTo(target);
        if (rest != 0)
            emit wheelAtEdge(rest);
    }
    if (delta.x() != 0)
        jumpHorizontalTo(m_horizontalOffset - delta.x());
    event->accept();
}

QString TextSurface::selectedText() const
{
    return text().mid(selectionStart(), selectionEnd() - selectionStart());
}

// Indexes outside the text are pulled to its nearest end. The caret may lie before the anchor,
// which is how a backward selection is held.
void TextSurface::setSelection(qsizetype anchor, qsizetype caret)
{
    const qsizetype length = text().size();
    changeSelection(std::clamp<qsizetype>(anchor, 0, length), std::clamp<qsizetype>(caret, 0, length), false);
}

void TextSurface::changeSelection(qsizetype anchor, qsizetype caret, bool byUser)
{
    // An unchanged pair sends no signal, which ends the exchange when a receiver hands the same
    // selection back.
    if (anchor == m_anchor && caret == m_caret)
        return;
    m_anchor = anchor;
    m_caret = caret;
    // Once the caret is placed it stays so through the program's own changes, until new content
    // resets it.
    m_caretPlaced = m_caretPlaced || byUser;
    restartCaretBlink();
    viewport()->update();
    emit selectionChanged(selectionStart(), selectionEnd(), byUser);
}

void TextSurface::selectAllByUser()
{
    changeSelection(0, text().size(), true);
}

void TextSurface::copy() const
{
    // An empty selection leaves the clipboard as it was.
    if (selectionStart() != selectionEnd())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TextSurface::moveCaretByKey(bool forward, bool extend, bool byWord)
{
    const auto moved = [&](qsizetype index) {
        if (byWord)
            return forward ? m_layout.nextWordStart(index) : m_layout.previousWordStart(index);
        return forward ? m_layout.nextPosition(index) : m_layout.previousPosition(index);
    };
    if (extend) {
        changeSelection(m_anchor, moved(m_caret), true);
    } else if (m_anchor != m_caret && !byWord) {
        // A plain arrow key first collapses a selection to its edge in the key's direction and
        // goes no further: with 4 to 9 selected, Right puts the caret at 9 and Left at 4. A move
        // by word starts from the caret instead.
        const qsizetype edge = forward ? selectionEnd() : selectionStart();
        changeSelection(edge, edge, true);
    } else {
        const qsizetype position = moved(m_caret);
        changeSelection(position, position, true);
    }
    ensureCaretVisible();
}

// Up and Down move the caret a line at the same x, and the view follows it.
// A caret out of view starts from the edge of the view the key moves to, so
// the key scrolls a line and the caret is on the line that came into view.
// Past the first or last line of the text the key is the view's, which pages
// into the neighbouring window.
bool TextSurface::moveCaretByLine(bool down, bool extend)
{
    const double lineHeight = m_metrics.lineHeight;
    const qsizetype last = m_layout.lineCount() - 1;
    const auto [firstInView, lastInView] = m_layout.linesInside(m_verticalOffset, m_verticalOffset + viewportExtent());
    qsizetype line = m_layout.lineOf(m_caret);
    if (line < firstInView || line > lastInView)
        line = down ? lastInView : firstInView;
    const qsizetype target = line + (down ? 1 : -1);
    // Nothing has been changed up to here, so keyPressEvent can still offer the key to keyHandler.
    if (target < 0 || target > last)
        return false;
    // Through a shorter line the caret keeps the column it came from.
    const double goalX = m_lineMoveGoal && m_lineMoveGoal->first == m_caret ? m_lineMoveGoal->second
                                                                           : pointForIndex(m_caret).x() - textLeft();
    // The point is the middle of the target line and may lie outside the viewport. indexAt adds
    // the offset and subtracts textLeft again, so only the line and goalX count.
    const qsizetype index =
        indexAt(QPointF(textLeft() + goalX, padding - m_verticalOffset + (double(target) + 0.5) * lineHeight));
    changeSelection(extend ? m_anchor : index, index, true);
    m_lineMoveGoal = std::pair(index, goalX);
    // The padding stays out of the view: reaching it would page at an edge.
    const double top = padding + double(target) * lineHeight;
    // Told before the view moves: a scroll seen while the program's own jump
    // still lands is taken for the program's.
    if (top < m_verticalOffset) {
        emit scrolledByUser(top - m_verticalOffset);
        jumpTo(top);
    } else if (top + lineHeight > m_verticalOffset + viewportExtent()) {
        // The view moves just far enough for the line to end at its lower edge: in a view of 300
        // at offset 0, a line from 290 to 310 scrolls by 10. The line then stands exactly at the
        // edge, which linesInside allows for.
        emit scrolledByUser(top + lineHeight - viewportExtent() - m_verticalOffset);
        jumpTo(top + lineHeight - viewportExtent());
    }
    ensureCaretVisible();
    return true;
}

// Scrolls sideways by the least that shows the whole caret. With 430 pixels in view from 0, a
// caret at 600 needs the offset 171.5.
void TextSurface::ensureCaretVisible()
{
    const double x = m_layout.cursorToX(m_caret, visibleSpan());
    const double visibleWidth = visibleTextWidth();
    if (x < m_horizontalOffset)
        jumpHorizontalTo(x);
    else if (x + caretWidth > m_horizontalOffset + visibleWidth)
        jumpHorizontalTo(x + caretWidth - visibleWidth);
}

bool TextSurface::event(QEvent *event)
{
    // The surface's own keys win over window shortcuts on the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            // Accepting the override makes Qt deliver the combination as an ordinary key press,
            // which keyPressEvent then handles.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// The order decides who gets a key. Up and Down move the caret first and reach keyHandler only
// when there is no line to go to or other modifiers are held. For the remaining keys keyHandler
// comes before the surface's own actions, and what nobody takes is ignored so that Qt passes it to
// the parent.
void TextSurface::keyPressEvent(QKeyEvent *event)
{
    // The keypad modifier is masked out because arrow keys can carry it.
    const bool lineKey = (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
        && (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier;
    if (lineKey && moveCaretByLine(event->key() == Qt::Key_Down, event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        return;
    }
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAllByUser();
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
               && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit lineActivated(m_layout.lineOf(m_caret), m_caret);
    } else if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)
               && (event->modifiers() & ~(Qt::ShiftModifier | Qt::ControlModifier | Qt::KeypadModifier))
                   == Qt::NoModifier) {
        moveCaretByKey(event->key() == Qt::Key_Right, event->modifiers() & Qt::ShiftModifier,
                       event->modifiers() & Qt::ControlModifier);
    } else {
        event->ignore();
        return;
    }
    event->accept();
}

void TextSurface::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // Qt has no event for a triple click. The third press arrives as an ordinary one, and counts
    // when it follows the double click within the system's interval and close to the same point.
    if (m_sinceDoubleClick.isValid()
        && m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (event->position() - m_doubleClickAt).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) {
        // Invalidating the timer makes a fourth press a plain click again. Without a drag, small
        // movements before the release leave the selected line as it is.
        m_sinceDoubleClick.invalidate();
        m_dragging = false;
        const qsizetype index = indexAt(event->position(), SurfaceLayout::Hit::characterUnder);
        const auto [start, end] = m_layout.lineWithBreakAt(index);
        changeSelection(start, end, true);
        return;
    }
    const qsizetype index = indexAt(event->position());
    m_dragging = true;
    changeSelection(event->modifiers() & Qt::ShiftModifier ? m_anchor : index, index, true);
}

void TextSurface::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    // A drag past an edge scrolls by as far as the pointer went past it.
    const QPointF at = event->position();
    const double textRight = viewport()->width() - padding;
    // Sideways the edges are those of the text area, so a pointer over the gutter already scrolls:
    // with the edge at 60, a pointer at 45 moves the offset by -15.
    const double textLeftEdge = m_gutterWidth + padding;
    if (at.y() < 0 || at.y() > viewport()->height())
        jumpTo(m_verticalOffset + (at.y() < 0 ? at.y() : at.y() - viewport()->height()));
    if (at.x() < textLeftEdge || at.x() > textRight)
        jumpHorizontalTo(m_horizontalOffset + (at.x() < textLeftEdge ? at.x() - textLeftEdge : at.x() - textRight));
    // The index is looked up after the scrolls, so it is the one under the pointer in the view as
    // it now stands.
    changeSelection(m_anchor, indexAt(at), true);
}

void TextSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    // What the mouse selected, by a drag or a double or triple click, is the
    // primary selection that a middle click pastes elsewhere.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && selectionStart() != selectionEnd())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TextSurface::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    // The character under the pointer is wanted, not the nearest boundary: on the right half of a
    // word's last letter that boundary lies after the word, and wordAt would select what follows.
    const qsizetype index = indexAt(event->position(), SurfaceLayout::Hit::characterUnder);
    const auto [start, end] = m_layout.wordAt(index);
    changeSelection(start, end, true);
    m_doubleClickAt = event->position();
    m_sinceDoubleClick.start();
    emit lineActivated(m_layout.lineOf(index), index);
}

QMenu *TextSurface::createContextMenu()
{
    auto *menu = new QMenu(this);
    QAction *copyAction = menu->addAction(tr("Copy"), this, &TextSurface::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    // The enabled states are fixed when the menu is built, so each request builds a new one.
    copyAction->setEnabled(selectionStart() != selectionEnd());
    QAction *selectAllAction = menu->addAction(tr("Select All"), this, &TextSurface::selectAllByUser);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(!text().isEmpty());
    return menu;
}

void TextSurface::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup returns at once, while the menu is still open. It therefore lives on the heap and is
    // deleted when it closes.
    menu->popup(event->globalPos());
}

void TextSurface::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartCaretBlink();
    viewport()->update();
}

void TextSurface::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_caretTimer.stop();
    m_caretVisible = false;
    viewport()->update();
}

// Shows the caret at once and starts the interval over, so it stays visible while it is being
// moved. The flash time covers a full cycle: 1000 milliseconds toggle the caret every 500. With a
// flash time of zero or less the timer is not started here.
void TextSurface::restartCaretBlink()
{
    if (!hasFocus())
        return;
    m_caretVisible = true;
    const int interval = QApplication::cursorFlashTime() / 2;
    if (interval > 0)
        m_caretTimer.start(interval);
}

void TextSurface::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    fillBackground(painter, area, Theme::textBackground);
    m_paintStats = {};
    // Has to come before the first paintLine. layoutOf then takes over the layouts of the last
    // frame that are still wanted, and endFrame lets the others go.
    m_layout.startFrame();

    const double textClipLeft = m_gutterWidth + padding;
    const double textClipWidth = visibleTextWidth();
    if (textClipWidth > 0) {
        painter.save();
        // A slice reaches a little past the visible columns, so the clip keeps its outer glyphs
        // off the gutter and the paddings.
        painter.setClipRect(QRectF(textClipLeft, 0, textClipWidth, viewport()->height()));
        painter.setPen(Theme::text);
        // QRect's bottom is the last row inside it, so one is added to get the end of the area.
        const auto [first, stop] = linesBetween(area.top(), area.bottom() + 1);
        // The band of the marked line is filled before the lines are painted, so their backgrounds
        // and text lie on top of it.
        if (m_markedLine && *m_markedLine >= first && *m_markedLine < stop) {
            const double lineHeight = m_metrics.lineHeight;
            const double top = padding - m_verticalOffset + double(*m_markedLine) * lineHeight;
            painter.fillRect(QRectF(textClipLeft, top, textClipWidth, lineHeight), Theme::markedLineBackground);
            painter.fillRect(QRectF(textClipLeft, top, 3, lineHeight), Theme::markedLineEdge);
        }
        for (qsizetype i = first; i < stop; ++i)
            paintLine(painter, i, padding - m_verticalOffset + double(i) * m_metrics.lineHeight);
        painter.restore();
    }
    m_layout.endFrame();
    // The gutter is painted after the restore, because the clip for the text leaves it out.
    paintGutter(painter);
    if (isLineNumberPending())
        paintPendingLineNumbersNote(painter, viewport()->width(), logicalDpiY());
}

// Paints from back to front: matches, highlight, selection, text, caret. Where ranges overlap, the
// later one is laid over the earlier.
void TextSurface::paintLine(QPainter &painter, qsizetype lineIndex, double top)
{
    const double lineHeight = m_metrics.lineHeight;
    const double left = textLeft();
    const SurfaceLayout::Slice slice = m_layout.visibleSlice(lineIndex, visibleSpan());
    const QTextLayout &layout = m_layout.layoutOf(slice);
    ++m_paintStats.lines;
    m_paintStats.codeUnits += slice.to - slice.from;

    // Backgrounds fill the whole line height, which the layout's own do not.
    const auto fill = [&](const QList<std::pair<double, double>> &extents, const QColor &colour) {
        for (const auto &[from, to] : extents) {
            if (to > from)
                painter.fillRect(QRectF(left + from, top, to - from, lineHeight), colour);
        }
    };
    // Of a long line's matches, only those that reach into the slice.
    const QList<TextRange> &matches = matchesOf(lineIndex);
    // The search needs the matches ordered by their ends. For the slice [10, 42) and the matches
    // 0-5, 8-12 and 40-44 it starts at 8-12, the first that ends after 10, and still takes 40-44,
    // which begins before 42. extentsOf cuts both to the slice.
    for (auto match = std::upper_bound(matches.begin(), matches.end(), slice.from,
                                       [](qsizetype from, const TextRange &range) { return from < range.second; });
         match != matches.end() && match->first < slice.to; ++match)
        fill(m_layout.extentsOf(slice, match->first, match->second), Theme::matchBackground);
    if (const auto highlight = m_layout.highlight())
        fill(m_layout.extentsOf(slice, highlight->first, highlight->second), Theme::highlightBackground);
    fill(m_layout.selectionExtents(slice, selectionStart(), selectionEnd()), Theme::selectionBackground);

    // The layout is drawn from its top, so its own ascent is taken off to put the text on the
    // shared baseline: a baseline of 15 and an ascent of 12 start it 3 pixels down. A line with a
    // taller fallback font thus keeps level with its line number.
    layout.draw(&painter, QPointF(left + slice.x, top + m_metrics.baseline - layout.lineAt(0).ascent()));

    // The slice's end is included, so a caret after the last character of a line is drawn too.
    if (m_caretVisible && hasFocus() && m_caret >= slice.from && m_caret <= slice.to
        && m_layout.lineOf(m_caret) == lineIndex)
        painter.fillRect(QRectF(left + m_layout.xAt(slice, m_caret), top, caretWidth, lineHeight), Theme::text);
}

void TextSurface::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    // Rounded corners leave pixels unpainted, so the viewport may then no longer claim to cover
    // everything behind it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, radius <= 0);
    viewport()->update();
}

// Within the rounded corners, when there are any.
void TextSurface::fillBackground(QPainter &painter, const QRectF &area, const QColor &colour) const
{
    if (m_cornerRadius <= 0)
        return painter.fillRect(area, colour);
    QPainterPath shape;
    // Extended to the right so that only the left corners are rounded.
    shape.addRoundedRect(QRectF(0, 0, viewport()->width() + m_cornerRadius, viewport()->height()), m_cornerRadius,
                         m_cornerRadius);
    painter.save();
    // The shape always spans the full viewport and the clip picks the part to fill, so the gutter
    // and a partial repaint follow the same curve.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, colour);
    painter.restore();
}

void TextSurface::paintGutter(QPainter &painter)
{
    const double height = viewport()->height();
    fillBackground(painter, QRectF(0, 0, m_gutterWidth, height), Theme::gutterBackground);
    painter.fillRect(QRectF(m_gutterWidth - 1, 0, 1, height), Theme::gutterBorder);

    // The width is rounded up so that the picture covers a gutter of fractional width.
    m_gutterPicture.draw(painter, gutterPainter(), QSize(qCeil(m_gutterWidth), viewport()->height()),
                         viewport()->devicePixelRatioF());
}
