/*
 * Drives the text viewing widget through synthetic keys, clicks and wheel events and checks the
 * selection, scroll offset and pixels that result; the plain functions for line counting, gutter
 * width and highlight clipping are checked with tables of values. A test that needs a widget
 * builds its own surface, fills it with setContent and then works on the viewport. Screen places
 * come from pointForIndex, whose y is the middle of a line, or from a separate text layout that
 * serves as an independent measure. Painted results are read back from a grabbed image by colour.
 * Signal spies tell which changes were reported and whether they were put down to the user.
 */
#include "surface/line_number_painter.h"
#include "surface/text_surface.h"
#include "viewer_typography.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QWheelEvent>

#include <cmath>
#include <functional>

namespace {

// The default key of content(), so two contents made without naming a key differ for the surface
// only in their text and start line. Tests that want a new identity pass another key.
const QString key = QStringLiteral("0:100:-1:0");

// Highlight, marked line and source lines keep their defaults here; tests set them on the returned
// value before handing it to setContent.
TextSurfaceContent content(const QString &text, const QString &contentKey = key, qint64 startLine = 1)
{
    TextSurfaceContent result;
    result.text = text;
    result.startLine = startLine;
    result.key = contentKey;
    return result;
}

QString numberedLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("line %1 of the window").arg(i));
    return lines.join(u'\n');
}

// Expected widths are measured in the gutter's own font instead of being written as numbers, so
// the tests hold for whichever font the platform supplies.
double gutterAdvance(const QString &label)
{
    return QFontMetricsF(ViewerTypography::gutterFont()).horizontalAdvance(label);
}

// Records the keys that reach the window around the surface.
class KeyRecorder : public QWidget
{
public:
    // Key codes in the order of their presses; modifiers are not recorded, so Ctrl+O appears as
    // Qt::Key_O.
    QList<int> keys;

protected:
    // Qt hands a key press to the parent widget when the child ignores it, so an entry here shows
    // that the surface left the key unused. QTest sends a press of Control itself before a key
    // with that modifier, hence the filter.
    void keyPressEvent(QKeyEvent *event) override
    {
        // The modifier keys' own presses are not what is asserted.
        if (event->key() != Qt::Key_Control)
            keys.append(event->key());
    }
};

// A line laid out whole in the viewer font, left to right: where its glyphs are.
class ReferenceLine
{
public:
    // The option has to be set before beginLayout, since the lines are made from it. Forcing left
    // to right keeps index 0 at the left edge even where the text holds Hebrew or Arabic.
    explicit ReferenceLine(const QString &text)
        : m_layout(text, ViewerTypography::textFont())
    {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        m_layout.setTextOption(option);
        m_layout.beginLayout();
        // With wrapping off and a width far beyond the test texts, this one line takes the whole
        // text, which is why the other methods can read lineAt(0).
        m_layout.createLine().setLineWidth(1e6);
        m_layout.endLayout();
    }

    // The x of the boundary before index, counted from the start of the line; callers add the x of
    // pointForIndex(0) to get a viewport position. Inside right-to-left text this is not the left
    // edge of the glyph, so such tests use extent() instead.
    double x(int index) const { return m_layout.lineAt(0).cursorToX(index); }

    // From the leftmost to the rightmost pixel of the glyphs of [from, to).
    std::pair<double, double> extent(int from, int to) const
    {
        // The bounds start inverted so that the first run replaces both. A range without glyphs
        // returns them as they are, with left greater than right.
        double left = 1e9;
        double right = -1e9;
        // A range can come back as several runs, for instance where the font or direction changes,
        // so the bounds are merged over the runs.
        for (const QGlyphRun &run : m_layout.lineAt(0).glyphRuns(from, to - from)) {
            left = std::min(left, run.boundingRect().left());
            right = std::max(right, run.boundingRect().right());
        }
        return {left, right};
    }

private:
    QTextLayout m_layout;
};

// The first and one past the last column of a pixel row whose colour matches,
// right of the gutter; -1 and 0 when none does.
std::pair<int, int> matchingColumns(const QImage &image, int row, double from,
                                    const std::function<bool(const QColor &)> &matches)
{
    // Both start at -1, so a row without a match returns -1 and, through last + 1, 0.
    int first = -1;
    int last = -1;
    // The start is cut to a whole column, so a gutter width of 62.4 scans from 62, which still
    // holds part of the gutter. Tests that look for ink pass the width plus 1 for that reason.
    for (int x = int(from); x < image.width(); ++x) {
        if (matches(image.pixelColor(x, row))) {
            if (first < 0)
                first = x;
            // Gaps are not noticed: matches in columns 5, 6 and 9 give 5 and 10. The result is the
            // outer span, not proof of an unbroken band.
            last = x;
        }
    }
    return {first, last + 1};
}

// White, grey and black have equal red and blue and give 0, and the yellow of a highlight gives a
// negative difference, 112 - 255 = -143, so neither passes for a selection.
bool isSelectionTint(const QColor &colour)
{
    return colour.blue() - colour.red() > 40;
}

// Lightness is the mean of the largest and smallest channel: black has 0, white 255, and the
// highlight yellow (255 + 112) / 2 = 183, so a highlighted background does not count as ink.
bool isInk(const QColor &colour)
{
    return colour.lightness() < 160;
}

// Within a pixel of where a glyph edge at x is drawn.
bool nearColumn(int column, double x)
{
    // Layout positions are fractional and pixel columns whole, so a difference of up to one pixel,
    // that value included, is accepted.
    return std::abs(column - x) <= 1.0;
}

// One selectionChanged report, with its fields in the order of the signal's arguments.
struct Selection
{
    qsizetype start;
    qsizetype end;
    bool byUser;
};

// Copies the recorded arguments out of their variants, oldest report first, so that tests can
// compare by field instead of by position.
QList<Selection> selections(const QSignalSpy &spy)
{
    QList<Selection> result;
    for (const QList<QVariant> &arguments : spy)
        result.append({arguments[0].value<qsizetype>(), arguments[1].value<qsizetype>(), arguments[2].toBool()});
    return result;
}

} // namespace

// The test runner calls the private slots one after the other, and a slot whose name ends in _data
// fills the rows for the slot named before the suffix. Surfaces are local to their test; the
// clipboard is shared by the process.
class TestTextSurface : public QObject
{
    Q_OBJECT

private slots:
    void countsLogicalLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("lines");

        // Empty text has no line at all, while other text has one more line than it has breaks.
        // The rows below fix what counts as one break.
        QTest::newRow("empty") << QString() << qint64(0);
        QTest::newRow("one letter") << QStringLiteral("a") << qint64(1);
        QTest::newRow("letter LF") << QStringLiteral("a\n") << qint64(2);
        QTest::newRow("letter CR LF letter") << QStringLiteral("a\r\nb") << qint64(2);
        QTest::newRow("letter CR letter") << QStringLiteral("a\rb") << qint64(2);
        // LF followed by CR is two breaks, unlike CR LF, so the count is 3. The order of the two
        // characters decides.
        QTest::newRow("LF CR") << QStringLiteral("\n\r") << qint64(3);
        QTest::newRow("final CR") << QStringLiteral("a\r") << qint64(2);
        // The first CR stands alone and the second pairs with the LF: two breaks, three lines.
        QTest::newRow("CR CR LF") << QStringLiteral("\r\r\n") << qint64(3);
    }

    void countsLogicalLines()
    {
        QFETCH(QString, text);
        QFETCH(qint64, lines);
        QCOMPARE(countLogicalLines(text), lines);
    }

    // The rows fix three rules: a width of at least 62, the widest label's advance plus 22 where
    // that is more, and a cap of 260.
    void measuresGutterWidth_data()
    {
        QTest::addColumn<qint64>("startLine");
        QTest::addColumn<qint64>("lineCount");
        QTest::addColumn<std::optional<SourceLineList>>("sourceLines");
        QTest::addColumn<double>("width");

        const std::optional<SourceLineList> none;
        QTest::newRow("empty window") << qint64(1) << qint64(0) << none << 62.0;
        QTest::newRow("fifty lines") << qint64(1) << qint64(50) << none << 62.0;
        // The widest label belongs to the last line, not to the line after it: 999999999000 + 800
        // - 1 = 999999999799.
        QTest::newRow("twelve digits") << qint64(999'999'999'000) << qint64(800) << none
                                       << gutterAdvance(QStringLiteral("999999999799")) + 22;
        QTest::newRow("unknown start as line 1") << qint64(0) << qint64(50) << none << 62.0;

        // The last line number is 1001 + 200 - 1 = 1200. The largest source number sits inside the
        // list, at index 120, and the last entry is small, so measuring just the ends of the list
        // would give too narrow a gutter.
        SourceLineList sources(200);
        sources[0] = 17;
        sources[120] = 4'321'987;
        sources[199] = 5;
        QTest::newRow("line filter result") << qint64(1001) << qint64(200) << std::optional(sources)
                                            << gutterAdvance(QStringLiteral("1200  [source 4321987]")) + 22;
        // A list whose entries hold no number adds nothing to the labels, so the width stays at
        // the minimum.
        QTest::newRow("source list without numbers") << qint64(1) << qint64(3) << std::optional(SourceLineList(3))
                                                      << 62.0;
        // A 13-digit line number beside a 19-digit source number, still within qint64, asks for
        // more room than the cap allows.
        SourceLineList huge(1);
        huge[0] = 9'000'000'000'000'000'000;
        QTest::newRow("clamped to 260") << qint64(1'000'000'000'000) << qint64(1) << std::optional(huge) << 260.0;
    }

    void measuresGutterWidth()
    {
        QFETCH(qint64, startLine);
        QFETCH(qint64, lineCount);
        QFETCH(std::optional<SourceLineList>, sourceLines);
        QFETCH(double, width);
        // QCOMPARE compares doubles with a relative tolerance, so tiny rounding differences in the
        // font's advances do not fail the row.
        QCOMPARE(measureGutterWidth(startLine, lineCount, sourceLines), width);
    }

    // The first label is the partly visible line; the last is two lines below
    // the last visible one, or the last line of the text.
    void placesGutterLabelsAtTheTextBaselines_data()
    {
        QTest::addColumn<qint64>("lineCount");
        QTest::addColumn<qint64>("stop");

        const ViewerLineMetrics metrics = ViewerTypography::measure();
        const int height = 200;
        const qint64 lastVisible = qint64(std::floor(5.5 + height / metrics.lineHeight));
        QTest::newRow("long text") << qint64(100) << lastVisible + 3;
        QTest::newRow("ends early") << qint64(9) << qint64(9);
    }

    void placesGutterLabelsAtTheTextBaselines()
    {
        QFETCH(qint64, lineCount);
        QFETCH(qint64, stop);
        const ViewerLineMetrics metrics = ViewerTypography::measure();
        const double offset = 12 + 5.5 * metrics.lineHeight;
        const double gutterWidth = measureGutterWidth(40, lineCount, std::nullopt);
        // This is an aggregate, so the values go by position: start line, line count, scroll
        // offset, line height, text baseline, source lines, gutter width. Reordering the fields
        // would silently shift their meaning here.
        const LineNumberPainter painter{40, lineCount, offset, metrics.lineHeight, metrics.baseline, std::nullopt,
                                        gutterWidth};

        const QList<LineNumberPainter::Label> labels = painter.labels(QSize(int(gutterWidth), 200));
        QCOMPARE(labels.size(), stop - 5);
        // A label is placed by the top of its own text. Adding the ascent of the gutter font gives
        // its baseline, which can then be compared with the baseline of the text font.
        const double glyphBaseline = QFontMetricsF(ViewerTypography::gutterFont()).ascent();
        for (qint64 i = 5; i < stop; ++i) {
            const LineNumberPainter::Label &label = labels[i - 5];
            QCOMPARE(label.lineIndex, i);
            QCOMPARE(label.number, QString::number(40 + i));
            // Labels are aligned to the right, ending 10 pixels before the gutter's edge, whatever
            // their number of digits.
            QCOMPARE(label.topLeft.x() + label.width, gutterWidth - 10);
            const double textBaseline = 12 - offset + double(i) * metrics.lineHeight + metrics.baseline;
            // An absolute tolerance is used because a relative comparison becomes too strict for
            // values close to zero.
            QVERIFY(std::abs(label.topLeft.y() + glyphBaseline - textBaseline) < 1e-9);
        }
    }

    void labelsShowUnknownStartsAndSourceLines()
    {
        const ViewerLineMetrics metrics = ViewerTypography::measure();
        // Entries go by line index, with a missing number for the third line. The two leading
        // spaces in the expected source text are part of the label, and they are the same ones
        // counted when the gutter is measured.
        SourceLineList sources{12, 40, std::nullopt};
        LineNumberPainter painter{0, 3, 0, metrics.lineHeight, metrics.baseline, sources,
                                  measureGutterWidth(0, 3, sources)};
        QList<LineNumberPainter::Label> labels = painter.labels(QSize(100, 400));
        QCOMPARE(labels.size(), 3);
        // A start line of 0 means the position in the file is unknown, so an ellipsis takes the
        // place of the number while the source number is still shown.
        QCOMPARE(labels[0].number, QStringLiteral("…"));
        QCOMPARE(labels[0].source, QStringLiteral("  [source 12]"));
        QCOMPARE(labels[1].source, QStringLiteral("  [source 40]"));
        QCOMPARE(labels[2].source, QString());

        // The line count decides how many labels there are, even though the source list still has
        // three entries.
        painter.logicalLineCount = 0;
        QVERIFY(painter.labels(QSize(100, 400)).isEmpty());
    }

    // A painter is compared with the one it replaces. The source lists count as equal when they
    // are the same list, not when their numbers match, so code that rebuilds an equal list causes
    // a repaint.
    void repaintsGutterOnlyForChangedInputs()
    {
        const SourceLineList sources{1, 2};
        const LineNumberPainter old{1, 2, 0, 17.55, 13.3, sources, 62};
        // A copy still refers to the same source list, so nothing has changed.
        LineNumberPainter same = old;
        QVERIFY(!same.shouldRepaint(old));

        LineNumberPainter scrolled = old;
        scrolled.scrollOffset = 1;
        QVERIFY(scrolled.shouldRepaint(old));

        // Equal numbers in another list are another list.
        LineNumberPainter otherList = old;
        otherList.sourceLines = SourceLineList{1, 2};
        QVERIFY(otherList.shouldRepaint(old));
    }

    void clipsTheHighlight_data()
    {
        QTest::addColumn<std::optional<qint64>>("start");
        QTest::addColumn<std::optional<qint64>>("length");
        QTest::addColumn<qsizetype>("first");
        QTest::addColumn<qsizetype>("end");

        // A text of 10 code units; an end of -1 means no highlight.
        QTest::newRow("inside") << std::optional<qint64>(3) << std::optional<qint64>(4) << qsizetype(3) << qsizetype(7);
        QTest::newRow("past the end") << std::optional<qint64>(8) << std::optional<qint64>(4) << qsizetype(8)
                                      << qsizetype(10);
        // A start equal to the length gives no range at all, not an empty one at the end, so
        // callers can take a returned range as holding at least one code unit.
        QTest::newRow("at the length") << std::optional<qint64>(10) << std::optional<qint64>(4) << qsizetype(0)
                                       << qsizetype(-1);
        QTest::newRow("negative start") << std::optional<qint64>(-1) << std::optional<qint64>(4) << qsizetype(0)
                                        << qsizetype(-1);
        QTest::newRow("zero length") << std::optional<qint64>(2) << std::optional<qint64>(0) << qsizetype(0)
                                     << qsizetype(-1);
        QTest::newRow("no length") << std::optional<qint64>(2) << std::optional<qint64>() << qsizetype(0)
                                   << qsizetype(-1);
        // 2 + INT64_MAX does not fit into qint64, so the end cannot be found by adding first and
        // clipping afterwards. The length has to be limited to the 8 code units that remain.
        QTest::newRow("huge length") << std::optional<qint64>(2) << std::optional<qint64>(INT64_MAX) << qsizetype(2)
                                     << qsizetype(10);
    }

    void clipsTheHighlight()
    {
        QFETCH(std::optional<qint64>, start);
        QFETCH(std::optional<qint64>, length);
        QFETCH(qsizetype, first);
        QFETCH(qsizetype, end);
        const auto range = highlightRange(10, start, length);
        // Rows without a highlight stop here, as there is no range to read below.
        if (end < 0) {
            QVERIFY(!range);
            return;
        }
        QVERIFY(range);
        QCOMPARE(range->first, first);
        QCOMPARE(range->second, end);
    }

    void paintsTheHighlightOnItsCharactersOnly()
    {
        TextSurface surface;
        surface.resize(400, 120);
        TextSurfaceContent shown = content(QStringLiteral("abcdef"));
        // Start 4 and length 4 reach past the six characters, so the highlight is cut to "ef".
        shown.highlightStart = 4;
        shown.highlightLength = 4;
        surface.setContent(shown);

        const QImage image = surface.grab().toImage();
        // pointForIndex gives the middle of the line, so half a line height up is its top. The
        // sample is taken one pixel below that, above the letters, where the background shows.
        const double lineTop = surface.pointForIndex(0).y() - surface.metrics().lineHeight / 2;
        // Two pixels left of a boundary lies the character before it, so colourBefore(5) looks at
        // "e" and colourBefore(4) at "d".
        const auto colourBefore = [&](qsizetype index) {
            const QPointF at = surface.pointForIndex(index);
            return image.pixelColor(int(at.x() - 2), int(lineTop + 1));
        };
        QCOMPARE(colourBefore(5), QColor(0xFFFFDF70));
        QCOMPARE(colourBefore(6), QColor(0xFFFFDF70));
        QCOMPARE(colourBefore(4), QColor(Qt::white));
    }

    // Every match of the lines in view shows in the light colour and the
    // current match keeps the strong one; the lines matched are those in view,
    // also after a scroll and with a long line cut to its visible columns.
    void showsTheMatchesOfTheLinesInView()
    {
        TextSurface surface;
        surface.resize(500, 200);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QStringList lines;
        // In a line, "error" is at 4, "ERROR" at 10 and "errors" at 16. The first two match as
        // whole words without regard to case; "errors" must not.
        for (int i = 0; i < 100; ++i)
            lines.append(QStringLiteral("%1 error ERROR errors").arg(i, 3, 10, QLatin1Char('0')));
        lines[60] += QString(3000, u'x') + QStringLiteral(" error");
        const QString text = lines.join(u'\n');
        TextSurfaceContent shown = content(text);
        shown.highlightStart = 4;
        shown.highlightLength = 5;
        surface.setContent(shown);
        surface.setMatchFinder(std::make_shared<const TextMatchFinder>(QStringLiteral("error"),
                                                                       MatchOptions{.wholeWord = true},
                                                                       TextFileEncoding::utf8));
        const double lineHeight = surface.metrics().lineHeight;
        // The whole-word matches of the lines whose rows reach into the viewport.
        const auto expected = [&] {
            QList<TextRange> ranges;
            qsizetype start = 0;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // The rows are worked out from the scroll offset alone, independently of the
                // surface. A line counts as soon as a part of it is in the viewport.
                const double top = 12 + double(i) * lineHeight - surface.pixels();
                if (top < surface.viewport()->height() && top + lineHeight > 0) {
                    ranges.append({start + 4, start + 9});
                    ranges.append({start + 10, start + 15});
                    if (i == 60)
                        ranges.append({start + lines[i].size() - 5, start + lines[i].size()});
                }
                // The added 1 is the line feed that joined the lines, which keeps start an index
                // into the whole text.
                start += lines[i].size() + 1;
            }
            return ranges;
        };
        QCOMPARE(surface.matchesInView(), expected());
        QVERIFY(surface.matchesInView().size() < 30);

        const QImage image = surface.grab().toImage();
        const double lineTop = surface.pointForIndex(0).y() - lineHeight / 2;
        // Two pixels right of a boundary lies the character at that index itself. The row is fixed
        // to the first line, so only indices of that line make sense here.
        const auto colourAt = [&](const QImage &picture, qsizetype index) {
            return picture.pixelColor(int(surface.pointForIndex(index).x() + 2), int(lineTop + 1));
        };
        QCOMPARE(colourAt(image, 4), QColor(0xFFFFDF70));
        QCOMPARE(colourAt(image, 10), QColor(0xFFFEF0B8));
        QCOMPARE(colourAt(image, 16), QColor(Qt::white));

        surface.jumpTo(12 + 55.5 * lineHeight);
        QCOMPARE(surface.matchesInView(), expected());
        QCOMPARE(surface.matchesInView().first().first, text.indexOf(QStringLiteral("055 ")) + 4);

        // Without a finder, nothing but the current match is coloured.
        surface.jumpTo(0);
        surface.setMatchFinder(nullptr);
        QVERIFY(surface.matchesInView().isEmpty());
        QCOMPARE(colourAt(surface.grab().toImage(), 10), QColor(Qt::white));
    }

    // The highlighted characters are drawn bold also where the same text was
    // laid out before without a highlight.
    void boldensANewHighlightInTextAlreadyShown()
    {
        TextSurface surface;
        surface.resize(400, 120);
        surface.setContent(content(QStringLiteral("abcdef")));
        const QImage plain = surface.grab().toImage();
        // The text is unchanged, but the key and the highlight are new. Reusing the earlier layout
        // as it was would leave the letters regular.
        TextSurfaceContent highlighted = content(QStringLiteral("abcdef"), QStringLiteral("0:100:1:3"));
        highlighted.highlightStart = 1;
        highlighted.highlightLength = 3;
        surface.setContent(highlighted);
        const QImage image = surface.grab().toImage();

        const double lineHeight = surface.metrics().lineHeight;
        const QPointF from = surface.pointForIndex(1);
        const QPointF to = surface.pointForIndex(4);
        // Pixels of the strokes' dark core, which the yellow beneath does not darken.
        const auto inkIn = [&](const QImage &picture) {
            int ink = 0;
            // The area counted is one line high and spans "bcd", from boundary 1 to boundary 4,
            // and is the same in both pictures.
            for (int y = int(from.y() - lineHeight / 2); y < int(from.y() + lineHeight / 2); ++y) {
                for (int x = int(from.x()) + 1; x < int(to.x()); ++x)
                    ink += picture.pixelColor(x, y).lightness() < 80 ? 1 : 0;
            }
            return ink;
        };
        // Bold strokes are about twice as thick; a regular glyph on yellow gains only its edges.
        const int bold = inkIn(image);
        const int regular = inkIn(plain);
        // Asks for more than one and a half times the ink in whole numbers: with 100 regular
        // pixels, at least 151 bold ones. Two blank pictures fail as well, since 0 is not greater
        // than 0.
        QVERIFY2(bold * 2 > regular * 3, qPrintable(QStringLiteral("%1 %2").arg(bold).arg(regular)));
    }

    void keepsTheSelectionOnlyForTheSameKey()
    {
        TextSurface surface;
        surface.resize(400, 200);
        surface.setContent(content(QStringLiteral("alpha\nbeta\n")));
        QTest::keyClick(&surface, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(surface.selectedText(), QStringLiteral("alpha\nbeta\n"));

        QSignalSpy spy(&surface, &TextSurface::selectionChanged);
        surface.setContent(content(QStringLiteral("alpha\nbeta\n"), key, 7));
        QCOMPARE(surface.selectionEnd(), 11);
        QCOMPARE(spy.size(), 0);

        // The text is the same again, but the key is not: the selection collapses to 0, with one
        // report that is not marked as the user's.
        surface.setContent(content(QStringLiteral("alpha\nbeta\n"), QStringLiteral("0:100:2:3")));
        QCOMPARE(surface.selectionStart(), 0);
        QCOMPARE(surface.selectionEnd(), 0);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][2].toBool(), false);
    }

    void buildsTheSelectionKey()
    {
        // A missing highlight start is written as -1 and a missing length as 0, so the key has
        // five parts in either case.
        QCOMPARE(TextSurface::contentKey(3, 10, 20, std::nullopt, std::nullopt), QStringLiteral("3:10:20:-1:0"));
        QCOMPARE(TextSurface::contentKey(4, 0, 262144, 17, 5), QStringLiteral("4:0:262144:17:5"));
    }

    void tripleClickSelectsTheLine_data()
    {
        // The indices fall inside a word of their line: the second line starts at 12, after the CR
        // LF, and the third at 24. The expected text includes the line's own break where there is
        // one.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("line");
        QTest::newRow("first, with its CR LF") << 8 << QStringLiteral("first word\r\n");
        QTest::newRow("middle, with its LF") << 14 << QStringLiteral("second line\n");
        QTest::newRow("last, without a break") << 26 << QStringLiteral("third one");
    }

    void tripleClickSelectsTheLine()
    {
        QFETCH(int, index);
        QFETCH(QString, line);
        TextSurface surface;
        surface.resize(400, 200);
        surface.setContent(content(QStringLiteral("first word\r\nsecond line\nthird one")));
        QWidget *viewport = surface.viewport();
        const QPoint at = surface.pointForIndex(index).toPoint();
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        // The double click alone has selected a word, so the line found below must come from the
        // third press.
        QVERIFY(surface.selectedText() != line);
        // A press at the same point after the double click counts as the third click.
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        QCOMPARE(surface.selectedText(), line);
        // Where the window system has a primary selection (X11), a middle click
        // elsewhere pastes the line.
        if (QGuiApplication::clipboard()->supportsSelection())
            QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), line);
        // A fourth click starts again at the caret.
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QCOMPARE(surface.selectedText(), QString());
    }

    void reportsUserChangesAsByUser()
    {
        TextSurface surface;
        surface.resize(400, 200);
        surface.setContent(content(QStringLiteral("first word\nsecond line")));
        // The spy is made after setContent, so it holds just the changes made by the steps below.
        QSignalSpy spy(&surface, &TextSurface::selectionChanged);
        QWidget *viewport = surface.viewport();

        QTest::mousePress(viewport, Qt::LeftButton, {}, surface.pointForIndex(1).toPoint());
        QTest::mouseMove(viewport, surface.pointForIndex(3).toPoint());
        QTest::mouseMove(viewport, surface.pointForIndex(14).toPoint());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, surface.pointForIndex(14).toPoint());
        QCOMPARE(surface.selectedText(), QStringLiteral("irst word\nsec"));

        // The one change made by code. Its range of 0 to 2 comes up in no user step, which lets
        // the loop below tell it apart.
        surface.setSelection(0, 2);
        QTest::keyClick(&surface, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(surface.selectedText(), QStringLiteral("fir"));

        // Index 8 lies within "word", which runs from 6 to 10. The double click replaces the
        // selection left by the keyboard.
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, surface.pointForIndex(8).toPoint());
        QCOMPARE(surface.selectedText(), QStringLiteral("word"));

        // The menu is deleted by this test. Its actions are reached by position, Copy at 0 and
        // Select All at 1, so a new entry before them would break the test.
        std::unique_ptr<QMenu> menu(surface.createContextMenu());
        menu->actions().at(1)->trigger();
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Select All"));
        QCOMPARE(surface.selectionEnd(), surface.text().size());

        const QList<Selection> changes = selections(spy);
        QVERIFY(changes.size() >= 6);
        for (const Selection &change : changes) {
            const bool program = change.start == 0 && change.end == 2;
            QCOMPARE(change.byUser, !program);
        }
        // The loop alone would also pass if the change made by code had not been reported at all,
        // so its single report is counted here.
        QCOMPARE(std::count_if(changes.cbegin(), changes.cend(), [](const Selection &s) { return !s.byUser; }), 1);
    }

    void draggingPastTheBottomScrolls()
    {
        TextSurface surface;
        surface.resize(400, 200);
        surface.setContent(content(numberedLines(100)));
        QWidget *viewport = surface.viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, surface.pointForIndex(0).toPoint());
        // 40 pixels below the viewport, and at x = 50 left of the text, since the gutter is at
        // least 62 wide.
        const QPoint below(50, viewport->height() + 40);
        QTest::mouseMove(viewport, below);
        // One move scrolls at once by as far as the pointer is past the edge.
        QCOMPARE(surface.pixels(), 40.0);
        // The pointer, left of the text, stands for the start of the line it is level with.
        const int line = int((below.y() + 40 - 12) / surface.metrics().lineHeight);
        QCOMPARE(surface.selectionEnd(), surface.text().indexOf(QStringLiteral("line %1 ").arg(line)));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    }

    void clicksOnTheGutterReachTheText()
    {
        TextSurface surface;
        surface.resize(400, 200);
        surface.setContent(content(QStringLiteral("alpha\nbeta")));
        // Index 8 just supplies the height of the second line; x is the middle of the gutter. The
        // caret has to land at 6, where "beta" starts.
        const QPoint inGutter(int(surface.gutterWidth() / 2), int(surface.pointForIndex(8).y()));
        QTest::mouseClick(surface.viewport(), Qt::LeftButton, {}, inGutter);
        QCOMPARE(surface.selectionStart(), 6);
        QCOMPARE(surface.selectionEnd(), 6);
    }

    // The line gone to takes the caret; a rebuild of the same content for
    // anything else leaves the caret where the user put it.
    void theMarkedLineTakesTheCaret()
    {
        TextSurface surface;
        surface.resize(400, 200);
        TextSurfaceContent shown = content(QStringLiteral("alpha\nbeta\ngamma\ndelta\n"));
        shown.markedLine = 2;
        surface.setContent(shown);
        QCOMPARE(surface.caret(), 11);
        QCOMPARE(surface.anchor(), 11);

        surface.setSelection(1, 1);
        surface.setContent(shown);
        QCOMPARE(surface.caret(), 1);

        shown.markedLine = 3;
        surface.setContent(shown);
        QCOMPARE(surface.caret(), 17);

        // The same line index in another text is another line.
        shown.text = QStringLiteral("one\ntwo\nthree\nfour\n");
        // The key has not changed, yet the new text alone is enough to place the caret again. Its
        // fourth line starts at 4 + 4 + 6 = 14.
        surface.setContent(shown);
        QCOMPARE(surface.caret(), 14);
    }

    // The screen forgets the caret with the content it replaces, so the caret
    // put on a marked line is told even where it already stood.
    void theCaretPutOnTheMarkedLineIsTold()
    {
        TextSurface surface;
        surface.resize(400, 200);
        TextSurfaceContent shown = content(QStringLiteral("alpha\nbeta\ngamma\n"));
        surface.setContent(shown);
        QCOMPARE(surface.caret(), 0);
        QSignalSpy changes(&surface, &TextSurface::selectionChanged);

        shown.markedLine = 0;
        surface.setContent(shown);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.constLast(), (QVariantList{qsizetype(0), qsizetype(0), false}));

        // The same content again is no new caret.
        surface.setContent(shown);
        QCOMPARE(changes.size(), 1);
    }

    void upAndDownMoveTheCaretAndPassOnAtTheEnds_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("passedOn");
        // "ab\nlonger\nxy\n": lines start at 0, 3, 10 and 13 (empty).
        QTest::newRow("down keeps the column") << 1 << "Down" << 4 << 4 << "";
        // Index 8 is column 5 of "longer", and "xy" has just two columns, so the caret stops at
        // 12, before the line feed.
        QTest::newRow("down to a shorter line ends there") << 8 << "Down" << 12 << 12 << "";
        QTest::newRow("up keeps the column") << 11 << "Up" << 4 << 4 << "";
        // The wanted column survives the short line: 8 is column 5, Down stops at 12, and Up
        // returns to column 5 instead of column 2.
        QTest::newRow("through a shorter line and back") << 8 << "Down, Up" << 8 << 8 << "";
        // The anchor stays at 1 while the caret goes to 4 and then 11, column 1 of each line.
        QTest::newRow("shift selects") << 1 << "Shift+Down, Shift+Down" << 1 << 11 << "";
        // 13 is the empty line after the final break. With no line below, the caret stays and the
        // key is passed on.
        QTest::newRow("down from the last line scrolls") << 13 << "Down" << 13 << 13 << "Down";
        QTest::newRow("up from the first line scrolls") << 1 << "Up" << 1 << 1 << "Up";
        QTest::newRow("ctrl scrolls without the caret") << 4 << "Ctrl+Down" << 4 << 4 << "Ctrl+Down";
    }

    void upAndDownMoveTheCaretAndPassOnAtTheEnds()
    {
        QFETCH(int, start);
        QFETCH(QString, keys);
        QFETCH(int, anchor);
        QFETCH(int, caret);
        QFETCH(QString, passedOn);
        TextSurface surface;
        surface.resize(400, 300);
        surface.setContent(content(QStringLiteral("ab\nlonger\nxy\n")));
        QStringList handled;
        // Collects what the surface does not use for its caret. Returning true marks a key as
        // taken; presses of Shift and Control themselves are left out so that the list holds just
        // the real combinations.
        surface.keyHandler = [&](QKeyEvent *event) {
            if (event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control)
                return false;
            handled.append(QKeySequence(event->keyCombination()).toString());
            return true;
        };
        surface.setSelection(start, start);
        // A key sequence can hold several combinations separated by commas, which lets one string
        // describe a series of key presses.
        const QKeySequence sequence = QKeySequence::fromString(keys);
        for (int i = 0; i < sequence.count(); ++i)
            QTest::keyClick(&surface, sequence[i].key(), sequence[i].keyboardModifiers());
        QCOMPARE(surface.anchor(), anchor);
        QCOMPARE(surface.caret(), caret);
        QCOMPARE(handled.join(QStringLiteral(", ")), passedOn);
    }

    // The view follows the caret a line at a time and never into the padding,
    // where the screen would page to the next window.
    void theViewFollowsTheCaret()
    {
        TextSurface surface;
        surface.resize(400, 200);
        surface.setContent(content(numberedLines(200)));
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        const double lineHeight = surface.metrics().lineHeight;
        // The whole line of the caret has to be inside the viewport, not just its middle. The
        // small allowance absorbs rounding at the lower edge.
        const auto caretInView = [&] {
            const double middle = surface.pointForIndex(surface.caret()).y();
            return middle - lineHeight / 2 >= 0 && middle + lineHeight / 2 <= surface.viewportExtent() + 0.001;
        };
        // Five more presses than lines fit take the caret below the first screen, so the view has
        // to scroll to keep it visible.
        const int inView = int(surface.viewportExtent() / lineHeight);
        for (int i = 0; i < inView + 5; ++i) {
            QTest::keyClick(&surface, Qt::Key_Down);
            QVERIFY2(caretInView(), qPrintable(QString::number(i)));
        }
        QCOMPARE(surface.lineOfIndex(surface.caret()), inView + 5);
        QVERIFY(surface.pixels() > 0);
        // The offset must stay more than 2 pixels short of the end, so that following the caret is
        // not taken for reaching the edge.
        QVERIFY(surface.pixels() < surface.maxExtent() - 2);

        // Scrolled away, the caret comes back on the line the key brings into view.
        surface.jumpTo(surface.maxExtent() - 3 * lineHeight);
        const qsizetype topLine = qsizetype(std::ceil((surface.pixels() - ViewerTypography::textPadding) / lineHeight));
        QTest::keyClick(&surface, Qt::Key_Up);
        QVERIFY(caretInView());
        QCOMPARE(surface.lineOfIndex(surface.caret()), topLine - 1);
    }

    void passesUnusedKeysToTheWindow()
    {
        KeyRecorder window;
        // The window is the parent and deletes the surface; it is also the place where unused keys
        // arrive.
        auto *surface = new TextSurface(&window);
        surface->setContent(content(QStringLiteral("text")));
        QList<int> handled;
        surface->keyHandler = [&](QKeyEvent *event) {
            if (event->key() != Qt::Key_PageDown)
                return false;
            handled.append(event->key());
            return true;
        };

        QTest::keyClick(surface, Qt::Key_PageDown);
        QTest::keyClick(surface, Qt::Key_Right);
        QTest::keyClick(surface, Qt::Key_F5);
        QTest::keyClick(surface, Qt::Key_O, Qt::ControlModifier);
        // With a single line there is nowhere to go up, and the handler refuses the key, so it
        // must reach the window. Right is used by the caret and PageDown by the handler, so
        // neither may appear there.
        QTest::keyClick(surface, Qt::Key_Up);
        QCOMPARE(handled, QList<int>{Qt::Key_PageDown});
        QCOMPARE(window.keys, (QList<int>{Qt::Key_F5, Qt::Key_O, Qt::Key_Up}));
        QCOMPARE(surface->selectionStart(), 1);
    }

    void laysOutOnlyWhatIsVisible()
    {
        TextSurface surface;
        surface.resize(600, 300);
        surface.setContent(content(numberedLines(800)));
        // The added line covers a view that cuts a line at both ends: with lines of 20, 15 fit
        // into 300 pixels, but 16 can be partly visible.
        const qint64 visibleLines = qint64(std::ceil(300 / surface.metrics().lineHeight)) + 1;

        surface.grab();
        // The figures belong to the latest paint, so grab() has to come first. Without this check,
        // painting nothing would satisfy the upper limit too.
        QVERIFY(surface.lastPaintStats().lines > 0);
        QVERIFY(surface.lastPaintStats().lines <= visibleLines);
        // 24 is the space of 12 above the text plus 12 below it. The extent is the greatest scroll
        // offset, hence less the viewport's own height.
        QCOMPARE(surface.maxExtent(), 24 + 800 * surface.metrics().lineHeight - surface.viewportExtent());

        surface.jumpTo(surface.maxExtent() / 2);
        surface.grab();
        QVERIFY(surface.lastPaintStats().lines <= visibleLines);

        surface.setContent(content(QString(262'144, u'x'), QStringLiteral("other")));
        surface.jumpHorizontalTo(surface.horizontalMaxExtent() / 2);
        surface.grab();
        QCOMPARE(surface.lastPaintStats().lines, 1);
        // Of 262144 characters in one line, just a slice around the visible columns may be laid
        // out, also when the view is in the middle of the line.
        QVERIFY(surface.lastPaintStats().codeUnits < 200);
    }

    // Clicking at the place of a boundary puts the caret on that boundary,
    // also after tabs, wide characters and surrogate pairs, and far into a
    // long line.
    void hitTestsWhereItPaints_data()
    {
        QTest::addColumn<QString>("line");
        // Works as a switch: a value above 0 makes the test begin at index 2990 instead of 0. The
        // value itself is not used as a distance.
        QTest::addColumn<double>("scroll");

        QTest::newRow("tabs") << QStringLiteral("a\tbc\t\td") << 0.0;
        QTest::newRow("wide characters") << QStringLiteral("漢字テスト日本語 and ascii") << 0.0;
        QTest::newRow("surrogate pairs") << QStringLiteral("x\U0001F600y\U0001F601z") << 0.0;
        QString longLine(5000, u'a');
        // The tab lies before the tested stretch and shifts what follows it; the wide character at
        // 3000 lies within that stretch.
        longLine[2600] = u'\t';
        longLine[3000] = u'漢';
        QTest::newRow("long line scrolled") << longLine << 3.0;
        QString pairs;
        // Pairs take two code units, so the even start index 2990 falls on the first half of a
        // pair.
        for (int i = 0; i < 2500; ++i)
            pairs += QStringLiteral("\U0001F600");
        QTest::newRow("long line of surrogate pairs scrolled") << pairs << 3.0;
    }

    void hitTestsWhereItPaints()
    {
        QFETCH(QString, line);
        QFETCH(double, scroll);
        TextSurface surface;
        surface.resize(500, 120);
        surface.setContent(content(line));
        const qsizetype from = scroll > 0 ? 2990 : 0;
        // Scrolls by the distance between the two boundaries, which brings the starting index to
        // where index 0 stood. Both points are read before the view moves.
        surface.jumpHorizontalTo(surface.pointForIndex(from).x() - surface.pointForIndex(0).x());
        for (qsizetype index = from; index <= std::min(line.size(), from + 30); ++index) {
            // A boundary inside a surrogate pair is no caret position and is skipped. The index is
            // limited so that the end of the line can be tested without reading past it, also when
            // the line ends in a low surrogate.
            if (line.at(std::min(index, line.size() - 1)).isLowSurrogate() && index < line.size())
                continue;
            const QPoint at = surface.pointForIndex(index).toPoint();
            // Stops shortly before the right edge, so that the clicks stay inside the viewport.
            if (at.x() >= surface.viewport()->width() - 12)
                break;
            QTest::mouseClick(surface.viewport(), Qt::LeftButton, {}, at);
            QCOMPARE(surface.selectionStart(), index);
        }
    }

    // Format characters and controls take no room on screen: what is selected,
    // clicked and highlighted is what is drawn after them.
    void selectsWhatItShowsAfterZeroWidthCharacters_data()
    {
        QTest::addColumn<QString>("text");

        // In these rows A, B, C, D, E and F stand at 0, 2, 4, 5, 6 and 7, with zero-width
        // characters between them, so the test can use the same indices throughout.
        QTest::newRow("byte-order mark and soft hyphen") << QStringLiteral(u"A\uFEFFB\u00ADCDEF");
        QTest::newRow("form feeds") << QStringLiteral(u"A\fB\fCDEF");
        QTest::newRow("direction marks") << QStringLiteral(u"A\u200EB\u2066CDEF\u2069");
    }

    void selectsWhatItShowsAfterZeroWidthCharacters()
    {
        QFETCH(QString, text);
        TextSurface surface;
        surface.resize(400, 120);
        surface.setContent(content(text));
        QWidget *viewport = surface.viewport();
        const ReferenceLine reference(text);
        const QPointF origin = surface.pointForIndex(0);
        // Turns a position in the reference line into a viewport point on the middle of the first
        // line.
        const auto at = [&](double x) { return QPoint(qRound(origin.x() + x), qRound(origin.y())); };
        // A row just under the top of the line, above the letters, where the selection's
        // background is not broken by ink.
        const int bandRow = int(origin.y() - surface.metrics().lineHeight / 2 + 1);
        const auto selectedColumns = [&] {
            return matchingColumns(surface.grab().toImage(), bandRow, surface.gutterWidth(), isSelectionTint);
        };

        // A click on the left half of a glyph puts the caret before it, also
        // right after a zero-width character.
        const double cell = reference.x(6) - reference.x(5);
        // A quarter into "B", which follows a zero-width character at 1. The caret belongs at 2,
        // directly before the letter.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at(reference.x(2) + cell / 4));
        QCOMPARE(surface.selectionStart(), 2);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at(reference.x(5) + cell / 4));
        QCOMPARE(surface.selectionStart(), 5);
        QCOMPARE(surface.selectionEnd(), 5);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(&surface, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(surface.selectedText(), QStringLiteral("DEF"));
        // The band has to cover the drawn letters D to F. If the characters before them were given
        // room, it would be shifted to the right.
        auto [first, end] = selectedColumns();
        QVERIFY2(nearColumn(first, origin.x() + reference.x(5)), qPrintable(QString::number(first)));
        QVERIFY2(nearColumn(end, origin.x() + reference.x(8)), qPrintable(QString::number(end)));

        // Clears the selection so that the drag has to build it anew. The drag starts one pixel
        // inside D and ends one pixel before the end of F, which round to 5 and 8.
        surface.setSelection(0, 0);
        QTest::mousePress(viewport, Qt::LeftButton, {}, at(reference.x(5) + 1));
        QTest::mouseMove(viewport, at(reference.x(8) - 1));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(reference.x(8) - 1));
        QCOMPARE(surface.selectedText(), QStringLiteral("DEF"));
        std::tie(first, end) = selectedColumns();
        QVERIFY(nearColumn(first, origin.x() + reference.x(5)));
        QVERIFY(nearColumn(end, origin.x() + reference.x(8)));
    }

    // Far into a long line, laid out in slices, the zero-width characters
    // before the slice take no room either.
    void placesALongLineAfterZeroWidthCharacters()
    {
        QString line;
        for (int i = 0; i < 300; ++i)
            line += QStringLiteral(u"abcdefghi\uFEFF");
        line += QStringLiteral("DEF");
        // The 300 groups of ten make 3000 code units, so "D" stands at 3000. The 300 marks before
        // it would add up to a large shift if they took room.
        const qsizetype d = line.size() - 3;
        const ReferenceLine reference(line);
        TextSurface surface;
        surface.resize(500, 120);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        surface.setContent(content(line));
        surface.jumpHorizontalTo(surface.horizontalMaxExtent());
        // Read after the scroll, so index 0 now lies far left of the viewport and its x is
        // negative. Adding the reference position gives the place on screen.
        const double origin = surface.pointForIndex(0).x();
        const double y = surface.pointForIndex(d).y();

        const double cell = reference.x(int(d) + 1) - reference.x(int(d));
        const QPoint onD(qRound(origin + reference.x(int(d)) + cell / 4), qRound(y));
        // Makes sure that the click below really falls inside the viewport; otherwise the next
        // check would say nothing about the layout.
        QVERIFY(onD.x() < surface.viewport()->width() - 12);
        QTest::mouseClick(surface.viewport(), Qt::LeftButton, {}, onD);
        QCOMPARE(surface.selectionStart(), d);
        surface.setSelection(d, d + 3);
        const int bandRow = int(y - surface.metrics().lineHeight / 2 + 1);
        const auto [first, end] =
            matchingColumns(surface.grab().toImage(), bandRow, surface.gutterWidth(), isSelectionTint);
        QVERIFY2(nearColumn(first, origin + reference.x(int(d))), qPrintable(QString::number(first)));
        QVERIFY2(nearColumn(end, origin + reference.x(int(d) + 3)), qPrintable(QString::number(end)));
    }

    // A line or paragraph separator inside a line shows as a symbol in it:
    // the rest of the line stays on it, and the line below stays clear.
    void showsSeparatorsWithinTheirLine_data()
    {
        QTest::addColumn<QString>("text");

        QTest::newRow("line separator") << QStringLiteral(u"one\u2028two\n\nend");
        QTest::newRow("paragraph separator") << QStringLiteral(u"one\u2029two\n\nend");
    }

    void showsSeparatorsWithinTheirLine()
    {
        QFETCH(QString, text);
        TextSurface surface;
        surface.resize(400, 120);
        surface.setContent(content(text));
        // Two line feeds make three lines; the separator is not counted as a break.
        QCOMPARE(surface.gutterPainter().logicalLineCount, 3);

        const QImage image = surface.grab().toImage();
        const double lineHeight = surface.metrics().lineHeight;
        const double firstTop = surface.pointForIndex(0).y() - lineHeight / 2;
        // Takes the furthest ink over the pixel rows of the first line, as the letters and the
        // symbol do not reach equally far in each row.
        int inkEnd = 0;
        for (int row = int(firstTop) + 1; row < int(firstTop + lineHeight); ++row)
            inkEnd = std::max(inkEnd, matchingColumns(image, row, surface.gutterWidth() + 1, isInk).second);
        // Index 7 is the boundary after "two". If the separator broke the line, the ink would end
        // well before it, after "one".
        const double lineEnd = surface.pointForIndex(7).x();
        const double cell = surface.pointForIndex(1).x() - surface.pointForIndex(0).x();
        QVERIFY2(inkEnd > lineEnd - cell / 2 && inkEnd <= lineEnd + 1, qPrintable(QString::number(inkEnd)));
        // The second line of the text is empty, so ink in its rows could come only from the first
        // line running over into it.
        for (int row = int(firstTop + lineHeight) + 1; row < int(firstTop + 2 * lineHeight); ++row)
            QCOMPARE(matchingColumns(image, row, surface.gutterWidth() + 1, isInk).first, -1);
    }

    void selectsRightToLeftTextWhereItIsDrawn_data()
    {
        QTest::addColumn<QString>("text");

        QTest::newRow("Hebrew") << QStringLiteral(u"ab \u05E9\u05DC\u05D5\u05DD cd");
        QTest::newRow("Arabic") << QStringLiteral(u"ab \u0633\u0644\u0627\u0645 cd");
    }

    void selectsRightToLeftTextWhereItIsDrawn()
    {
        QFETCH(QString, text);
        const ReferenceLine reference(text);
        TextSurface surface;
        surface.resize(400, 120);
        surface.setContent(content(text));
        const QPointF origin = surface.pointForIndex(0);

        // The first two letters of the word are its two rightmost glyphs.
        surface.setSelection(3, 3);
        // Right moves forward in the order of the text, even where the letters run to the left on
        // screen, so two presses select the code units 3 and 4.
        QTest::keyClick(&surface, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&surface, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(surface.selectedText(), text.mid(3, 2));
        // The word is drawn from right to left, so the edges of the band come from the glyphs and
        // not from the boundaries 3 and 5.
        const auto [left, right] = reference.extent(3, 5);
        const int bandRow = int(origin.y() - surface.metrics().lineHeight / 2 + 1);
        const auto [first, end] =
            matchingColumns(surface.grab().toImage(), bandRow, surface.gutterWidth(), isSelectionTint);
        QVERIFY2(nearColumn(first, origin.x() + left), qPrintable(QString::number(first)));
        QVERIFY2(nearColumn(end, origin.x() + right), qPrintable(QString::number(end)));
    }

    // A highlighted letter in the middle of a Hebrew word leaves every other
    // glyph where it was. (Bold Hebrew in the monospace font keeps its
    // advance; bold Arabic comes from a proportional font and would not.)
    void highlightsRightToLeftTextInPlace()
    {
        const QString text = QStringLiteral(u"ab \u05E9\u05DC\u05D5\u05DD cd");
        const ReferenceLine reference(text);
        TextSurface surface;
        surface.resize(400, 120);
        surface.setContent(content(text));
        const QPointF origin = surface.pointForIndex(0);
        const double lineHeight = surface.metrics().lineHeight;
        const int lineTop = int(origin.y() - lineHeight / 2);
        const QImage plain = surface.grab().toImage();

        TextSurfaceContent highlighted = content(text, QStringLiteral("0:100:4:1"));
        // Index 4 is the second letter of the Hebrew word, with neighbours on both sides that
        // would show a shift.
        highlighted.highlightStart = 4;
        highlighted.highlightLength = 1;
        surface.setContent(highlighted);
        const QImage image = surface.grab().toImage();
        const auto [left, right] = reference.extent(4, 5);
        const auto [first, end] = matchingColumns(image, lineTop + 1, surface.gutterWidth(),
                                                  [](const QColor &c) { return c == QColor(0xFFFFDF70); });
        QVERIFY2(nearColumn(first, origin.x() + left), qPrintable(QString::number(first)));
        QVERIFY2(nearColumn(end, origin.x() + right), qPrintable(QString::number(end)));
        for (int row = lineTop; row < int(lineTop + lineHeight); ++row) {
            for (int x = int(surface.gutterWidth()); x < image.width(); ++x) {
                // The highlighted letter is left out, with a margin of one column at each side for
                // edges that the bold strokes may touch. Outside it the pixels must be identical,
                // not just similar.
                if (x >= first - 1 && x <= end)
                    continue;
                QVERIFY2(image.pixel(x, row) == plain.pixel(x, row),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(row)));
            }
        }
    }

    void newTextClearsTheSelection()
    {
        TextSurface surface;
        surface.resize(400, 200);
        surface.setContent(content(QStringLiteral("alpha beta")));
        QTest::keyClick(&surface, Qt::Key_A, Qt::ControlModifier);
        QSignalSpy spy(&surface, &TextSurface::selectionChanged);

        // Another file, whose window has the same bounds.
        surface.setContent(content(QStringLiteral("gamma delta")));
        QCOMPARE(surface.selectionStart(), 0);
        QCOMPARE(surface.selectionEnd(), 0);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][2].toBool(), false);
    }

    void movesAndSelectsByWords()
    {
        TextSurface surface;
        surface.resize(400, 200);
        const QString text = QStringLiteral("alpha beta,gamma  delta\nnext line");
        surface.setContent(content(text));
        surface.setSelection(0, 0);

        QList<qsizetype> stops;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(&surface, Qt::Key_Right, Qt::ControlModifier);
            QCOMPARE(surface.selectionStart(), surface.selectionEnd());
            stops.append(surface.caret());
        }
        // Stops are the starts of words, with the comma and the spaces belonging to the word
        // before them. The end of the line at 23 and the start of the next at 24 are separate
        // stops.
        QCOMPARE(stops, (QList<qsizetype>{6, 11, 18, 23, 24}));
        stops.clear();
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(&surface, Qt::Key_Left, Qt::ControlModifier);
            stops.append(surface.caret());
        }
        QCOMPARE(stops, (QList<qsizetype>{23, 18, 11, 6, 0}));

        QTest::keyClick(&surface, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
        // Extends from 0 over 6 to 11. The step back below shortens the selection to 6 from the
        // same anchor instead of starting another.
        QTest::keyClick(&surface, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(surface.selectedText(), QStringLiteral("alpha beta,"));
        QTest::keyClick(&surface, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(surface.selectedText(), QStringLiteral("alpha "));
        QCOMPARE(surface.anchor(), 0);
    }

    void copiesTheSelection()
    {
        TextSurface surface;
        surface.resize(400, 200);
        surface.setContent(content(QStringLiteral("one\r\ntwo three")));
        // The clipboard outlives the test's surface, so it is emptied first and older text cannot
        // pass for the copied one.
        QGuiApplication::clipboard()->clear();
        surface.setSelection(2, 8);
        QTest::keyClick(&surface, Qt::Key_C, Qt::ControlModifier);
        // The break is copied as CR LF, just as it stands in the text.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("e\r\ntwo"));

        surface.setSelection(9, 14);
        std::unique_ptr<QMenu> menu(surface.createContextMenu());
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Copy"));
        menu->actions().at(0)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("three"));
    }

    void scrollsByPixels()
    {
        TextSurface surface;
        surface.resize(600, 300);
        surface.setContent(content(numberedLines(200)));
        QSignalSpy spy(&surface, &TextSurface::verticalScrolled);
        const double lineHeight = surface.metrics().lineHeight;

        // One wheel notch down: the pixel delta is empty and the angle delta is -120, which has to
        // scroll three lines and report once.
        QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface.viewport(), &wheel);
        QCOMPARE(surface.pixels(), 3 * lineHeight);
        QCOMPARE(spy.size(), 1);

        // A target far beyond the text is limited to the greatest offset.
        surface.jumpTo(1e9);
        QCOMPARE(surface.pixels(), surface.maxExtent());
        surface.animateTo(10.5, 40);
        // The animation runs in the event loop, so the check is repeated until the target is
        // reached or the wait times out.
        QTRY_COMPARE(surface.pixels(), 10.5);
        QVERIFY(spy.size() > 3);
        QCOMPARE(spy.last()[0].toDouble(), 10.5);

        // A second run reports only the way from where the view is to its
        // target: never the target first, which could read as reaching an edge.
        spy.clear();
        surface.animateTo(200, 40);
        QTRY_COMPARE(surface.pixels(), 200.0);
        QVERIFY(spy.size() > 1);
        for (qsizetype i = 0; i < spy.size(); ++i) {
            const double pixels = spy[i][0].toDouble();
            // Offsets have to lie above the old position, not pass the target and not go
            // backwards. A report of 200 first and smaller values later would fail.
            QVERIFY2(pixels > 10.5 && pixels <= 200 && (i == 0 || pixels >= spy[i - 1][0].toDouble()),
                     qPrintable(QString::number(pixels)));
        }

        // A new, shorter text pulls the offset back into range without
        // reporting a scroll, which would read as reaching an edge and page.
        const qsizetype reported = spy.size();
        surface.setContent(content(QStringLiteral("short"), QStringLiteral("short")));
        // The single line fits into the viewport, so there is nothing to scroll and 0 is the one
        // valid offset.
        QCOMPARE(surface.maxExtent(), 0.0);
        QCOMPARE(surface.pixels(), 0.0);
        QCOMPARE(spy.size(), reported);
    }
};

// Supplies main() with a QApplication, which widgets and the clipboard need. The class is declared
// in a source file, so its moc output is included after it.
QTEST_MAIN(TestTextSurface)
#include "tst_text_surface.moc"
