#include "surface/text_surface.h"

#include "reported_command.h"
#include "text_lines.h"
#include "theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr double padding = ViewerTypography::textPadding;
// x positions are recorded every this many code units of a line, so that a
// column of a long line is found without summing the whole line.
constexpr qsizetype blockSize = 256;
// Characters laid out beyond each visible edge, for glyphs that overhang.
constexpr qsizetype sliceMargin = 2;
// A line with right-to-left text up to this long is laid out whole, so its
// runs are reordered as a whole; a longer one is cut into slices like any other.
constexpr qsizetype wholeBidirectionalLine = 4096;
// How far a word move looks for the next word, so a long line stays cheap.
constexpr qsizetype wordScanLength = 1024;
// Wider than any laid-out line: lines are never wrapped.
constexpr double unlimitedWidth = 1 << 22;
constexpr double caretWidth = 1.5;

const QString pendingNote = QStringLiteral("Exact line numbers pending background scan");

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

bool needsBidirectionalLayout(char32_t codePoint)
{
    switch (QChar::direction(codePoint)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

// Characters the text layout draws narrower than their glyph's advance, or not at all.
bool hasShapedWidth(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// The code unit laid out for a code unit of the text. A line separator would
// end the laid-out line and a paragraph separator vanish from it: both show
// as symbols, within their line.
char16_t shownUnit(char16_t unit)
{
    switch (unit) {
    case QChar::LineSeparator:
        return u'\u21B5';
    case QChar::ParagraphSeparator:
        return u'\u00B6';
    case QChar::ObjectReplacementCharacter:
        // Laid out as an inline object, it has a negative width without a document.
        return u'\u25A1';
    default:
        return unit;
    }
}

} // namespace

std::optional<std::pair<qsizetype, qsizetype>> highlightRange(qsizetype textLength, std::optional<qint64> start,
                                                              std::optional<qint64> length)
{
    if (!start || !length || *length <= 0 || *start < 0 || *start >= textLength)
        return std::nullopt;
    const qint64 end = *length > textLength - *start ? textLength : *start + *length;
    return std::pair{qsizetype(*start), qsizetype(end)};
}

AdvanceCache::AdvanceCache(const QFont &font)
    : m_metrics(font)
    , m_basic(0x10000, -1.0)
{
    m_tabWidth = 8 * advance(U' ');
}

double AdvanceCache::measure(char32_t codePoint)
{
    if (codePoint < 0x10000) {
        const QChar shown(shownUnit(char16_t(codePoint)));
        // A glyph's own advance is the fast measure; the few characters that
        // layout shrinks (format marks, soft hyphens, controls) are shaped.
        const double width = hasShapedWidth(shown.unicode()) ? m_metrics.horizontalAdvance(QString(shown))
                                                             : m_metrics.horizontalAdvance(shown);
        return m_basic[codePoint] = std::max(0.0, width);
    }
    auto found = m_supplementary.constFind(codePoint);
    if (found != m_supplementary.cend())
        return *found;
    const char32_t units[] = {codePoint};
    const double width = std::max(0.0, m_metrics.horizontalAdvance(QString::fromUcs4(units, 1)));
    m_supplementary.insert(codePoint, width);
    return width;
}

TextSurface::TextSurface(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_metrics(ViewerTypography::measure())
    , m_font(ViewerTypography::textFont())
    , m_advances(m_font)
    , m_animation(new QVariantAnimation(this))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setVerticalOffset(std::clamp(value.toDouble(), 0.0, maxExtent())); });
    // The offset at rest is reported once more, no longer animating.
    connect(m_animation, &QVariantAnimation::finished, this, [this] { emit verticalScrolled(m_verticalOffset); });

    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { jumpHorizontalTo(value); });

    connect(&m_caretTimer, &QTimer::timeout, this, [this] {
        m_caretVisible = !m_caretVisible;
        viewport()->update();
    });
    rebuildLines();
}

TextSurface::~TextSurface() = default;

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
    // Another file can have a window with the same bounds: a selection is kept
    // only while the text it selects stays.
    const bool newText = content.text != m_text;
    const bool sameContent = m_hasContent && content.key == m_key && !newText;
    const bool continued = m_hasContent && content.shift && content.shift->serial != m_shiftSerial;
    if (content.shift)
        m_shiftSerial = content.shift->serial;
    if (newText) {
        m_text = content.text;
        rebuildLines();
        m_lineMatches.clear();
    }
    m_hasContent = true;
    m_key = content.key;
    m_sourceLines = content.sourceLines;
    m_startLine = content.startLine;
    m_lineCount = m_sourceLines ? m_sourceLines->size() : countLogicalLines(m_text);
    const auto highlight = highlightRange(m_text.size(), content.highlightStart, content.highlightLength);
    // A rebuild for progress or status keeps the laid-out lines; they hold the
    // text and the highlight's bold.
    if (newText || highlight != m_highlight)
        m_layouts.clear();
    m_highlight = highlight;
    // The line gone to takes the caret, so Enter and the arrows start there.
    const bool newMark = content.markedLine && (!sameContent || content.markedLine != m_markedLine);
    m_markedLine = content.markedLine;
    m_gutterWidth = measureGutterWidth(m_startLine, m_lineCount, m_sourceLines);

    if (continued) {
        // The same text with more, or less, before it: the caret, the
        // selection, a run of Up and Down and the view stay on it.
        // A caret still where new content put it stays at the text's start.
        const qsizetype length = m_text.size();
        const qsizetype units = m_caretPlaced ? content.shift->units : 0;
        const auto shifted = [&](qsizetype index) { return std::clamp<qsizetype>(index + units, 0, length); };
        if (m_lineMoveGoal && m_lineMoveGoal->first == m_caret)
            m_lineMoveGoal->first = shifted(m_caret);
        changeSelection(shifted(m_anchor), shifted(m_caret), false);
        followFrontShift(*content.shift);
    } else {
        if (!sameContent) {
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
            const qsizetype lineStart = m_lines.at(std::clamp<qsizetype>(*m_markedLine, 0, m_lines.size() - 1)).start;
            changeSelection(lineStart, lineStart, false);
            m_caretPlaced = true;
        } else if (sameContent) {
            const qsizetype length = m_text.size();
            changeSelection(std::min(m_anchor, length), std::min(m_caret, length), false);
        } else {
            changeSelection(0, 0, false);
        }
    }
    clampOffsets();
    viewport()->update();
}

void TextSurface::setMatchFinder(std::shared_ptr<const TextMatchFinder> finder)
{
    if (finder == m_matchFinder)
        return;
    m_matchFinder = std::move(finder);
    m_lineMatches.clear();
    m_matchFailureReported = false;
    viewport()->update();
}

const QList<TextRange> &TextSurface::matchesOf(qsizetype lineIndex) const
{
    auto found = m_lineMatches.find(lineIndex);
    if (found != m_lineMatches.end())
        return *found;
    QList<TextRange> matches;
    if (m_matchFinder) {
        const Line &line = m_lines.at(lineIndex);
        // Painting calls this: a failure of the engine must not leave the event handler.
        try {
            matches = m_matchFinder->matchesInLine(QStringView(m_text).sliced(line.start, line.end - line.start));
        } catch (...) {
            matches.clear();
            if (!std::exchange(m_matchFailureReported, true))
                emit const_cast<TextSurface *>(this)->matchesFailed(errorText(std::current_exception()));
        }
        for (TextRange &match : matches)
            match = {line.start + match.first, line.start + match.second};
    }
    return *m_lineMatches.insert(lineIndex, std::move(matches));
}

QList<TextRange> TextSurface::matchesInView() const
{
    QList<TextRange> matches;
    const auto [first, stop] = linesBetween(0, viewport()->height());
    for (qsizetype i = first; i < stop; ++i)
        matches.append(matchesOf(i));
    return matches;
}

void TextSurface::applyTypography()
{
    const double topLine = m_verticalOffset / m_metrics.lineHeight;
    const double leftColumns = m_horizontalOffset / std::max(1.0, m_advances.advance(U' '));
    m_metrics = ViewerTypography::measure();
    m_font = ViewerTypography::textFont();
    m_advances = AdvanceCache(m_font);
    m_layouts.clear();
    m_previousLayouts.clear();
    rebuildLines();
    m_gutterWidth = measureGutterWidth(m_startLine, m_lineCount, m_sourceLines);
    // Not a scroll of the user's: reported, it could read as reaching an edge.
    m_animation->stop();
    m_verticalOffset = std::clamp(topLine * m_metrics.lineHeight, 0.0, maxExtent());
    m_horizontalOffset = std::clamp(leftColumns * m_advances.advance(U' '), 0.0, horizontalMaxExtent());
    clampOffsets();
    viewport()->update();
}

void TextSurface::forgetContent()
{
    m_hasContent = false;
}

LineNumberPainter TextSurface::gutterPainter() const
{
    return LineNumberPainter{m_startLine,         m_lineCount,       m_verticalOffset, m_metrics.lineHeight,
                             m_metrics.baseline, m_sourceLines, m_gutterWidth};
}

// ---- Line model ------------------------------------------------------------

void TextSurface::rebuildLines()
{
    m_lines.clear();
    m_blockX.clear();
    m_textWidth = 0;
    const QChar *units = m_text.constData();
    forEachLine(m_text, [&](const TextLine &textLine) {
        const qsizetype start = textLine.start;
        const qsizetype end = textLine.end;
        Line line{start, end, m_blockX.size(), 0, false};
        double x = 0;
        for (qsizetype i = start; i < end; ++i) {
            if ((i - start) % blockSize == 0)
                m_blockX.append(x);
            // Printable units outside the surrogates need none of step's cases.
            const char16_t unit = units[i].unicode();
            x = unit >= u' ' && (unit < 0xD800 || unit > 0xDFFF) ? x + m_advances.advance(unit) : step(i, x);
            // Right-to-left scripts and the direction marks start at U+0590.
            if (unit >= 0x0590 && !line.bidirectional) {
                const bool pair = QChar::isHighSurrogate(unit) && i + 1 < end && units[i + 1].isLowSurrogate();
                line.bidirectional = needsBidirectionalLayout(pair ? QChar::surrogateToUcs4(units[i], units[i + 1])
                                                                   : char32_t(unit));
            }
        }
        if (end == start)
            m_blockX.append(0);
        line.width = x;
        m_textWidth = std::max(m_textWidth, x);
        m_lines.append(line);
    });
}

// x after the code unit at index, placed at x. A tab runs to the next stop of
// eight spaces; a surrogate pair advances once, on its first unit.
double TextSurface::step(qsizetype index, double x) const
{
    const QChar unit = m_text.at(index);
    if (unit == u'\t') {
        const double tab = m_advances.tabWidth();
        return (std::floor(x / tab + 1e-9) + 1) * tab;
    }
    if (unit.isHighSurrogate() && index + 1 < m_text.size() && m_text.at(index + 1).isLowSurrogate())
        return x + m_advances.advance(QChar::surrogateToUcs4(unit, m_text.at(index + 1)));
    if (unit.isLowSurrogate() && index > 0 && m_text.at(index - 1).isHighSurrogate())
        return x;
    return x + m_advances.advance(unit.unicode());
}

// The summed advances before a column: where a slice starting there is placed.
double TextSurface::xOf(const Line &line, qsizetype column) const
{
    column = std::clamp<qsizetype>(column, 0, line.end - line.start);
    const qsizetype block = column / blockSize;
    double x = m_blockX.at(line.firstBlock + block);
    for (qsizetype i = line.start + block * blockSize; i < line.start + column; ++i)
        x = step(i, x);
    return x;
}

// The column of the character whose summed advances hold x.
qsizetype TextSurface::columnAt(const Line &line, double x) const
{
    const qsizetype length = line.end - line.start;
    if (x <= 0 || length == 0)
        return 0;
    if (x >= line.width)
        return length;
    const qsizetype blocks = (length + blockSize - 1) / blockSize;
    const auto first = m_blockX.cbegin() + line.firstBlock;
    const qsizetype block = std::upper_bound(first, first + blocks, x) - first - 1;
    double left = m_blockX.at(line.firstBlock + block);
    for (qsizetype i = line.start + block * blockSize; i < line.end; ++i) {
        left = step(i, left);
        if (x < left)
            return i - line.start;
    }
    return length;
}

qsizetype TextSurface::lineOf(qsizetype index) const
{
    const auto after = std::upper_bound(m_lines.cbegin(), m_lines.cend(), index,
                                        [](qsizetype value, const Line &line) { return value < line.start; });
    return std::max<qsizetype>(0, after - m_lines.cbegin() - 1);
}

// The slice that holds the columns [firstColumn, endColumn) of a line, with a
// margin on each side that ends on character boundaries.
TextSurface::Slice TextSurface::sliceOf(qsizetype lineIndex, qsizetype firstColumn, qsizetype endColumn) const
{
    const Line &line = m_lines.at(lineIndex);
    const qsizetype length = line.end - line.start;
    if (line.bidirectional && length <= wholeBidirectionalLine)
        return {lineIndex, line.start, line.end, 0, line.width};
    qsizetype from = line.start + std::max<qsizetype>(0, firstColumn - sliceMargin);
    qsizetype to = line.start + std::clamp<qsizetype>(endColumn + sliceMargin, from - line.start, length);
    // A combining mark or the second half of a pair goes with the character before it.
    const auto continues = [&](qsizetype i) { return m_text.at(i).isLowSurrogate() || m_text.at(i).isMark(); };
    while (from > line.start && continues(from))
        --from;
    while (to < line.end && continues(to))
        ++to;
    const double x = xOf(line, from - line.start);
    return {lineIndex, from, to, x, xOf(line, to - line.start) - x};
}

// The slice painted for a line: the columns in view.
TextSurface::Slice TextSurface::visibleSlice(qsizetype lineIndex) const
{
    const Line &line = m_lines.at(lineIndex);
    return sliceOf(lineIndex, columnAt(line, m_horizontalOffset),
                   columnAt(line, m_horizontalOffset + visibleTextWidth()) + 1);
}

// The slice to hit-test at x pixels from the line's start: the painted one
// when x is in view, so a click lands on the glyph drawn under it.
TextSurface::Slice TextSurface::sliceAtX(qsizetype lineIndex, double x) const
{
    if (x >= m_horizontalOffset && x <= m_horizontalOffset + visibleTextWidth())
        return visibleSlice(lineIndex);
    const qsizetype column = columnAt(m_lines.at(lineIndex), x);
    return sliceOf(lineIndex, column, column + 1);
}

TextSurface::Slice TextSurface::sliceHolding(qsizetype index) const
{
    const qsizetype lineIndex = lineOf(index);
    const Slice visible = visibleSlice(lineIndex);
    if (index >= visible.from && index <= visible.to)
        return visible;
    const qsizetype column = index - m_lines.at(lineIndex).start;
    return sliceOf(lineIndex, column, column);
}

const QTextLayout &TextSurface::layoutOf(const Slice &slice) const
{
    std::shared_ptr<QTextLayout> &layout = m_layouts[std::pair{slice.from, slice.to}];
    if (!layout)
        layout = m_previousLayouts.value(std::pair{slice.from, slice.to});
    if (!layout)
        layout = createLayout(slice);
    return *layout;
}

std::unique_ptr<QTextLayout> TextSurface::createLayout(const Slice &slice) const
{
    QString shown = m_text.mid(slice.from, slice.to - slice.from);
    for (QChar &unit : shown)
        unit = shownUnit(unit.unicode());
    auto layout = std::make_unique<QTextLayout>(shown, m_font);
    layout->setCacheEnabled(true);

    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    const double tab = m_advances.tabWidth();
    option.setTabStopDistance(tab);
    // Tab stops count from the start of the line, the layout's from the start
    // of the slice: the stops the slice can reach are given shifted.
    if (slice.x > 0 && shown.contains(u'\t')) {
        QList<QTextOption::Tab> stops;
        for (double stop = (std::floor(slice.x / tab + 1e-9) + 1) * tab; stop <= slice.x + slice.width + tab;
             stop += tab)
            stops.append(QTextOption::Tab(stop - slice.x, QTextOption::LeftTab));
        option.setTabs(stops);
    }
    layout->setTextOption(option);

    if (m_highlight && m_highlight->first < slice.to && m_highlight->second > slice.from) {
        const qsizetype from = std::max(slice.from, m_highlight->first);
        QTextLayout::FormatRange highlight;
        highlight.start = int(from - slice.from);
        highlight.length = int(std::min(slice.to, m_highlight->second) - from);
        highlight.format.setFontWeight(QFont::Bold);
        highlight.format.setForeground(Theme::highlightText);
        layout->setFormats({highlight});
    }

    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setLineWidth(unlimitedWidth);
    layout->endLayout();
    return layout;
}

// x of the caret before index, from the line's start.
double TextSurface::xAt(const Slice &slice, qsizetype index) const
{
    return slice.x + layoutOf(slice).lineAt(0).cursorToX(int(index - slice.from));
}

// The pixel ranges, from the line's start, of the characters [from, to) of a
// slice: one range, or one per run where right-to-left text is reordered.
QList<std::pair<double, double>> TextSurface::extentsOf(const Slice &slice, qsizetype from, qsizetype to) const
{
    from = std::clamp(from, slice.from, slice.to);
    to = std::clamp(to, slice.from, slice.to);
    if (from >= to)
        return {};
    if (!m_lines.at(slice.lineIndex).bidirectional)
        return {{xAt(slice, from), xAt(slice, to)}};
    QList<std::pair<double, double>> extents;
    const QTextLine line = layoutOf(slice).lineAt(0);
    for (const QGlyphRun &run : line.glyphRuns(int(from - slice.from), int(to - from))) {
        const QRectF box = run.boundingRect();
        extents.append({slice.x + box.left(), slice.x + box.right()});
    }
    return extents;
}

qsizetype TextSurface::indexAt(QPointF viewportPoint, Hit hit) const
{
    const double y = viewportPoint.y() + m_verticalOffset - padding;
    const qsizetype lineIndex =
        std::clamp<qsizetype>(qsizetype(std::floor(y / m_metrics.lineHeight)), 0, m_lines.size() - 1);
    const double x = viewportPoint.x() - textLeft();
    const Slice slice = sliceAtX(lineIndex, x);
    const QTextLayout &layout = layoutOf(slice);
    const QTextLine line = layout.lineAt(0);
    const double sliceX = x - slice.x;
    int column = line.xToCursor(sliceX, hit == Hit::characterUnder ? QTextLine::CursorOnCharacter
                                                                   : QTextLine::CursorBetweenCharacters);
    // Zero-width characters put several boundaries at one x: a click right of
    // it is on the glyph after them.
    const double boundary = line.cursorToX(column);
    while (sliceX >= boundary && column < slice.to - slice.from) {
        const int next = layout.nextCursorPosition(column);
        if (line.cursorToX(next) != boundary)
            break;
        column = next;
    }
    const qsizetype index = slice.from + column;
    const Line &textLine = m_lines.at(lineIndex);
    if (hit == Hit::characterUnder && index >= textLine.end && textLine.end > textLine.start)
        return previousPosition(textLine.end);
    return index;
}

QPointF TextSurface::pointForIndex(qsizetype index) const
{
    const Slice slice = sliceHolding(index);
    return {textLeft() + xAt(slice, index),
            padding - m_verticalOffset + (double(slice.lineIndex) + 0.5) * m_metrics.lineHeight};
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

void TextSurface::jumpTo(double pixels)
{
    m_animation->stop();
    setVerticalOffset(std::clamp(pixels, 0.0, maxExtent()));
}

void TextSurface::animateTo(double pixels, int milliseconds)
{
    const double target = std::clamp(pixels, 0.0, maxExtent());
    m_animation->stop();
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

double TextSurface::scrollDestination() const
{
    return isAnimating() ? m_animation->endValue().toDouble() : m_verticalOffset;
}

// Not a scroll of the user's: the same text stays in view, so nothing is reported.
void TextSurface::followFrontShift(const TextShift &shift)
{
    const double dy = double(shift.rows) * m_metrics.lineHeight;
    if (isAnimating()) {
        const QSignalBlocker quiet(m_animation);
        m_animation->setStartValue(m_animation->startValue().toDouble() + dy);
        m_animation->setEndValue(m_animation->endValue().toDouble() + dy);
    }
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
    return std::max(0.0, viewport()->width() - m_gutterWidth - 2 * padding);
}

void TextSurface::revealHighlight()
{
    if (!m_highlight)
        return jumpHorizontalTo(0);
    const double left = pointForIndex(m_highlight->first).x() - textLeft();
    const double right = pointForIndex(m_highlight->second).x() - textLeft();
    const double visible = visibleTextWidth();
    // Where the match cannot be seen from the left edge, a fifth of the view
    // before it keeps some of its context in sight.
    const double before = std::min(0.2 * visible, std::max(0.0, visible - (right - left)));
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
    if (pixels == m_verticalOffset)
        return;
    m_verticalOffset = pixels;
    viewport()->update();
    emit verticalScrolled(m_verticalOffset);
}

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
        if (const int steps = event->angleDelta().y() / 120)
            emit zoomRequested(steps);
        event->accept();
        return;
    }
    QPointF delta = event->pixelDelta();
    if (delta.isNull())
        delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * m_metrics.lineHeight;
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0)
        delta = QPointF(delta.y(), 0);
    if (delta.y() != 0) {
        // What the text cannot take is measured before the jump: the scroll can
        // join a window at once and shift the text under the offset.
        const double target = scrollDestination() - delta.y();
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

void TextSurface::changeSelection(qsizetype anchor, qsizetype caret, bool byUser)
{
    if (anchor == m_anchor && caret == m_caret)
        return;
    m_anchor = anchor;
    m_caret = caret;
    m_caretPlaced = m_caretPlaced || byUser;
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
    if (selectionStart() != selectionEnd())
        QGuiApplication::clipboard()->setText(selectedText());
}

// Selects the word (or the run of one other character) that holds the
// character at index.
void TextSurface::selectWordAt(qsizetype index)
{
    const Line &line = m_lines.at(lineOf(index));
    if (index >= line.end)
        return changeSelection(index, index, true);
    const QChar clicked = m_text.at(index);
    const bool word = isWordCharacter(clicked);
    const auto sameKind = [&](qsizetype i) { return word ? isWordCharacter(m_text.at(i)) : m_text.at(i) == clicked; };
    qsizetype start = index;
    while (start > line.start && sameKind(start - 1))
        --start;
    qsizetype end = index + 1;
    while (end < line.end && sameKind(end))
        ++end;
    if (m_text.at(end - 1).isHighSurrogate() && end < line.end)
        ++end;
    changeSelection(start, end, true);
}

// Selects the line that holds index with its line break, so a copy of it is
// a whole line.
void TextSurface::selectLineAt(qsizetype index)
{
    const Line &line = m_lines.at(lineOf(index));
    qsizetype end = line.end;
    if (end < m_text.size())
        end += m_text.at(end) == u'\r' && end + 1 < m_text.size() && m_text.at(end + 1) == u'\n' ? 2 : 1;
    changeSelection(line.start, end, true);
}

qsizetype TextSurface::nextPosition(qsizetype index) const
{
    const qsizetype lineIndex = lineOf(index);
    const Line &line = m_lines.at(lineIndex);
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

// The start of the next word on the caret's line, or the line's end; at the
// end of a line, the start of the next line.
qsizetype TextSurface::nextWordStart(qsizetype index) const
{
    const Line &line = m_lines.at(lineOf(index));
    if (index >= line.end)
        return nextPosition(index);
    const qsizetype end = std::min(line.end, index + wordScanLength);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, QStringView(m_text).mid(index, end - index));
    while (words.toNextBoundary() > 0 && words.position() < end - index) {
        if (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return index + words.position();
    }
    return end;
}

// The start of the word the caret is in or after, else the line's start; at
// the start of a line, the end of the line before.
qsizetype TextSurface::previousWordStart(qsizetype index) const
{
    const Line &line = m_lines.at(lineOf(index));
    if (index <= line.start)
        return previousPosition(index);
    const qsizetype start = std::max(line.start, index - wordScanLength);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, QStringView(m_text).mid(start, index - start));
    words.toEnd();
    while (words.toPreviousBoundary() > 0) {
        if (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return start + words.position();
    }
    return start;
}

void TextSurface::moveCaretByKey(bool forward, bool extend, bool byWord)
{
    const auto moved = [&](qsizetype index) {
        if (byWord)
            return forward ? nextWordStart(index) : previousWordStart(index);
        return forward ? nextPosition(index) : previousPosition(index);
    };
    if (extend) {
        changeSelection(m_anchor, moved(m_caret), true);
    } else if (m_anchor != m_caret && !byWord) {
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
    if (m_lines.isEmpty())
        return false;
    const double lineHeight = m_metrics.lineHeight;
    const qsizetype last = m_lines.size() - 1;
    // A line the view was just moved to stands exactly at its edge, give or
    // take a rounding error.
    constexpr double rounding = 1e-6;
    const qsizetype firstInView =
        std::clamp<qsizetype>(qsizetype(std::ceil((m_verticalOffset - padding) / lineHeight - rounding)), 0, last);
    const qsizetype lastInView = std::clamp<qsizetype>(
        qsizetype(std::floor((m_verticalOffset + viewportExtent() - padding) / lineHeight + rounding)) - 1,
        firstInView, last);
    qsizetype line = lineOf(m_caret);
    if (line < firstInView || line > lastInView)
        line = down ? lastInView : firstInView;
    const qsizetype target = line + (down ? 1 : -1);
    if (target < 0 || target > last)
        return false;
    // Through a shorter line the caret keeps the column it came from.
    const double goalX = m_lineMoveGoal && m_lineMoveGoal->first == m_caret ? m_lineMoveGoal->second
                                                                           : pointForIndex(m_caret).x() - textLeft();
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
        emit scrolledByUser(top + lineHeight - viewportExtent() - m_verticalOffset);
        jumpTo(top + lineHeight - viewportExtent());
    }
    ensureCaretVisible();
    return true;
}

void TextSurface::ensureCaretVisible()
{
    const double x = xAt(sliceHolding(m_caret), m_caret);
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
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TextSurface::keyPressEvent(QKeyEvent *event)
{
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
        emit lineActivated(lineOf(m_caret), m_caret);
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
    if (m_sinceDoubleClick.isValid()
        && m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (event->position() - m_doubleClickAt).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) {
        m_sinceDoubleClick.invalidate();
        m_dragging = false;
        selectLineAt(indexAt(event->position(), Hit::characterUnder));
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
    const double textLeftEdge = m_gutterWidth + padding;
    if (at.y() < 0 || at.y() > viewport()->height())
        jumpTo(m_verticalOffset + (at.y() < 0 ? at.y() : at.y() - viewport()->height()));
    if (at.x() < textLeftEdge || at.x() > textRight)
        jumpHorizontalTo(m_horizontalOffset + (at.x() < textLeftEdge ? at.x() - textLeftEdge : at.x() - textRight));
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
    const qsizetype index = indexAt(event->position(), Hit::characterUnder);
    selectWordAt(index);
    m_doubleClickAt = event->position();
    m_sinceDoubleClick.start();
    emit lineActivated(lineOf(index), index);
}

QMenu *TextSurface::createContextMenu()
{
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
    if (!hasFocus())
        return;
    m_caretVisible = true;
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
    m_previousLayouts = std::exchange(m_layouts, {});

    const double textClipLeft = m_gutterWidth + padding;
    const double textClipWidth = visibleTextWidth();
    if (textClipWidth > 0) {
        painter.save();
        painter.setClipRect(QRectF(textClipLeft, 0, textClipWidth, viewport()->height()));
        painter.setPen(Theme::text);
        const auto [first, stop] = linesBetween(area.top(), area.bottom() + 1);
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
    m_previousLayouts.clear();
    paintGutter(painter);
    if (isLineNumberPending())
        paintPendingNote(painter);
}

std::pair<qsizetype, qsizetype> TextSurface::linesBetween(double top, double bottom) const
{
    const double lineHeight = m_metrics.lineHeight;
    const double firstY = top + m_verticalOffset - padding;
    const double lastY = bottom + m_verticalOffset - padding;
    const qsizetype first = std::max<qsizetype>(0, qsizetype(std::floor(firstY / lineHeight)));
    const qsizetype stop = std::min<qsizetype>(m_lines.size(), qsizetype(std::ceil(lastY / lineHeight)));
    return {first, std::max(first, stop)};
}

void TextSurface::paintLine(QPainter &painter, qsizetype lineIndex, double top)
{
    const Line &line = m_lines.at(lineIndex);
    const double lineHeight = m_metrics.lineHeight;
    const double left = textLeft();
    const Slice slice = visibleSlice(lineIndex);
    const QTextLayout &layout = layoutOf(slice);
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
    for (auto match = std::upper_bound(matches.begin(), matches.end(), slice.from,
                                       [](qsizetype from, const TextRange &range) { return from < range.second; });
         match != matches.end() && match->first < slice.to; ++match)
        fill(extentsOf(slice, match->first, match->second), Theme::matchBackground);
    if (m_highlight)
        fill(extentsOf(slice, m_highlight->first, m_highlight->second), Theme::highlightBackground);
    const qsizetype selStart = selectionStart();
    const qsizetype selEnd = selectionEnd();
    if (selStart < selEnd && selStart <= line.end && selEnd > line.start) {
        auto extents = extentsOf(slice, selStart, selEnd);
        // A selected line break shows as a space's width after the line.
        if (selEnd > line.end && slice.to == line.end) {
            const double end = slice.x + layout.lineAt(0).naturalTextWidth();
            extents.append({end, end + m_advances.advance(U' ')});
        }
        fill(extents, Theme::selectionBackground);
    }

    layout.draw(&painter, QPointF(left + slice.x, top + m_metrics.baseline - layout.lineAt(0).ascent()));

    if (m_caretVisible && hasFocus() && m_caret >= slice.from && m_caret <= slice.to && lineOf(m_caret) == lineIndex)
        painter.fillRect(QRectF(left + xAt(slice, m_caret), top, caretWidth, lineHeight), Theme::text);
}

void TextSurface::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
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
        painter.fillPath(backgroundShape(), Theme::gutterBackground);
    } else {
        painter.fillRect(QRectF(0, 0, m_gutterWidth, height), Theme::gutterBackground);
    }
    painter.restore();
    painter.fillRect(QRectF(m_gutterWidth - 1, 0, 1, height), Theme::gutterBorder);

    // The labels are kept as a picture until one of the painter's inputs changes.
    const QSize size(qCeil(m_gutterWidth), viewport()->height());
    const LineNumberPainter gutter = gutterPainter();
    const qreal ratio = viewport()->devicePixelRatioF();
    if (!m_gutterPainted || gutter.shouldRepaint(*m_gutterPainted) || m_gutterPicture.size() != size * ratio) {
        m_gutterPicture = QPixmap(size * ratio);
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
    font.setPointSizeF(10.5 * 72.0 / logicalDpiY());
    const QFontMetricsF metrics(font);
    const QSizeF box(metrics.horizontalAdvance(pendingNote) + 16, metrics.height() + 8);
    const QRectF rect(viewport()->width() - 10 - box.width(), 8, box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Theme::noteBorder);
    painter.setBrush(Theme::noteBackground);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(font);
    painter.setPen(Theme::noteText);
    painter.drawText(QPointF(rect.left() + 8, rect.top() + 4 + metrics.ascent()), pendingNote);
    painter.restore();
}
