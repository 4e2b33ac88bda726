#include "recording_context.h"
#include "test_support.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ScrollMetrics)

// Keys, scroll steps and the slider paging through the windows of the
// displayed file, on the units of a recording context.
class TestViewerScroll : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<RecordingContext> m_context;
    std::unique_ptr<CommandUnits> m_units;

    RecordingContext &context() { return *m_context; }
    FakeScreenHost &host() { return m_context->fakeHost; }
    const ShownContent &shown() { return m_context->content(); }
    ViewerScroll &scroll() { return m_units->scroll; }

    // 3,000 numbered lines, shown in windows of 800; the view is 1,000 pixels
    // tall inside a window 1,100 pixels high, scrolled to pixels.
    void openLines(const QString &name, double pixels = 0)
    {
        QByteArray bytes;
        for (int i = 1; i <= 3000; ++i)
            bytes += "line " + QByteArray::number(i) + '\n';
        host().scroll = ScrollMetrics{pixels, 1100, 1000};
        host().openAnswers.append(writeFile(m_dir, name, bytes));
        QCoro::waitFor(m_units->open.openFile());
        QCOMPARE(shown().window()->start, 0);
    }

    // Once the program's jumps have settled, reaching the bottom joins the
    // next window to the text shown, quietly: the view stays on the same text.
    void joinAtTheBottom()
    {
        QTRY_COMPARE(host().pendingFrames, 0);
        QTRY_VERIFY(!m_units->open.isExtendingView());
        const FileWindow before = *shown().window();
        const QString status = context().status();
        const qint64 version = shown().contentVersion();
        host().scroll->pixels = host().scroll->maxExtent;
        scroll().handleLocalScroll();
        QTRY_VERIFY(shown().window()->end > before.end);
        QCOMPARE(shown().window()->start, before.start);
        QVERIFY(shown().window()->text.startsWith(before.text));
        QCOMPARE(context().status(), status);
        QCOMPARE(shown().contentVersion(), version);
    }

private slots:
    void init()
    {
        m_context = std::make_unique<RecordingContext>(m_dir.filePath(QStringLiteral("logs")));
        m_units = joinedUnits(*m_context);
    }

    void cleanup()
    {
        m_context->dispose();
        QTRY_COMPARE(host().pendingFrames, 0);
        m_units.reset();
        m_context.reset();
    }

    // The next window is joined to the text shown once the view rests within
    // a view's height of its bottom, or a step goes past it.
    void scrollingJoinsOnlyFromARestingEdge_data()
    {
        QTest::addColumn<ScrollMetrics>("scroll");
        QTest::addColumn<bool>("byWheel");
        QTest::addColumn<double>("dy");
        QTest::addColumn<bool>("joins");

        const ScrollMetrics fits{0, 0, 500};
        const ScrollMetrics bottom{100, 100, 50};
        QTest::newRow("wheel down in a window that fits") << fits << true << 1.0 << true;
        QTest::newRow("wheel up in the first window") << fits << true << -1.0 << false;
        QTest::newRow("a window that fits reports a scroll") << fits << false << 0.0 << true;
        QTest::newRow("a scroll far above the bottom") << ScrollMetrics{0, 1100, 500} << false << 0.0 << false;
        QTest::newRow("wheel down at the bottom") << bottom << true << 1.0 << true;
        QTest::newRow("wheel up at the bottom") << bottom << true << -1.0 << false;
        QTest::newRow("a scroll reaches the bottom") << bottom << false << 0.0 << true;
        QTest::newRow("a key's animation reaches the bottom")
            << ScrollMetrics{100, 100, 50, true} << false << 0.0 << false;
    }

    void scrollingJoinsOnlyFromARestingEdge()
    {
        QFETCH(ScrollMetrics, scroll);
        QFETCH(bool, byWheel);
        QFETCH(double, dy);
        QFETCH(bool, joins);
        QByteArray bytes;
        for (int i = 1; i <= 3000; ++i)
            bytes += (i % 10 == 0 ? "ERROR" : "INFO") + QByteArray(" request ") + QByteArray::number(i) + '\n';
        host().openAnswers.append(writeFile(m_dir, QStringLiteral("pages.log"), bytes));
        QCoro::waitFor(m_units->open.openFile());
        QTRY_VERIFY(!m_units->scroll.isJumping());
        const FileWindow first = *shown().window();
        host().scroll = scroll;

        if (byWheel)
            m_units->scroll.handleWheelAtEdge(dy);
        else
            m_units->scroll.handleLocalScroll();
        QTRY_VERIFY(!context().isBusy() && !m_units->open.isExtendingView());
        QCOMPARE(shown().window()->start, first.start);
        QCOMPARE(shown().window()->end > first.end, joins);
    }

    void keysScrollInsideTheWindowAndPageAtItsEdges()
    {
        openLines(QStringLiteral("keys.log"));
        const FileWindow first = *shown().window();

        QVERIFY(scroll().handleKey(Qt::Key_PageDown, Qt::NoModifier));
        QCOMPARE(host().verticalAnimations.last(), (std::pair<double, int>{900.0, 80}));
        QVERIFY(scroll().handleKey(Qt::Key_End, Qt::NoModifier));
        QCOMPARE(host().verticalAnimations.last(), (std::pair<double, int>{1100.0, 90}));

        // At the bottom a step down joins the next window and moves on into it.
        QVERIFY(scroll().handleKey(Qt::Key_Down, Qt::NoModifier));
        QTRY_VERIFY(shown().window()->end > first.end);
        QCOMPARE(shown().window()->start, first.start);
        QCOMPARE(shown().startLine(), 1);
        QCOMPARE(context().status(), QStringLiteral("File opened"));
        QTRY_VERIFY(!m_units->open.isExtendingView());

        QVERIFY(scroll().handleKey(Qt::Key_End, Qt::ControlModifier));
        QTRY_VERIFY(shown().window()->isEnd);
        // The position is the view's: it arrives with the jump's frame, after the window.
        QTRY_COMPARE(context().globalPosition, 1.0);
        QVERIFY(scroll().handleKey(Qt::Key_Home, Qt::MetaModifier));
        QTRY_VERIFY(shown().window()->isStart);
        QTRY_COMPARE(context().globalPosition, 0.0);

        QVERIFY(!scroll().handleKey(Qt::Key_A, Qt::NoModifier));
    }

    void scrollingJoinsOnlyAfterTheProgramsOwnJump()
    {
        // The view sits at the bottom until the jump to the top of the new file.
        openLines(QStringLiteral("jump.log"), 1100);
        const qint64 opened = shown().contentVersion();
        scroll().handleLocalScroll();
        QVERIFY(!context().isBusy());
        QTRY_COMPARE(host().scroll->pixels, 0.0);
        QCOMPARE(shown().contentVersion(), opened);
        joinAtTheBottom();
    }

    void theSliderPagesOnlyWhenReleased()
    {
        openLines(QStringLiteral("slider.log"));
        const qint64 length = shown().displayFile()->length;
        const qint64 opened = shown().contentVersion();
        QTRY_COMPARE(host().pendingFrames, 0);

        scroll().sliderDragStarted();
        context().setGlobalPosition(0.5);
        host().scroll->pixels = 1100;
        scroll().handleLocalScroll();
        // A dragged slider shows where it is dragged to, not where the view is.
        QCOMPARE(context().globalPosition, 0.5);
        QVERIFY(!context().isBusy());
        QCOMPARE(shown().contentVersion(), opened);

        QCoro::waitFor(scroll().sliderDragEnded(0.5));
        QVERIFY(shown().window()->start < length / 2 && length / 2 < shown().window()->end);
        joinAtTheBottom();
    }
};

QTEST_MAIN(TestViewerScroll)
#include "tst_viewer_scroll.moc"
