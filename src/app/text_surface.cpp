/*
 * Shows a piece of text with a line number gutter, one highlighted range and a selection, and
 * turns wheel, mouse and keys into scrolling and caret moves. setContent takes in the text, and
 * rebuildLines cuts it into lines and records x positions along them, which hit testing and
 * painting share. Offsets are kept as fractional pixels; vertical scrolls pass through
 * setVerticalOffset, which announces them, while the horizontal bar is a follower of its offset.
 * Selection changes meet in changeSelection. Painting visits just the lines and the slices of them
 * that meet the exposed area, and reuses the laid out runs of the frame before.
 */
#include "text_surface.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// Pixels kept free above the first line, below the last one and at both sides of the text column.
// indexAt and pointForIndex must take it off and add it alike, or clicks land beside what is
// drawn.
constexpr double padding = 12;
// x positions are recorded every this many code units of a line, so that a
// column of a long line is found without summing the whole line.
constexpr qsizetype blockSize = 256;
// Characters laid out beyond each visible edge, for glyphs that overhang.
constexpr qsizetype sliceMargin = 2;
// Also counted in the horizontal extent, so that a caret after the last character of the widest
// line can be scrolled into sight.
constexpr double caretWidth = 1.5;

const QColor textColor(0xFF1E293B);
const QColor highlightTextColor(0xFF111827);
const QColor highlightBackground(0xFFFFDF70);
const QColor selectionBackground(59, 130, 246, 90);
const QColor gutterBackground(0xFFF8FAFC);
const QColor gutterBorder(0xFFE2E8F0);
const QColor noteText(0xFF64748B);
const QColor noteBackground(248, 250, 252, 240);
const QColor noteBorder(0xFFE2E8F0);
const QString pendingNote = QStringLiteral("Exact line numbers pending background scan");

// Marks count, so a combining accent does not split its word. Half of a surrogate pair is neither
// letter nor mark, so a character made of two units is handled as a run of its own in
// selectWordAt.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

} // namespace

// Cuts a highlight given as start and length down to a half-open range within the text. Nothing
// comes back for a missing or negative value, a zero length, or a start at or after the end of the
// text.
std::optional<std::pair<qsizetype, qsizetype>> highlightRange(qsizetype textLength, std::optional<qint64> start,
                                                              std::optional<qint64> length)
{
    if (!start || !length || *length <= 0 || *start < 0 || *start >= textLength)
        return std::nullopt;
    // Comparing with the room left, not with start + length, keeps a huge length from overflowing.
    // With a text of 10 units, start 8 and length 5, the room is 2, so the range is [8, 10).
    const qint64 end = *length > textLength - *start ? textLength : *start + *length;
    return std::pair{qsizetype(*start), qsizetype(end)};
}

namespace internal {

AdvanceCache::AdvanceCache(const QFont &font)
    : m_metrics(font)
    , m_basic(0x10000, -1.0)
{
    // Needs m_basic filled and m_metrics ready, since advance goes through both. Tab stops are
    // therefore tied to the regular font's space.
    m_tabWidth = 8 * advance(U' ');
}

// Measures one code point and stores the width for later calls. Those below 0x10000 have a slot in
// a flat table, where the initial -1 is no width of a measured character; the rest, too sparse for
// a table, go to a hash that is looked up first.
double AdvanceCache::measure(char32_t codePoint)
{
    if (codePoint < 0x10000)
        return m_basic[codePoint] = m_metrics.horizontalAdvance(QChar(char16_t(codePoint)));
    auto found = m_supplementary.constFind(codePoint);
    if (found != m_supplementary.cend())
        return *found;
    const char32_t units[] = {codePoint};
    const double width = m_metrics.horizontalAdvance(QString::fromUcs4(units, 1));
    m_supplementary.insert(codePoint, width);
    return width;
}

} // namespace internal

TextSurface::TextSurface(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_metrics(ViewerTypography::measure())
    , m_font(ViewerTypography::textFont())
    , m_boldFont(ViewerTypography::textFont())
    , m_advances(m_font)
    , m_animation(new QVariantAnimation(this))
{
    m_boldFont.setWeight(QFont::Bold);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // The range is taken anew at each step, because the text or the viewport may have changed
    // height since the animation began. It calls setVerticalOffset and not jumpTo, which would
    // stop the very animation that is running.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setVerticalOffset(std::clamp(value.toDouble(), 0.0, maxExtent())); });

    // Reached when the user moves the bar. Changes made by updateHorizontalScrollBar are blocked
    // from coming back here, so the fractional offset survives.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { jumpHorizontalTo(value); });

    connect(&m_caretTimer, &QTimer::timeout, this, [this] {
        m_caretVisible = !m_caretVisible;
        viewport()->update();
    });
    // Even an empty text gives one empty line. Code such as indexAt and lineOf counts on m_lines
    // having a first element, so this must run before any event arrives.
    rebuildLines();
}

TextSurface::~TextSurface() = default;

// Names a content by its window and highlight, with -1 and 0 standing for an absent start and
// length: a window from 100 to 200 without a highlight gives "100:200:-1:0". setContent keeps the
// selection when the key stays the same and drops it when it differs.
QString TextSurface::contentKey(qint64 windowStart, qint64 windowEnd, std::optional<qint64> highlightStart,
                                std::optional<qint64> highlightLength)
{
    return QStringLiteral("%1:%2:%3:%4")
        .arg(windowStart)
        .arg(windowEnd)
        .arg(highlightStart.value_or(-1))
        .arg(highlightLength.value_or(0));
}

void TextSurface::setContent(const TextSurfaceContent &content)
{
    // Compared before m_key is overwritten below. m_hasContent makes the first content count as
    // new whatever its key is.
    const bool sameKey = m_hasContent && content.key == m_key;
    // Measuring a text costs a pass over all its units, so a change of highlight or line numbers
    // alone keeps the line model.
    if (content.text != m_text) {
        m_text = content.text;
        rebuildLines();
    }
    m_hasContent = true;
    m_key = content.key;
    m_sourceLines = content.sourceLines;
    m_startLine = content.startLine;
    m_lineCount = m_sourceLines ? m_sourceLines->size() : countLogicalLines(m_text);
    m_highlight = highlightRange(m_text.size(), content.highlightStart, content.highlightLength);
    // Runs are stored by their start and end in the text, with neither the characters nor the font
    // in the key. After a new text or highlight the same key could bring back old words or the
    // wrong weight, so they are dropped here.
    m_runs.clear();
    // Comes before the offsets are clamped, as the gutter's width decides how much room the text
    // has and so how far it scrolls sideways.
    m_gutterWidth = measureGutterWidth(m_startLine, m_lineCount, m_sourceLines);

    if (sameKey) {
        const qsizetype length = m_text.size();
        // The same content may come back with a shorter text, so both ends are pulled into it. The
        // last argument tells listeners that the user did not do this.
        changeSelection(std::min(m_anchor, length), std::min(m_caret, length), false);
    } else {
        // A button still held down from the old text must not go on selecting in the new one.
        m_dragging = false;
        changeSelection(0, 0, false);
        // The program places a new text itself after the next frame. Pulling the
        // old offset into range is no scroll of the user's: reported, it would
        // read as reaching an edge and page the view away from the new text.
        m_animation->stop();
        m_verticalOffset = std::min(m_verticalOffset, maxExtent());
    }
    // For new content the vertical offset is in range by now, so no scroll is reported from here;
    // for the same key a text that became shorter does report one.
    clampOffsets();
    viewport()->update();
}

LineNumberPainter TextSurface::gutterPainter() const
{
    return LineNumberPainter{m_startLine,         m_lineCount,       m_verticalOffset, m_metrics.lineHeight,
                             m_metrics.baseline, m_sourceLines, m_gutterWidth};
}

// ---- Line model ------------------------------------------------------------

void TextSurface::rebuildLines()
{
    // Splits the text at \n, \r and \r\n. Line ends exclude the break: "a\r\nb" gives [0, 1) and
    // [3, 4), and a text that ends in a break has an empty last line.
    m_lines.clear();
    m_blockX.clear();
    m_textWidth = 0;
    const qsizetype length = m_text.size();
    const QChar *units = m_text.constData();
    qsizetype start = 0;
    auto finishLine = [&](qsizetype end) {
        // The third value is where this line's entries begin in m_blockX, which holds the blocks
        // of all lines one after another. It has to be read before the loop appends the first of
        // them.
        Line line{start, end, m_blockX.size(), 0};
        double x = 0;
        for (qsizetype i = start; i < end; ++i) {
            if ((i - start) % blockSize == 0)
                m_blockX.append(x);
            // Printable units outside the surrogates need none of step's cases.
            const char16_t unit = units[i].unicode();
            x = unit >= u' ' && (unit < 0xD800 || unit > 0xDFFF) ? x + m_advances.advance(unit) : step(i, x);
        }
        // The loop adds no entry for an empty line, yet a lookup at column 0 reads the line's
        // first block.
        if (end == start)
            m_blockX.append(0);
        line.width = x;
        m_textWidth = std::max(m_textWidth, x);
        m_lines.append(line);
    };
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = units[i].unicode();
        if (unit != u'\n' && unit != u'\r')
            continue;
        finishLine(i);
        // The \n of a \r\n pair is stepped over here, or it would end a second, empty line.
        if (unit == u'\r' && i + 1 < length && units[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // The rest after the last break is a line too, also when it is empty.
    finishLine(length);
}

// x after the code unit at index, placed at x. A tab runs to the next stop of
// eight spaces; a surrogate pair advances once, on its first unit.
double TextSurface::step(qsizetype index, double x) const
{
    const QChar unit = m_text.at(index);
    if (unit == u'\t') {
        const double tab = m_advances.tabWidth();
        // The small addition guards against rounding: an x a hair below a stop counts as being on
        // it and moves on to the next. With stops 64 apart, 0 goes to 64, 64 to 128 and 70 to 128.
        return (std::floor(x / tab + 1e-9) + 1) * tab;
    }
    if (unit.isHighSurrogate() && index + 1 < m_text.size() && m_text.at(index + 1).isLowSurrogate())
        return x + m_advances.advance(QChar::surrogateToUcs4(unit, m_text.at(index + 1)));
    // The second unit of a pair has no width of its own, which is how columnAt recognizes and
    // skips it.
    if (unit.isLowSurrogate() && index > 0 && m_text.at(index - 1).isHighSurrogate())
        return x;
    return x + m_advances.advance(unit.unicode());
}

double TextSurface::xOf(const Line &line, qsizetype column) const
{
    column = std::clamp<qsizetype>(column, 0, line.end - line.start);
    const qsizetype block = column / blockSize;
    double x = m_blockX.at(line.firstBlock + block);
    for (qsizetype i = line.start + block * blockSize; i < line.start + column; ++i)
        x = step(i, x);
    return x;
}

// The column boundary nearest to x, or the column of the character under x;
// never inside a surrogate pair.
qsizetype TextSurface::columnAt(const Line &line, double x, Hit hit) const
{
    const qsizetype length = line.end - line.start;
    if (x <= 0 || length == 0)
        return 0;
    // Right of the text, a search for a boundary gives the line's end, while a search for a
    // character gives the last one, as a whole pair if it is one. A double click there thus
    // selects the last word.
    if (x >= line.width)
        return hit == Hit::characterUnder ? std::max<qsizetype>(0, previousPosition(line.end) - line.start) : length;
    const qsizetype blocks = (length + blockSize - 1) / blockSize;
    const auto first = m_blockX.cbegin() + line.firstBlock;
    // Finds the first block that begins right of x and goes back one. The first block begins at 0
    // and x is above 0 here, so the result is not negative. At 8 pixels a character blocks start
    // at 0, 2048 and 4096; x = 3000 falls in block 1, and the walk begins at column 256 and stops
    // at 375.
    const qsizetype block = std::upper_bound(first, first + blocks, x) - first - 1;
    double left = m_blockX.at(line.firstBlock + block);
    for (qsizetype i = line.start + block * blockSize; i < line.end; ++i) {
        const double right = step(i, left);
        // A unit without width offers no place to click: the second half of a pair, or a mark
        // drawn over the character before it.
        if (right == left)
            continue;
        if (x < right) {
            // The nearer side wins, and the exact middle goes to the right. For a character from
            // 10 to 18, x = 13 gives the column before it and x = 15 the one after.
            const bool before = hit == Hit::characterUnder || x - left < right - x;
            return i - line.start + (before ? 0 : (m_text.at(i).isHighSurrogate() ? 2 : 1));
        }
        left = right;
    }
    return length;
}

qsizetype TextSurface::lineOf(qsizetype index) const
{
    const auto after = std::upper_bound(m_lines.cbegin(), m_lines.cend(), index,
                                        [](qsizetype value, const Line &line) { return value < line.start; });
    return std::max<qsizetype>(0, after - m_lines.cbegin() - 1);
}

qsizetype TextSurface::indexAt(QPointF viewportPoint, Hit hit) const
{
    const double y = viewportPoint.y() + m_verticalOffset - padding;
    // Points above the text take the first line and points below it the last, so a drag that
    // leaves the viewport still yields a valid index.
    const qsizetype lineIndex =
        std::clamp<qsizetype>(qsizetype(std::floor(y / m_metrics.lineHeight)), 0, m_lines.size() - 1);
    const Line &line = m_lines.at(lineIndex);
    return line.start + columnAt(line, viewportPoint.x() - textLeft(), hit);
}

// The inverse of indexAt, in viewport coordinates: the x of the column and the vertical middle of
// its line. The point may lie outside the viewport when the index is scrolled away.
QPointF TextSurface::pointForIndex(qsizetype index) const
{
    const qsizetype lineIndex = lineOf(index);
    const Line &line = m_lines.at(lineIndex);
    return {textLeft() + xOf(line, index - line.start),
            padding - m_verticalOffset + (double(lineIndex) + 0.5) * m_metrics.lineHeight};
}

double TextSurface::textLeft() const
{
    return m_gutterWidth + padding - m_horizontalOffset;
}

// ---- Scrolling ---------------------------------------------------------------

double TextSurface::contentHeight() const
{
    return 2 * padding + double(m_lines.size()) * m_metrics.lineHeight;
}

// The largest vertical offset, 0 when everything fits. A hundred lines of 20 pixels make a height
// of 2024, so a viewport of 400 can scroll by 1624.
double TextSurface::maxExtent() const
{
    return std::max(0.0, contentHeight() - viewportExtent());
}

double TextSurface::viewportExtent() const
{
    return viewport()->height();
}

double TextSurface::horizontalMaxExtent() const
{
    const double width = viewport()->width();
    const double minimumWidth = std::max(0.0, width - m_gutterWidth - 3 * padding);
    const double contentWidth = std::max(minimumWidth, m_textWidth + caretWidth);
    return std::max(0.0, contentWidth - std::max(0.0, width - m_gutterWidth - 2 * padding));
}

// An immediate jump has to end a running animation, whose next step would otherwise pull the view
// back onto its own path.
void TextSurface::jumpTo(double pixels)
{
    m_animation->stop();
    setVerticalOffset(std::clamp(pixels, 0.0, maxExtent()));
}

void TextSurface::animateTo(double pixels, int milliseconds)
{
    const double target = std::clamp(pixels, 0.0, maxExtent());
    m_animation->stop();
    // Without a duration or a distance there is nothing to animate, and the offset is set at once.
    if (milliseconds <= 0 || target == m_verticalOffset) {
        setVerticalOffset(target);
        return;
    }
    {
        // A stopped animation reports its value at once when its end moves: the
        // new target, before the start value of the new run. Both would pass
        // through the view as scrolls, and an edge reached that way pages.
        const QSignalBlocker quiet(m_animation);
        m_animation->setStartValue(m_verticalOffset);
        m_animation->setEndValue(target);
        m_animation->setDuration(milliseconds);
    }
    m_animation->start();
}

bool TextSurface::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

// Compares after clamping, so a request beyond an edge that has been reached changes and repaints
// nothing.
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
    return std::max(0.0, viewport()->width() - m_gutterWidth - 2 * padding);
}

void TextSurface::revealHighlight()
{
    if (!m_highlight)
        return jumpHorizontalTo(0);
    // Taking textLeft off again turns viewport positions into distances from the line's start,
    // which do not depend on the current horizontal offset.
    const double left = pointForIndex(m_highlight->first).x() - textLeft();
    const double right = pointForIndex(m_highlight->second).x() - textLeft();
    const double visible = visibleTextWidth();
    // Where the match cannot be seen from the left edge, a fifth of the view
    // before it keeps some of its context in sight.
    const double before = std::min(0.2 * visible, std::max(0.0, visible - (right - left)));
    // With 500 pixels visible and a match from 900 to 950, 100 pixels go before it and the offset
    // becomes 800. A match 480 wide leaves room for just 20, and one wider than the view starts at
    // its left edge.
    jumpHorizontalTo(right + caretWidth <= visible ? 0.0 : left - before);
}

// The bar follows the offset without sending it back rounded to whole pixels.
void TextSurface::updateHorizontalScrollBar()
{
    QScrollBar *bar = horizontalScrollBar();
    const QSignalBlocker quiet(bar);
    bar->setRange(0, int(std::ceil(horizontalMaxExtent())));
    bar->setPageStep(int(visibleTextWidth()));
    bar->setSingleStep(int(std::ceil(3 * m_advances.advance(U' '))));
    bar->setValue(int(std::lround(m_horizontalOffset)));
}

void TextSurface::setVerticalOffset(double pixels)
{
    // An unchanged offset sends no signal. The new value is stored before the signal goes out, so
    // a listener that reads the offset or scrolls again starts from the current state.
    if (pixels == m_verticalOffset)
        return;
    m_verticalOffset = pixels;
    viewport()->update();
    emit verticalScrolled(m_verticalOffset);
}

// Brings both offsets back into range after the text, the gutter or the viewport changed size. The
// bar is refreshed even if neither moved, since its range and page step depend on those sizes.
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
    QPointF delta = event->pixelDelta();
    // Devices without pixel deltas report angles, where 120 is one notch. At 3 lines a notch and a
    // line height of 20 that is 60 pixels.
    if (delta.isNull())
        delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * m_metrics.lineHeight;
    // Shift turns a vertical wheel sideways, unless the device already sends a horizontal part.
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0)
        delta = QPointF(delta.y(), 0);
    if (delta.y() != 0) {
        const double before = m_verticalOffset;
        jumpTo(m_verticalOffset - delta.y());
        // The offset did not move, so the view was at its edge already. The signal carries the
        // distance in scroll direction: positive means further down.
        if (m_verticalOffset == before)
            emit wheelAtEdge(-delta.y());
    }
    if (delta.x() != 0)
        jumpHorizontalTo(m_horizontalOffset - delta.x());
    event->accept();
}

// ---- Selection ---------------------------------------------------------------

QString TextSurface::selectedText() const
{
    return m_text.mid(selectionStart(), selectionEnd() - selectionStart());
}

void TextSurface::setSelection(qsizetype anchor, qsizetype caret)
{
    const qsizetype length = m_text.size();
    changeSelection(std::clamp<qsizetype>(anchor, 0, length), std::clamp<qsizetype>(caret, 0, length), false);
}

// Both ends are set here, whichever way the selection changes. The anchor stays where a selection
// began and the caret is the end that moves, so the caret may lie before the anchor; the signal
// carries the ordered ends. Callers pass indexes within the text.
void TextSurface::changeSelection(qsizetype anchor, qsizetype caret, bool byUser)
{
    if (anchor == m_anchor && caret == m_caret)
        return;
    m_anchor = anchor;
    m_caret = caret;
    restartCaretBlink();
    viewport()->update();
    emit selectionChanged(selectionStart(), selectionEnd(), byUser);
}

void TextSurface::selectAllByUser()
{
    changeSelection(0, m_text.size(), true);
}

void TextSurface::copy() const
{
    // With nothing selected the clipboard keeps what it holds.
    if (selectionStart() != selectionEnd())
        QGuiApplication::clipboard()->setText(selectedText());
}

// Selects the word (or the run of one other character) that holds the
// character at index.
void TextSurface::selectWordAt(qsizetype index)
{
    const Line &line = m_lines.at(lineOf(index));
    // There is no character at the line's end, as on an empty line, so the caret is just placed
    // there.
    if (index >= line.end)
        return changeSelection(index, index, true);
    const QChar clicked = m_text.at(index);
    const bool word = isWordCharacter(clicked);
    const auto sameKind = [&](qsizetype i) { return word ? isWordCharacter(m_text.at(i)) : m_text.at(i) == clicked; };
    qsizetype start = index;
    // Both walks stay within the line, so a word does not continue across a line break.
    while (start > line.start && sameKind(start - 1))
        --start;
    qsizetype end = index + 1;
    while (end < line.end && sameKind(end))
        ++end;
    // The run compares single units, so for a character of two units it stops after the first
    // half; the second half is taken in here.
    if (m_text.at(end - 1).isHighSurrogate() && end < line.end)
        ++end;
    changeSelection(start, end, true);
}

qsizetype TextSurface::nextPosition(qsizetype index) const
{
    const qsizetype lineIndex = lineOf(index);
    const Line &line = m_lines.at(lineIndex);
    // From the end of a line the caret goes to the start of the next, across a \r\n in one move.
    // At the end of the text it stays.
    if (index >= line.end)
        return lineIndex + 1 < m_lines.size() ? m_lines.at(lineIndex + 1).start : index;
    const bool pair = m_text.at(index).isHighSurrogate() && index + 1 < line.end
        && m_text.at(index + 1).isLowSurrogate();
    return index + (pair ? 2 : 1);
}

qsizetype TextSurface::previousPosition(qsizetype index) const
{
    const qsizetype lineIndex = lineOf(index);
    const Line &line = m_lines.at(lineIndex);
    if (index <= line.start)
        return lineIndex > 0 ? m_lines.at(lineIndex - 1).end : index;
    const bool pair = m_text.at(index - 1).isLowSurrogate() && index - 2 >= line.start
        && m_text.at(index - 2).isHighSurrogate();
    return index - (pair ? 2 : 1);
}

void TextSurface::moveCaretByKey(bool forward, bool extend)
{
    if (extend) {
        changeSelection(m_anchor, forward ? nextPosition(m_caret) : previousPosition(m_caret), true);
    } else if (m_anchor != m_caret) {
        // Without Shift, an arrow key first collapses a selection to the edge it points to,
        // without going a character further.
        const qsizetype edge = forward ? selectionEnd() : selectionStart();
        changeSelection(edge, edge, true);
    } else {
        const qsizetype position = forward ? nextPosition(m_caret) : previousPosition(m_caret);
        changeSelection(position, position, true);
    }
    ensureCaretVisible();
}

void TextSurface::ensureCaretVisible()
{
    // Scrolls sideways by the least that shows the caret: to the left edge if it was left of the
    // view, to the right edge, caret width included, if it was right of it.
    const Line &line = m_lines.at(lineOf(m_caret));
    const double x = xOf(line, m_caret - line.start);
    const double visibleWidth = visibleTextWidth();
    if (x < m_horizontalOffset)
        jumpHorizontalTo(x);
    else if (x + caretWidth > m_horizontalOffset + visibleWidth)
        jumpHorizontalTo(x + caretWidth - visibleWidth);
}

// ---- Input ---------------------------------------------------------------------

bool TextSurface::event(QEvent *event)
{
    // The surface's own keys win over window shortcuts on the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // An accepted override makes Qt deliver the key as an ordinary press, which then reaches
        // keyPressEvent and not a shortcut of the window.
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TextSurface::keyPressEvent(QKeyEvent *event)
{
    // The owner's handler sees the key first and can take it, so it may replace even the keys
    // handled below.
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAllByUser();
    } else if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)
               && (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier) {
        // The keypad flag is let through because some platforms set it on arrow keys. With Ctrl or
        // Alt held the key is left to others.
        moveCaretByKey(event->key() == Qt::Key_Right, event->modifiers() & Qt::ShiftModifier);
    } else {
        // An ignored key event goes on to the parent widget.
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
    const qsizetype index = indexAt(event->position());
    m_dragging = true;
    // With Shift the old anchor stays and the selection reaches to the click; otherwise both ends
    // start at it and a drag extends from there.
    changeSelection(event->modifiers() & Qt::ShiftModifier ? m_anchor : index, index, true);
}

void TextSurface::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    // A drag past an edge scrolls by as far as the pointer went past it.
    const QPointF at = event->position();
    const double textRight = viewport()->width() - padding;
    const double textLeftEdge = m_gutterWidth + padding;
    if (at.y() < 0 || at.y() > viewport()->height())
        jumpTo(m_verticalOffset + (at.y() < 0 ? at.y() : at.y() - viewport()->height()));
    if (at.x() < textLeftEdge || at.x() > textRight)
        jumpHorizontalTo(m_horizontalOffset + (at.x() < textLeftEdge ? at.x() - textLeftEdge : at.x() - textRight));
    // The index is taken after the jumps above, so it belongs to the text now under the pointer
    // and not to what was there before the scroll.
    changeSelection(m_anchor, indexAt(at), true);
}

void TextSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void TextSurface::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Qt sends this in place of the second press. With dragging off, a small movement before the
    // release does not shrink the word just selected.
    m_dragging = false;
    selectWordAt(indexAt(event->position(), Hit::characterUnder));
}

QMenu *TextSurface::createContextMenu()
{
    // The menu is a child of the surface, and the enabled states are those of this moment, so a
    // new one is made for each use.
    auto *menu = new QMenu(this);
    QAction *copyAction = menu->addAction(tr("Copy"), this, &TextSurface::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(selectionStart() != selectionEnd());
    QAction *selectAllAction = menu->addAction(tr("Select All"), this, &TextSurface::selectAllByUser);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(!m_text.isEmpty());
    return menu;
}

void TextSurface::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu();
    // popup returns while the menu is still open, so it deletes itself on closing; otherwise one
    // would pile up on the surface for each right click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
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

void TextSurface::restartCaretBlink()
{
    // A selection may change without the focus; then no caret is shown and no timer runs.
    if (!hasFocus())
        return;
    // Starts with the caret shown, so it stays in sight while it moves.
    m_caretVisible = true;
    // The flash time covers one showing and one hiding, so 1000 ms means a change every 500. A
    // time of zero or less means no blinking.
    const int interval = QApplication::cursorFlashTime() / 2;
    if (interval > 0)
        m_caretTimer.start(interval);
}

// ---- Painting ------------------------------------------------------------------

void TextSurface::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    if (m_cornerRadius > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(backgroundShape(), Qt::white);
        painter.setRenderHint(QPainter::Antialiasing, false);
    } else {
        painter.fillRect(area, Qt::white);
    }
    m_paintStats = {};
    // The runs of the last frame move aside, and drawRun takes back those it needs. What this
    // frame does not draw is dropped at the next one, so the cache stays about as large as the
    // view.
    m_previousRuns = std::exchange(m_runs, {});

    const double width = viewport()->width();
    const double textClipLeft = m_gutterWidth + padding;
    const double textClipRight = width - padding;
    if (textClipRight > textClipLeft) {
        painter.save();
        // Keeps overhanging glyphs and the extra characters of a slice out of the gutter and the
        // right margin; restore lifts the clip before the gutter is drawn.
        painter.setClipRect(QRectF(textClipLeft, 0, textClipRight - textClipLeft, viewport()->height()));
        const double lineHeight = m_metrics.lineHeight;
        const double firstY = area.top() + m_verticalOffset - padding;
        const double lastY = area.bottom() + 1 + m_verticalOffset - padding;
        const qsizetype first = std::max<qsizetype>(0, qsizetype(std::floor(firstY / lineHeight)));
        const qsizetype stop = std::min<qsizetype>(m_lines.size(), qsizetype(std::ceil(lastY / lineHeight)));
        for (qsizetype i = first; i < stop; ++i) {
            const double top = padding - m_verticalOffset + double(i) * lineHeight;
            paintLine(painter, i, top, m_horizontalOffset, m_horizontalOffset + textClipRight - textClipLeft);
        }
        painter.restore();
    }
    paintGutter(painter);
    if (m_startLine < 1)
        paintPendingNote(painter);
}

void TextSurface::paintLine(QPainter &painter, qsizetype lineIndex, double top, double visibleLeft,
                            double visibleRight)
{
    const Line &line = m_lines.at(lineIndex);
    const double lineHeight = m_metrics.lineHeight;
    const double left = textLeft();
    ++m_paintStats.lines;

    // Only the slice of the line that meets the visible x range is laid out.
    const qsizetype length = line.end - line.start;
    const qsizetype sliceStart = std::max<qsizetype>(0, columnAt(line, visibleLeft) - sliceMargin);
    const qsizetype sliceEnd = std::min(length, columnAt(line, visibleRight) + sliceMargin);
    qsizetype from = line.start + sliceStart;
    qsizetype to = line.start + std::max(sliceStart, sliceEnd);
    // The margins must not cut a surrogate pair in two.
    if (from > line.start && m_text.at(from).isLowSurrogate() && m_text.at(from - 1).isHighSurrogate())
        --from;
    // Here to is the end of the slice, so a second half at that place has to be taken in.
    if (to < line.end && m_text.at(to).isLowSurrogate() && m_text.at(to - 1).isHighSurrogate())
        ++to;
    const auto xAt = [&](qsizetype index) { return left + xOf(line, index - line.start); };

    if (m_highlight && m_highlight->first < to && m_highlight->second > from) {
        const qsizetype a = std::max(from, m_highlight->first);
        const qsizetype b = std::min(to, m_highlight->second);
        painter.fillRect(QRectF(xAt(a), top, xAt(b) - xAt(a), lineHeight), highlightBackground);
    }
    const qsizetype selStart = selectionStart();
    const qsizetype selEnd = selectionEnd();
    // The comparison with the line's end includes equality: a selection that starts right at the
    // end covers no character of this line but does cover its break, which must show. An empty
    // line in a selection shows in the same way.
    if (selStart < selEnd && selStart <= line.end && selEnd > line.start) {
        const qsizetype a = std::clamp(selStart, from, to);
        const qsizetype b = std::clamp(selEnd, from, to);
        // A selected line break shows as a space's width after the line.
        const double breakWidth = selEnd > line.end && to == line.end ? m_advances.advance(U' ') : 0;
        const double x = xAt(a);
        const double right = xAt(b) + breakWidth;
        if (right > x)
            painter.fillRect(QRectF(x, top, right - x, lineHeight), selectionBackground);
    }

    const double baseline = top + m_metrics.baseline;
    qsizetype runStart = from;
    double runX = xAt(from);
    while (runStart < to) {
        const bool highlighted = m_highlight && runStart >= m_highlight->first && runStart < m_highlight->second;
        qsizetype runEnd = runStart;
        double x = runX;
        // A run ends where the highlight starts or ends, and at a tab.
        qsizetype limit = to;
        if (highlighted)
            limit = std::min(limit, m_highlight->second);
        else if (m_highlight && m_highlight->first > runStart)
            limit = std::min(limit, m_highlight->first);
        // Positions come from the regular font's widths for bold runs too, so a highlight does not
        // push the text after it aside. In "ab\tcd" with the d highlighted, the runs are "ab", "c"
        // and "d", with the tab stepped over between the first two.
        while (runEnd < limit && m_text.at(runEnd) != u'\t') {
            x = step(runEnd, x);
            ++runEnd;
        }
        if (runEnd > runStart)
            drawRun(painter, runX, baseline, runStart, runEnd, highlighted);
        // A tab paints nothing; it only moves to the next stop.
        if (runEnd < limit && m_text.at(runEnd) == u'\t') {
            // Tab stops count from the start of the line, so the left edge, which moves with
            // horizontal scrolling, is taken off before the step and added again after it.
            x = step(runEnd, x - left) + left;
            ++runEnd;
        }
        runStart = runEnd;
        runX = x;
    }
    m_paintStats.codeUnits += to - from;

    if (m_caretVisible && hasFocus() && lineOf(m_caret) == lineIndex)
        painter.fillRect(QRectF(xAt(m_caret), top, caretWidth, lineHeight), textColor);
}

void TextSurface::drawRun(QPainter &painter, double x, double baseline, qsizetype start, qsizetype end,
                          bool highlighted)
{
    const std::pair key{start, end};
    // A key not in the cache gives an empty QStaticText. A run to draw has at least one unit, so
    // an empty text means that it must be laid out now.
    QStaticText run = m_previousRuns.take(key);
    const QFont &font = highlighted ? m_boldFont : m_font;
    if (run.text().isEmpty()) {
        run.setText(m_text.mid(start, end - start));
        // Without this Qt may take a text that looks like markup for rich text and show it without
        // its tags.
        run.setTextFormat(Qt::PlainText);
        run.setPerformanceHint(QStaticText::AggressiveCaching);
        run.prepare(QTransform(), font);
    }
    painter.setFont(font);
    painter.setPen(highlighted ? highlightTextColor : textColor);
    // drawStaticText places the top left corner, not the baseline, so the ascent of the run's own
    // font is taken off. Regular and bold text then share one baseline.
    painter.drawStaticText(QPointF(x, baseline - QFontMetricsF(font).ascent()), run);
    m_runs.insert(key, run);
}

void TextSurface::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    // The attribute promises Qt that painting covers the whole viewport. Rounded corners leave
    // some pixels untouched, so what lies behind must be drawn first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, radius <= 0);
    viewport()->update();
}

QPainterPath TextSurface::backgroundShape() const
{
    QPainterPath shape;
    // Extended to the right so that only the left corners are rounded.
    shape.addRoundedRect(QRectF(0, 0, viewport()->width() + m_cornerRadius, viewport()->height()), m_cornerRadius,
                         m_cornerRadius);
    return shape;
}

void TextSurface::paintGutter(QPainter &painter)
{
    const double height = viewport()->height();
    painter.save();
    painter.setClipRect(QRectF(0, 0, m_gutterWidth, height), Qt::IntersectClip);
    if (m_cornerRadius > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(backgroundShape(), gutterBackground);
    } else {
        painter.fillRect(QRectF(0, 0, m_gutterWidth, height), gutterBackground);
    }
    painter.restore();
    painter.fillRect(QRectF(m_gutterWidth - 1, 0, 1, height), gutterBorder);

    // The labels are kept as a picture until one of the painter's inputs changes.
    const QSize size(qCeil(m_gutterWidth), viewport()->height());
    const LineNumberPainter gutter = gutterPainter();
    const qreal ratio = viewport()->devicePixelRatioF();
    // The size is compared in device pixels, so a move to a screen with another scale also renews
    // the picture: 60 by 400 at a ratio of 1.5 needs 90 by 600. A blink of the caret changes none
    // of these and reuses it.
    if (!m_gutterPainted || gutter.shouldRepaint(*m_gutterPainted) || m_gutterPicture.size() != size * ratio) {
        m_gutterPicture = QPixmap(size * ratio);
        // Set before the painter opens, so the labels are drawn in logical coordinates and come
        // out sharp on a scaled screen.
        m_gutterPicture.setDevicePixelRatio(ratio);
        m_gutterPicture.fill(Qt::transparent);
        QPainter picture(&m_gutterPicture);
        gutter.paint(picture, size);
        m_gutterPainted = gutter;
    }
    painter.drawPixmap(0, 0, m_gutterPicture);
}

void TextSurface::paintPendingNote(QPainter &painter)
{
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("sans-serif")});
    // Converts a height of 10.5 pixels into points for the screen's resolution: at 96 dots per
    // inch it gives 7.875.
    font.setPointSizeF(10.5 * 72.0 / logicalDpiY());
    const QFontMetricsF metrics(font);
    const QSizeF box(metrics.horizontalAdvance(pendingNote) + 16, metrics.height() + 8);
    // The box sits 10 pixels from the right edge and 8 from the top. Its size is the text plus 8
    // pixels at either side and 4 above and below, which the text position further down relies on.
    const QRectF rect(viewport()->width() - 10 - box.width(), 8, box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(noteBorder);
    painter.setBrush(noteBackground);
    // Half a pixel inwards, the one pixel wide border runs along pixel centres and stays crisp
    // with antialiasing on.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(font);
    painter.setPen(noteText);
    painter.drawText(QPointF(rect.left() + 8, rect.top() + 4 + metrics.ascent()), pendingNote);
    painter.restore();
}
