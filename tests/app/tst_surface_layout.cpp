/*
 * Checks how SurfaceLayout maps between text indexes, lines, x positions and rows. Expected caret
 * positions come from Qt's grapheme finder, apart from the layout under test, and pixel checks
 * compare the layout's answers with each other because widths depend on the fonts present. Long
 * lines are laid out in slices around a view given as left edge and width, so the tests ask for
 * places inside and outside the view and compare slices with the line laid out whole. The last
 * slot checks that text layouts are kept from one frame to the next and follow the highlight.
 */
#include "surface/surface_layout.h"
#include "viewer_typography.h"

#include <QGuiApplication>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>

namespace {

using Span = SurfaceLayout::Span;

constexpr double padding = ViewerTypography::textPadding;
// Wider than every line of these texts: each line is laid out whole.
constexpr Span wholeLines{0, 1e7};

// The viewer's own font and line height are used, so pixel results differ between machines. Tests
// should compare relations or multiples of the line height, not fixed widths.
SurfaceLayout layoutOf(const QString &text)
{
    SurfaceLayout layout(ViewerTypography::textFont(), ViewerTypography::measure().lineHeight);
    layout.setText(text);
    return layout;
}

// The caret positions of a line as Unicode draws them: the boundaries between
// grapheme clusters, so never inside a surrogate pair or before a combining mark.
QList<qsizetype> caretPositions(const QString &text, const SurfaceLayout::Line &line)
{
    // The finder stands at 0 when it starts and reports just the boundaries after it, so the
    // line's start is put in by hand. An empty line therefore has exactly one caret position.
    QList<qsizetype> positions{line.start};
    // The slice stops at line.end, before the line break, and the finder's positions count from
    // the slice's start; line.start is added to turn them into text indexes.
    const QStringView shown = QStringView(text).sliced(line.start, line.end - line.start);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, shown);
    // toNextBoundary() returns -1 once it is past the end, which stops the loop. The end of the
    // text itself is still reported, so the last position is line.end.
    while (graphemes.toNextBoundary() > 0)
        positions.append(line.start + graphemes.position());
    return positions;
}

// A line far longer than a view, mixing every kind of character whose width
// or length is out of the ordinary.
QString longMixedLine()
{
    QString line;
    // One round is 11 UTF-16 units but 9 caret positions: the accent joins its e, and the emoji is
    // a surrogate pair. 300 rounds give 3300 units. The tab matters because its width depends on
    // the x at which it starts.
    for (int i = 0; i < 300; ++i)
        line += QStringLiteral("ab\t日本e\u0301\U0001F600x ");
    return line;
}

} // namespace

class TestSurfaceLayout : public QObject
{
    Q_OBJECT

private slots:
    void roundTripsEveryCaretPosition_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("viewLeft");
        QTest::addColumn<double>("viewWidth");

        QTest::newRow("ascii") << QStringLiteral("The quick brown fox jumps over the lazy dog") << 0.0 << 400.0;
        QTest::newRow("tabs") << QStringLiteral("a\tbc\t\tdefghijk\tg\t") << 0.0 << 400.0;
        QTest::newRow("tabs scrolled") << QStringLiteral("a\tbc\t\tdefghijk\tg\t") << 61.5 << 40.0;
        QTest::newRow("wide characters") << QStringLiteral("日本語のテキスト、中文字符와 한국어") << 0.0 << 400.0;
        QTest::newRow("combining marks")
            << QStringLiteral("e\u0301te\u0301 cafe\u0301 n\u0303o\u0308\u0301") << 0.0 << 400.0;
        QTest::newRow("surrogate pairs") << QStringLiteral("a\U0001F600b\U0001D11Ec\U0001F600\U0001F600d\U0002000B")
                                         << 0.0 << 400.0;
        QTest::newRow("empty text") << QString() << 0.0 << 400.0;
        // Five lines, of which the second, third and last are empty; the third ends in CR LF. Each
        // empty line must still offer one caret position.
        QTest::newRow("empty lines") << QStringLiteral("a\n\n\r\nb\n") << 0.0 << 400.0;
        QTest::newRow("several lines") << QStringLiteral("one\ttwo\r\n日本\n\ne\u0301\n\U0001F600") << 0.0 << 400.0;
        QTest::newRow("long line, start in view") << longMixedLine() << 0.0 << 300.0;
        QTest::newRow("long line, middle in view") << longMixedLine() << 5003.25 << 300.0;
        QTest::newRow("long line, narrow view") << longMixedLine() << 777.0 << 7.0;
        // With a view of no width, carets all along the line have to be placed without any visible
        // column to help.
        QTest::newRow("long line, nothing in view") << longMixedLine() << 0.0 << 0.0;
    }

    // The caret before each character is placed at an x that hit-tests back to
    // it, in the view asked for and whichever slice holds the character.
    void roundTripsEveryCaretPosition()
    {
        QFETCH(QString, text);
        QFETCH(double, viewLeft);
        QFETCH(double, viewWidth);
        const SurfaceLayout layout = layoutOf(text);
        const Span view{viewLeft, viewWidth};
        for (qsizetype lineIndex = 0; lineIndex < layout.lineCount(); ++lineIndex) {
            // Starting below 0 lets a caret at x 0 pass the first comparison. The value is reset
            // for each line, since x starts over there.
            double before = -1;
            for (const qsizetype index : caretPositions(text, layout.line(lineIndex))) {
                const double x = layout.cursorToX(index, view);
                // Two carets at the same x could not both be hit again, so x must grow strictly
                // from one caret position to the next.
                QVERIFY2(x > before, qPrintable(QStringLiteral("index %1 at %2").arg(index).arg(x)));
                before = x;
                QCOMPARE(layout.xToCursor(lineIndex, x, view), index);
            }
        }
    }

    // Slices are placed by summed advances, the whole line by the text layout:
    // the two agree, tabs included, so a scrolled view shows the same columns.
    void placesSlicesWhereTheWholeLineHasThem_data()
    {
        QTest::addColumn<QString>("text");
        // 17 characters repeated 200 times make a line of 3400, far wider than the view used
        // below, with tabs starting at many different offsets.
        QTest::newRow("tabs") << QStringLiteral("a\tbc\t\tdefghijk\tg\t").repeated(200);
        QTest::newRow("mixed") << longMixedLine();
    }

    void placesSlicesWhereTheWholeLineHasThem()
    {
        QFETCH(QString, text);
        const SurfaceLayout layout = layoutOf(text);
        const SurfaceLayout::Line &line = layout.line(0);
        const double width = layout.cursorToX(line.end, wholeLines);
        // The step is larger than the 150-pixel view, so separate stretches of the line are
        // sampled, and the half pixel in it makes every other view start between whole pixels.
        for (double left = 0; left < width; left += 997.5) {
            const Span view{left, 150};
            const SurfaceLayout::Slice slice = layout.visibleSlice(0, view);
            for (const qsizetype index : caretPositions(text, line)) {
                // Both ends of a slice count as part of it. Summed advances may differ a little
                // from the x of the full layout, so less than half a pixel of difference is
                // accepted.
                if (index >= slice.from && index <= slice.to)
                    QVERIFY(std::abs(layout.xAt(slice, index) - layout.cursorToX(index, wholeLines)) < 0.5);
            }
        }
    }

    // Every x of a line hits a caret position, never half a surrogate pair or
    // the gap before a combining mark, and is over a character of the line.
    void hitsOnlyCaretPositions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("viewLeft");
        QTest::newRow("surrogate pairs") << QStringLiteral("\U0001F600a\U0001D11E\U0001F600\U0002000B") << 0.0;
        // The first cluster is one e with two marks, three units long: 0 and 3 are caret
        // positions, while 1 and 2 must never come back from a hit.
        QTest::newRow("combining marks") << QStringLiteral("e\u0301\u0302o\u0308 a\u0323\u0301") << 0.0;
        QTest::newRow("long line, scrolled") << longMixedLine() << 2500.0;
    }

    void hitsOnlyCaretPositions()
    {
        QFETCH(QString, text);
        QFETCH(double, viewLeft);
        const SurfaceLayout layout = layoutOf(text);
        const SurfaceLayout::Line &line = layout.line(0);
        const QList<qsizetype> positions = caretPositions(text, line);
        const Span view{viewLeft, 200};
        const double right = layout.cursorToX(line.end, view);
        // The x values run from 100 pixels left of the view to 100 right of it, so hits outside
        // the visible columns are covered too. In short lines they stop 5 pixels after the end,
        // and the step is below one pixel so that narrow gaps are met.
        for (double x = std::max(0.0, viewLeft - 100); x <= std::min(right + 5, viewLeft + 300); x += 0.75) {
            // Without a Hit argument the answer is a place between characters, which may be
            // line.end; characterUnder below names the character itself and so has to stay before
            // line.end.
            const qsizetype between = layout.xToCursor(0, x, view);
            QVERIFY2(positions.contains(between), qPrintable(QStringLiteral("x %1 hit %2").arg(x).arg(between)));
            // Right of the line's end, the character under x is its last one.
            const qsizetype under = layout.xToCursor(0, x, view, SurfaceLayout::Hit::characterUnder);
            // The last caret position is line.end, so the one before it is the start of the last
            // character. This needs a line that is not empty, which holds for each row.
            const bool inLast = under >= positions.at(positions.size() - 2) && under < line.end;
            // An x equal to the right edge already counts as past the end and must give the last
            // character.
            QVERIFY2(x < right ? positions.contains(under) && under < line.end : inLast,
                     qPrintable(QStringLiteral("x %1 is over %2").arg(x).arg(under)));
        }
    }

    void clampsHitsOutsideTheLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("lineIndex");
        QTest::addColumn<double>("x");
        QTest::addColumn<qsizetype>("between");
        QTest::addColumn<qsizetype>("under");
        // The indexes are a 0, b 1, break 2, c 3, d 4, the pair 5 and 6, break 7, the empty line's
        // break 8, x 9 and the end of the text 10.
        const QString text = QStringLiteral("ab\ncd\U0001F600\n\nx");
        QTest::newRow("left of the first line") << text << qsizetype(0) << -30.0 << qsizetype(0) << qsizetype(0);
        QTest::newRow("right of the first line") << text << qsizetype(0) << 5000.0 << qsizetype(2) << qsizetype(1);
        // The caret goes after the pair, to 7, but the character under x is the whole pair, named
        // by its first unit at 5 and not by 6.
        QTest::newRow("right of a pair at the end") << text << qsizetype(1) << 5000.0 << qsizetype(7) << qsizetype(5);
        // No character is there to be under x, so both kinds of hit give the line's start.
        QTest::newRow("on an empty line") << text << qsizetype(2) << 40.0 << qsizetype(8) << qsizetype(8);
        QTest::newRow("right of the last line") << text << qsizetype(3) << 5000.0 << qsizetype(10) << qsizetype(9);
    }

    void clampsHitsOutsideTheLine()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, lineIndex);
        QFETCH(double, x);
        QFETCH(qsizetype, between);
        QFETCH(qsizetype, under);
        const SurfaceLayout layout = layoutOf(text);
        QCOMPARE(layout.xToCursor(lineIndex, x, {0, 400}), between);
        QCOMPARE(layout.xToCursor(lineIndex, x, {0, 400}, SurfaceLayout::Hit::characterUnder), under);
    }

    void findsTheLineOfAnIndex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("index");
        QTest::addColumn<qsizetype>("line");
        const QString text = QStringLiteral("ab\ncd\r\nef");
        QTest::newRow("text start") << text << qsizetype(0) << qsizetype(0);
        QTest::newRow("on a line feed") << text << qsizetype(2) << qsizetype(0);
        QTest::newRow("after a line feed") << text << qsizetype(3) << qsizetype(1);
        QTest::newRow("on the CR of CR LF") << text << qsizetype(5) << qsizetype(1);
        QTest::newRow("on the LF of CR LF") << text << qsizetype(6) << qsizetype(1);
        QTest::newRow("after CR LF") << text << qsizetype(7) << qsizetype(2);
        QTest::newRow("end of a last line without a break") << text << qsizetype(9) << qsizetype(2);
        // A text that ends in a break has one more, empty line after it, and the index equal to
        // the text's size lies there.
        QTest::newRow("end of a text ending in a break") << QStringLiteral("ab\n") << qsizetype(3) << qsizetype(1);
        QTest::newRow("an empty line between") << QStringLiteral("a\n\nb") << qsizetype(2) << qsizetype(1);
        QTest::newRow("empty text") << QString() << qsizetype(0) << qsizetype(0);
    }

    void findsTheLineOfAnIndex()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, index);
        QFETCH(qsizetype, line);
        const SurfaceLayout layout = layoutOf(text);
        QCOMPARE(layout.lineOf(index), line);
    }

    // Rows are content y: the padding, then lineHeight per line.
    void findsTheLinesInRows_data()
    {
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        // The two pairs are read differently: stop is one past the last line touched, so first ==
        // stop means none, while lastInside is itself a line that counts.
        QTest::addColumn<qsizetype>("first");
        QTest::addColumn<qsizetype>("stop");
        QTest::addColumn<qsizetype>("firstInside");
        QTest::addColumn<qsizetype>("lastInside");
        const double h = ViewerTypography::measure().lineHeight;
        QTest::newRow("the padding alone") << 0.0 << padding << qsizetype(0) << qsizetype(0) << qsizetype(0)
                                           << qsizetype(0);
        QTest::newRow("a pixel short of the second line") << padding << padding + h - 1 << qsizetype(0)
                                                          << qsizetype(1) << qsizetype(0) << qsizetype(0);
        QTest::newRow("a pixel into the second line") << padding << padding + h + 1 << qsizetype(0) << qsizetype(2)
                                                      << qsizetype(0) << qsizetype(0);
        QTest::newRow("a pixel inside the second and the fourth line")
            << padding + h + 1 << padding + 4 * h - 1 << qsizetype(1) << qsizetype(4) << qsizetype(2) << qsizetype(2);
        QTest::newRow("a rounding error off the edges")
            << padding + h - 1e-9 << padding + 3 * h + 1e-9 << qsizetype(0) << qsizetype(4) << qsizetype(1)
            << qsizetype(2);
        QTest::newRow("past the last line") << padding + 3.5 * h << padding + 40 * h << qsizetype(3) << qsizetype(5)
                                            << qsizetype(4) << qsizetype(4);
        // Below the text the range is empty but first is 50, not a valid line. It has to be
        // compared with stop before it is used as an index; linesInside() is held to the last
        // line.
        QTest::newRow("below everything") << padding + 50 * h << padding + 60 * h << qsizetype(50) << qsizetype(50)
                                          << qsizetype(4) << qsizetype(4);
    }

    void findsTheLinesInRows()
    {
        QFETCH(double, top);
        QFETCH(double, bottom);
        QFETCH(qsizetype, first);
        QFETCH(qsizetype, stop);
        QFETCH(qsizetype, firstInside);
        QFETCH(qsizetype, lastInside);
        // Five lines, the last one empty after the final break.
        const SurfaceLayout layout = layoutOf(QStringLiteral("a\nb\nc\nd\n"));
        QCOMPARE(layout.lineCount(), qsizetype(5));
        QCOMPARE(layout.linesBetween(top, bottom), std::pair(first, stop));
        QCOMPARE(layout.linesInside(top, bottom), std::pair(firstInside, lastInside));
    }

    void clampsTheLineAtARow()
    {
        const SurfaceLayout layout = layoutOf(QStringLiteral("a\nb\nc"));
        const double h = layout.lineHeight();
        // The padding is counted twice, above the first line and below the last.
        QCOMPARE(layout.contentHeight(), 2 * padding + 3 * h);
        QCOMPARE(layout.lineAtY(-100), qsizetype(0));
        // The values stay 0.01 off the edge because padding + h itself could round to either side.
        QCOMPARE(layout.lineAtY(padding + h - 0.01), qsizetype(0));
        QCOMPARE(layout.lineAtY(padding + h + 0.01), qsizetype(1));
        QCOMPARE(layout.lineAtY(padding + 3 * h), qsizetype(2));
        QCOMPARE(layout.lineAtY(1e9), qsizetype(2));
    }

    // Whatever column a slice is asked for, it holds it, starts and ends on
    // caret positions, and sits where the summed advances put its start.
    void slicesHoldTheIndexAskedFor_data()
    {
        QTest::addColumn<double>("viewLeft");
        QTest::addColumn<double>("viewWidth");
        QTest::newRow("start in view") << 0.0 << 250.0;
        QTest::newRow("middle in view") << 12'345.5 << 250.0;
        QTest::newRow("one pixel in view") << 4000.0 << 1.0;
    }

    void slicesHoldTheIndexAskedFor()
    {
        QFETCH(double, viewLeft);
        QFETCH(double, viewWidth);
        // The text before the long line makes it start at index 7, so mixing up indexes within the
        // line and within the text would show. The text after it keeps line.end apart from the end
        // of the text.
        const QString text = QStringLiteral("before\n") + longMixedLine() + QStringLiteral("\nafter");
        const SurfaceLayout layout = layoutOf(text);
        const SurfaceLayout::Line &line = layout.line(1);
        const QList<qsizetype> positions = caretPositions(text, line);
        const Span view{viewLeft, viewWidth};
        const SurfaceLayout::Slice visible = layout.visibleSlice(1, view);
        // The columns in view are laid out, also those only partly in view.
        QVERIFY(layout.xAt(visible, visible.from) <= viewLeft);
        // A slice may stop short of the view's right edge only where the line itself ends.
        QVERIFY(visible.to == line.end || layout.xAt(visible, visible.to) >= viewLeft + viewWidth);
        // Every index is tried, also those inside a surrogate pair or before a combining mark. The
        // slice has to hold them while its own ends stay on caret positions.
        for (qsizetype index = line.start; index <= line.end; ++index) {
            const SurfaceLayout::Slice slice = layout.sliceHolding(index, view);
            QCOMPARE(slice.lineIndex, 1);
            QVERIFY2(slice.from <= index && index <= slice.to, qPrintable(QString::number(index)));
            QVERIFY(positions.contains(slice.from) && positions.contains(slice.to));
            QVERIFY(std::abs(slice.x - layout.cursorToX(slice.from, wholeLines)) < 0.5);
        }
        const double width = layout.cursorToX(line.end, view);
        // The same rule by x instead of index: the slice returned must span the x asked for, in
        // view or not. The line's right end is left out, as the loop stops before it.
        for (double x = 0; x < width; x += 333.25) {
            const SurfaceLayout::Slice slice = layout.sliceAtX(1, x, view);
            QVERIFY(slice.x <= x && x <= slice.x + slice.width);
        }
    }

    // Left and Right step over a surrogate pair whole, and from a line's end
    // to the next line's start over CR LF.
    void stepsBetweenCaretPositions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("surrogate pairs") << QStringLiteral("a\U0001F600\U0001F600b\U0002000B");
        // The stops are 0, 1, 2, 4, 5, 6, 7 and 8. Index 3, between CR and LF, is skipped, and the
        // empty line has the one stop 4.
        QTest::newRow("line breaks") << QStringLiteral("ab\r\n\ncd\n");
        QTest::newRow("pairs at the edges of lines") << QStringLiteral("\U0001F600a\U0001F600\n\U0001F600");
    }

    void stepsBetweenCaretPositions()
    {
        QFETCH(QString, text);
        const SurfaceLayout layout = layoutOf(text);
        QList<qsizetype> forward{0};
        // At the end of the text nextPosition() returns the index it was given, and that ends the
        // loop.
        while (layout.nextPosition(forward.last()) != forward.last())
            forward.append(layout.nextPosition(forward.last()));
        QCOMPARE(forward.last(), text.size());
        QList<qsizetype> expected;
        // A line's end and the next line's start are separate stops, so the expected list is
        // simply each line's caret positions one after the other.
        for (qsizetype lineIndex = 0; lineIndex < layout.lineCount(); ++lineIndex)
            expected += caretPositions(text, layout.line(lineIndex));
        QCOMPARE(forward, expected);
        // Going back must pass the same stops in reverse, and at 0 there is nowhere further to go.
        for (qsizetype i = forward.size() - 1; i > 0; --i)
            QCOMPARE(layout.previousPosition(forward[i]), forward[i - 1]);
        QCOMPARE(layout.previousPosition(0), 0);
    }

    // Painting and hit testing read one layout: a layout painted in a frame is
    // the one the next frame and any hit test in between use.
    void keepsTheLayoutsOfTheLastFrame()
    {
        SurfaceLayout layout = layoutOf(QStringLiteral("first line\nsecond line"));
        const SurfaceLayout::Slice slice = layout.visibleSlice(0, {0, 400});
        layout.startFrame();
        // The address is kept, not the contents: an equal but newly made layout would fail the
        // comparisons below.
        const QTextLayout *painted = &layout.layoutOf(slice);
        layout.endFrame();
        QCOMPARE(&layout.layoutOf(slice), painted);
        // A second frame that paints the same slice must reuse the layout as well, not just the
        // hit test between the frames.
        layout.startFrame();
        QCOMPARE(&layout.layoutOf(slice), painted);
        layout.endFrame();

        layout.setHighlight(std::pair<qsizetype, qsizetype>(0, 5));
        const QTextLayout &highlighted = layout.layoutOf(slice);
        QCOMPARE(highlighted.formats().size(), 1);
        // Setting the range that is already set must not throw the layout away, or each repeated
        // call would cost a new one.
        layout.setHighlight(std::pair<qsizetype, qsizetype>(0, 5));
        QCOMPARE(&layout.layoutOf(slice), &highlighted);
        // Clearing has to reach layouts that are already kept, or the old highlight would go on
        // being painted.
        layout.setHighlight(std::nullopt);
        QVERIFY(layout.layoutOf(slice).formats().isEmpty());
    }
};

// The layout needs fonts, not widgets: a QGuiApplication is all it gets.
int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    TestSurfaceLayout test;
    // qExec() returns the number of failed tests, so the process ends with 0 only when they all
    // pass.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_surface_layout.moc"
