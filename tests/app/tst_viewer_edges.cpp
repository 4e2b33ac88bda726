#include "status_bar.h"
#include "status_bar_content.h"
#include "surface/text_surface.h"
#include "test_support.h"
#include "text_lines.h"
#include "viewer_screen.h"
#include "viewer_screen_state.h"
#include "viewer_window_fixture.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>

using namespace TestSupport;

namespace {

// A JSON array of one record per line, the first line "[" and every record
// line about 600 bytes: an 8 KiB JSON window holds about 13 of them.
QByteArray jsonRecords(int count)
{
    QByteArray bytes = "[\n";
    for (int i = 2; i <= count + 1; ++i)
        bytes += "{\"line\": " + QByteArray::number(i) + ", \"text\": \"" + QByteArray(580, 'x') + "\"},\n";
    return bytes + "{}]\n";
}

// A CSV file of rows of about 300 bytes, the row's line number first.
QByteArray csvRows(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += QByteArray::number(i) + ',' + QByteArray(300, 'c') + '\n';
    return bytes;
}

} // namespace

// The view of a file larger than its display windows, through the real window:
// it never shows blank space while the file goes on, every key press and wheel
// notch moves exactly its step across the windows' edges, and the position
// shown is the view's.
class TestViewerEdges : public QObject, private ViewerWindowFixture
{
    Q_OBJECT

private:
    TextSurface *text() { return screen().surface(); }

    void open(const QString &name, const QByteArray &bytes)
    {
        QCoro::waitFor(state().openPath(writeFile(m_dir, name, bytes)));
        QVERIFY(state().window());
        text()->setFocus();
        settle();
    }

    // The rows wholly inside the view, top to bottom.
    QStringList visibleRows()
    {
        const QString &shown = text()->text();
        const double halfLine = text()->metrics().lineHeight / 2;
        QStringList rows;
        forEachLine(shown, [&](const TextLine &line) {
            const double middle = text()->pointForIndex(line.start).y();
            if (middle - halfLine >= -0.01 && middle + halfLine <= text()->viewportExtent() + 0.01)
                rows.append(shown.mid(line.start, line.length()));
        });
        return rows;
    }

    // The file line (from 1) a row shows: the first number in it.
    static int lineNumberOf(const QString &row)
    {
        static const QRegularExpression number(QStringLiteral("(\\d+)"));
        const QRegularExpressionMatch match = number.match(row);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

    // How far the view's top is from the top of the file, in rows: a key step
    // moves it by its pixels over the line height, whatever window shows it.
    double viewTop()
    {
        const QString &shown = text()->text();
        const double lineHeight = text()->metrics().lineHeight;
        std::optional<double> top;
        forEachLine(shown, [&](const TextLine &line) {
            const double rowTop = text()->pointForIndex(line.start).y() - lineHeight / 2;
            const int number = lineNumberOf(shown.mid(line.start, line.length()));
            if (rowTop < 0 || number < 1)
                return true;
            top = double(number - 1) - rowTop / lineHeight;
            return false;
        });
        return top.value_or(-1);
    }

    // The file line the caret is on, and whether its row is wholly in view.
    int caretLine()
    {
        const QString &shown = text()->text();
        const qsizetype caret = text()->caret();
        const qsizetype start = caret > 0 ? shown.lastIndexOf(QLatin1Char('\n'), caret - 1) + 1 : 0;
        return lineNumberOf(shown.mid(start, lineAt(shown, start).length()));
    }

    bool caretInView()
    {
        const double middle = text()->pointForIndex(text()->caret()).y();
        const double halfLine = text()->metrics().lineHeight / 2;
        return middle - halfLine >= -0.01 && middle + halfLine <= text()->viewportExtent() + 0.01;
    }

    // Every row in view holds its line's text, the lines in order, and the
    // view is full.
    void verifyViewFull(const char *where)
    {
        const QStringList rows = visibleRows();
        const int capacity = int((text()->viewportExtent() - 1) / text()->metrics().lineHeight) - 1;
        QVERIFY2(rows.size() >= capacity, qPrintable(QStringLiteral("%1: %2 rows").arg(where).arg(rows.size())));
        int previous = 0;
        for (const QString &row : rows) {
            const int number = lineNumberOf(row);
            if (previous == 0 && number < 0)
                continue; // the first row of a JSON file holds its opening bracket
            // The file's own end: its closing bracket, and the empty line after its last line break.
            if (state().window()->isEnd && (row.isEmpty() || row == QStringLiteral("{}]")))
                break;
            QVERIFY2(number > 0, qPrintable(QStringLiteral("%1: an empty row after line %2").arg(where).arg(previous)));
            if (previous > 0)
                QVERIFY2(number == previous + 1, qPrintable(QStringLiteral("%1: %2 after %3").arg(where).arg(number).arg(previous)));
            previous = number;
        }
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(text(), key, modifiers);
        settle();
    }

    void turnWheel(int angle)
    {
        QWidget *viewport = text()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        settle();
    }

    QString positionShown()
    {
        for (const StatusMetric &metric : statusBarContent(state().statusSnapshot()).metrics) {
            if (metric.symbol == StatusMetric::Symbol::position)
                return metric.text;
        }
        return {};
    }

private slots:
    void initTestCase() { setUpApplication(); }
    void init() { showWindow(); }
    void cleanup() { closeWindow(); }

    // JSON windows of 8 KiB hold 13 records here, CSV windows of 32 KiB about
    // 100 rows, logs 800 lines: each file spans several windows.
    void keysAndTheWheelMoveTheirStepAcrossWindowEdges_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("JSON") << QStringLiteral("records.json") << jsonRecords(400);
        QTest::newRow("CSV") << QStringLiteral("rows.csv") << csvRows(600);
        QTest::newRow("log") << QStringLiteral("lines.log") << numberedLines(3000, 4);
    }

    void keysAndTheWheelMoveTheirStepAcrossWindowEdges()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        open(name, bytes);
        verifyViewFull("opened");
        const double lineHeight = text()->metrics().lineHeight;
        const double page = 0.9 * text()->viewportExtent() / lineHeight;
        const double notch = QApplication::wheelScrollLines();

        // A log's first window is long: its bottom edge is reached with End.
        if (name.endsWith(QStringLiteral(".log"))) {
            press(Qt::Key_End);
            verifyViewFull("End");
        }
        // The page keys move the view, the arrows the caret, which the view follows.
        const struct
        {
            Qt::Key key;
            double rows;
            int times;
        } steps[] = {{Qt::Key_PageDown, page, 8}, {Qt::Key_Down, 1, 40}, {Qt::Key_PageUp, -page, 5},
                     {Qt::Key_Up, -1, 40}};
        for (const auto &step : steps) {
            const bool arrow = step.key == Qt::Key_Down || step.key == Qt::Key_Up;
            // A caret the pages left behind first comes to the edge of the view.
            if (arrow && !caretInView())
                press(step.key);
            for (int i = 0; i < step.times; ++i) {
                const double before = arrow ? caretLine() : viewTop();
                press(step.key);
                const double after = arrow ? caretLine() : viewTop();
                const QString where = QStringLiteral("key %1 press %2 from %3").arg(step.key).arg(i).arg(before);
                QVERIFY2(qAbs(after - before - step.rows) < 0.01,
                         qPrintable(where + QStringLiteral(": moved %1").arg(after - before)));
                if (arrow)
                    QVERIFY2(caretInView(), qPrintable(where));
                verifyViewFull(qPrintable(where));
            }
        }
        for (const int angle : {-120, -120, -120, 120, 120}) {
            for (int i = 0; i < 6; ++i) {
                const double before = viewTop();
                turnWheel(angle);
                QVERIFY2(qAbs(viewTop() - before + angle / 120 * notch) < 0.01,
                         qPrintable(QStringLiteral("wheel %1: moved %2 rows").arg(angle).arg(viewTop() - before)));
                verifyViewFull("wheel");
            }
        }
    }

    // Presses that come faster than animations end and windows load each
    // move their step: from the top of the last window up into the one before,
    // and pages down from there across the windows' edges.
    void keysFasterThanTheWindowsLoadMoveEveryStep()
    {
        open(QStringLiteral("fast.log"), numberedLines(3000, 4));
        press(Qt::Key_End, Qt::ControlModifier);
        press(Qt::Key_Home);
        // The caret comes from the top of the view, into the window before.
        press(Qt::Key_Up);
        const int caret = caretLine();
        QCOMPARE(caret, 2201);
        for (int i = 0; i < 60; ++i)
            QTest::keyClick(text(), Qt::Key_Up);
        settle();
        QCOMPARE(caretLine(), caret - 60);
        QVERIFY(caretInView());
        verifyViewFull("after 60 Up");
        // The caret stays on its line as windows are joined before it.
        const qint64 textStart = state().window()->start;
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(text(), Qt::Key_PageUp);
        settle();
        QVERIFY(state().window()->start < textStart);
        QCOMPARE(caretLine(), caret - 60);

        press(Qt::Key_Home, Qt::ControlModifier);
        const double before = viewTop();
        for (int i = 0; i < 60; ++i)
            QTest::keyClick(text(), Qt::Key_PageDown);
        settle();
        const double page = 0.9 * text()->viewportExtent() / text()->metrics().lineHeight;
        QVERIFY2(qAbs(viewTop() - before - 60 * page) < 0.01, qPrintable(QString::number(viewTop() - before)));
        verifyViewFull("after 60 PgDown");
    }

    // The bottom of a window in the middle of the file shows the text of its
    // last line, not an empty line after its last line break.
    void endShowsTheLastLineWithItsText()
    {
        open(QStringLiteral("goto.log"), numberedLines(3000, 4));
        QCoro::waitFor(state().goToLine(QStringLiteral("1500")));
        settle();
        QCOMPARE(lineNumberOf(visibleRows().constFirst()), 1500);
        press(Qt::Key_End);
        verifyViewFull("End");
        QVERIFY(lineNumberOf(visibleRows().constLast()) > 1500);
        // Nor is there an empty row after it, to come into view.
        QVERIFY(!state().window()->isEnd);
        QVERIFY(lineNumberOf(text()->text().section(QLatin1Char('\n'), -1)) > 1500);
    }

    // Text far above the view goes as windows are joined below it, and the
    // view does not move for it.
    void farTextGoesWithoutMovingTheView()
    {
        QByteArray bytes;
        for (int i = 1; i <= 2000; ++i)
            bytes += QByteArray::number(i).rightJustified(4, '0') + ' ' + QByteArray(995, 'w') + '\n';
        open(QStringLiteral("wide.log"), bytes);
        const double notch = QApplication::wheelScrollLines();
        for (int i = 0; i < 6; ++i) {
            const double before = viewTop();
            turnWheel(-120 * 100);
            QVERIFY2(qAbs(viewTop() - before - 100 * notch) < 0.01, qPrintable(QString::number(viewTop() - before)));
            verifyViewFull("wheel");
        }
        QVERIFY(state().window()->start > 0);
        QVERIFY(state().window()->end - state().window()->start < 800'000);
    }

    // A window shorter than the view is never all there is to see.
    void aShortWindowFillsTheView_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fromTheEnd");
        QTest::addColumn<QString>("lastRow");
        QTest::newRow("first JSON window") << QStringLiteral("first.json") << jsonRecords(200) << false << QString();
        QTest::newRow("last JSON window") << QStringLiteral("last.json") << jsonRecords(200) << true
                                          << QStringLiteral("{}]");
        QTest::newRow("last CSV window") << QStringLiteral("last.csv") << csvRows(300) << true << QString();
    }

    void aShortWindowFillsTheView()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fromTheEnd);
        QFETCH(QString, lastRow);
        open(name, bytes);
        if (fromTheEnd)
            press(Qt::Key_End, Qt::ControlModifier);
        verifyViewFull(fromTheEnd ? "Ctrl+End" : "opened");
        QVERIFY(text()->maxExtent() > 0);
        if (fromTheEnd) {
            // The file's last line, then the empty one after its final line break.
            const QStringList rows = visibleRows();
            QCOMPARE(rows.constLast(), QString());
            if (!lastRow.isEmpty())
                QCOMPARE(rows.at(rows.size() - 2), lastRow);
        }
    }

    // The source is left far down the windows joined to its first one; after
    // a filter it comes back there.
    void aPlaceInAJoinedWindowIsFoundAgain()
    {
        open(QStringLiteral("place.log"), numberedLines(3000, 4));
        turnWheel(-120 * 400);
        const int top = lineNumberOf(visibleRows().constFirst());
        QVERIFY2(top > 800, qPrintable(QString::number(top)));
        state().setSearchText(QStringLiteral("line 2"));
        QCoro::waitFor(state().applyFilter());
        QVERIFY(state().isShowingFilterResult());
        QCoro::waitFor(state().clearFilter());
        settle();
        QCOMPARE(lineNumberOf(visibleRows().constFirst()), top);
        verifyViewFull("back in the source");
    }

    void thePositionIsTheViews()
    {
        open(QStringLiteral("position.log"), numberedLines(4700, 4));
        QCOMPARE(positionShown(), QStringLiteral("0.0%"));
        press(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(positionShown(), QStringLiteral("100.0%"));
        QCOMPARE(state().globalPosition(), 1.0);
        QCoro::waitFor(state().toggleFollowing());
        QTRY_COMPARE(state().following(), Following::on);
        settle();
        QCOMPARE(positionShown(), QStringLiteral("100.0%"));
        // Halfway down the file, the view stands halfway.
        QCoro::waitFor(state().goToLine(QStringLiteral("50%")));
        settle();
        const double half = positionShown().chopped(1).toDouble();
        QVERIFY2(qAbs(half - 50) < 2, qPrintable(positionShown()));
        press(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(positionShown(), QStringLiteral("0.0%"));
    }
};

QTEST_MAIN(TestViewerEdges)
#include "tst_viewer_edges.moc"
