#include "surface/surface_layout.h"

#include "text_lines.h"
#include "theme.h"
#include "viewer_typography.h"

#include <QGlyphRun>
#include <QTextBoundaryFinder>
#include <QTextLayout>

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

SurfaceLayout::SurfaceLayout(const QFont &font, double lineHeight)
    : m_font(font)
    , m_lineHeight(lineHeight)
    , m_advances(font)
{
    rebuildLines();
}

void SurfaceLayout::setText(const QString &text)
{
    m_text = text;
    rebuildLines();
    m_layouts.clear();
}

void SurfaceLayout::setTypography(const QFont &font, double lineHeight)
{
    m_font = font;
    m_lineHeight = lineHeight;
    m_advances = AdvanceCache(m_font);
    m_layouts.clear();
    m_previousLayouts.clear();
    rebuildLines();
}

// The same highlight again keeps the laid-out lines; they hold the text and
// the highlight's bold.
void SurfaceLayout::setHighlight(std::optional<std::pair<qsizetype, qsizetype>> highlight)
{
    if (highlight == m_highlight)
        return;
    m_highlight = highlight;
    m_layouts.clear();
}

void SurfaceLayout::rebuildLines()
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
double SurfaceLayout::step(qsizetype index, double x) const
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
double SurfaceLayout::xOf(const Line &line, qsizetype column) const
{
    column = std::clamp<qsizetype>(column, 0, line.end - line.start);
    const qsizetype block = column / blockSize;
    double x = m_blockX.at(line.firstBlock + block);
    for (qsizetype i = line.start + block * blockSize; i < line.start + column; ++i)
        x = step(i, x);
    return x;
}

// The column of the character whose summed advances hold x.
qsizetype SurfaceLayout::columnAt(const Line &line, double x) const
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

qsizetype SurfaceLayout::lineOf(qsizetype index) const
{
    const auto after = std::upper_bound(m_lines.cbegin(), m_lines.cend(), index,
                                        [](qsizetype value, const Line &line) { return value < line.start; });
    return std::max<qsizetype>(0, after - m_lines.cbegin() - 1);
}

double SurfaceLayout::contentHeight() const
{
    return 2 * padding + double(m_lines.size()) * m_lineHeight;
}

qsizetype SurfaceLayout::lineAtY(double y) const
{
    return std::clamp<qsizetype>(qsizetype(std::floor((y - padding) / m_lineHeight)), 0, m_lines.size() - 1);
}

std::pair<qsizetype, qsizetype> SurfaceLayout::linesBetween(double top, double bottom) const
{
    const qsizetype first = std::max<qsizetype>(0, qsizetype(std::floor((top - padding) / m_lineHeight)));
    const qsizetype stop = std::min<qsizetype>(m_lines.size(), qsizetype(std::ceil((bottom - padding) / m_lineHeight)));
    return {first, std::max(first, stop)};
}

std::pair<qsizetype, qsizetype> SurfaceLayout::linesInside(double top, double bottom) const
{
    const qsizetype last = m_lines.size() - 1;
    // A line the view was just moved to stands exactly at its edge, give or
    // take a rounding error.
    constexpr double rounding = 1e-6;
    const qsizetype first =
        std::clamp<qsizetype>(qsizetype(std::ceil((top - padding) / m_lineHeight - rounding)), 0, last);
    const qsizetype stop = qsizetype(std::floor((bottom - padding) / m_lineHeight + rounding));
    return {first, std::clamp<qsizetype>(stop - 1, first, last)};
}

// The slice that holds the columns [firstColumn, endColumn) of a line, with a
// margin on each side that ends on character boundaries.
SurfaceLayout::Slice SurfaceLayout::sliceOf(qsizetype lineIndex, qsizetype firstColumn, qsizetype endColumn) const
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
SurfaceLayout::Slice SurfaceLayout::visibleSlice(qsizetype lineIndex, Span view) const
{
    const Line &line = m_lines.at(lineIndex);
    return sliceOf(lineIndex, columnAt(line, view.left), columnAt(line, view.left + view.width) + 1);
}

// The slice to hit-test at x pixels from the line's start: the painted one
// when x is in view, so a click lands on the glyph drawn under it.
SurfaceLayout::Slice SurfaceLayout::sliceAtX(qsizetype lineIndex, double x, Span view) const
{
    if (x >= view.left && x <= view.left + view.width)
        return visibleSlice(lineIndex, view);
    const qsizetype column = columnAt(m_lines.at(lineIndex), x);
    return sliceOf(lineIndex, column, column + 1);
}

SurfaceLayout::Slice SurfaceLayout::sliceHolding(qsizetype index, Span view) const
{
    const qsizetype lineIndex = lineOf(index);
    const Slice visible = visibleSlice(lineIndex, view);
    if (index >= visible.from && index <= visible.to)
        return visible;
    const qsizetype column = index - m_lines.at(lineIndex).start;
    return sliceOf(lineIndex, column, column);
}

const QTextLayout &SurfaceLayout::layoutOf(const Slice &slice) const
{
    std::shared_ptr<QTextLayout> &layout = m_layouts[std::pair{slice.from, slice.to}];
    if (!layout)
        layout = m_previousLayouts.value(std::pair{slice.from, slice.to});
    if (!layout)
        layout = createLayout(slice);
    return *layout;
}

std::unique_ptr<QTextLayout> SurfaceLayout::createLayout(const Slice &slice) const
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
double SurfaceLayout::xAt(const Slice &slice, qsizetype index) const
{
    return slice.x + layoutOf(slice).lineAt(0).cursorToX(int(index - slice.from));
}

// The pixel ranges, from the line's start, of the characters [from, to) of a
// slice: one range, or one per run where right-to-left text is reordered.
QList<std::pair<double, double>> SurfaceLayout::extentsOf(const Slice &slice, qsizetype from, qsizetype to) const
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

QList<std::pair<double, double>> SurfaceLayout::selectionExtents(const Slice &slice, qsizetype from, qsizetype to) const
{
    const Line &line = m_lines.at(slice.lineIndex);
    if (from >= to || from > line.end || to <= line.start)
        return {};
    auto extents = extentsOf(slice, from, to);
    if (to > line.end && slice.to == line.end) {
        const double end = slice.x + layoutOf(slice).lineAt(0).naturalTextWidth();
        extents.append({end, end + spaceWidth()});
    }
    return extents;
}

double SurfaceLayout::cursorToX(qsizetype index, Span view) const
{
    return xAt(sliceHolding(index, view), index);
}

qsizetype SurfaceLayout::xToCursor(qsizetype lineIndex, double x, Span view, Hit hit) const
{
    const Slice slice = sliceAtX(lineIndex, x, view);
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

void SurfaceLayout::startFrame()
{
    m_previousLayouts = std::exchange(m_layouts, {});
}

void SurfaceLayout::endFrame()
{
    m_previousLayouts.clear();
}

std::pair<qsizetype, qsizetype> SurfaceLayout::wordAt(qsizetype index) const
{
    const Line &line = m_lines.at(lineOf(index));
    if (index >= line.end)
        return {index, index};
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
    return {start, end};
}

std::pair<qsizetype, qsizetype> SurfaceLayout::lineWithBreakAt(qsizetype index) const
{
    const Line &line = m_lines.at(lineOf(index));
    qsizetype end = line.end;
    if (end < m_text.size())
        end += m_text.at(end) == u'\r' && end + 1 < m_text.size() && m_text.at(end + 1) == u'\n' ? 2 : 1;
    return {line.start, end};
}

qsizetype SurfaceLayout::nextPosition(qsizetype index) const
{
    const qsizetype lineIndex = lineOf(index);
    const Line &line = m_lines.at(lineIndex);
    if (index >= line.end)
        return lineIndex + 1 < m_lines.size() ? m_lines.at(lineIndex + 1).start : index;
    const bool pair = m_text.at(index).isHighSurrogate() && index + 1 < line.end
        && m_text.at(index + 1).isLowSurrogate();
    return index + (pair ? 2 : 1);
}

qsizetype SurfaceLayout::previousPosition(qsizetype index) const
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
qsizetype SurfaceLayout::nextWordStart(qsizetype index) const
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
qsizetype SurfaceLayout::previousWordStart(qsizetype index) const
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

