#include "fake_screen_host.h"
#include "test_support.h"
#include "viewer_screen_state.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

class TestViewerScroll : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    FakeScreenHost m_host;
    std::unique_ptr<ViewerScreenState> m_state;

    ViewerScreenState &state() { return *m_state; }

    // 3,000 numbered lines, shown in windows of 800; the view is 1,000 pixels
    // tall inside a window 1,100 pixels high, scrolled to pixels.
    void openLines(const QString &name, double pixels = 0)
    {
        QByteArray bytes;
        for (int i = 1; i <= 3000; ++i)
            bytes += "line " + QByteArray::number(i) + '\n';
        m_host.scroll = ScrollMetrics{pixels, 1100, 1000};
        m_host.openAnswers.append(writeFile(m_dir, name, bytes));
        QCoro::waitFor(state().openFile());
        QCOMPARE(state().window()->start, 0);
    }

    // Once the program's jumps have settled, reaching the bottom joins the
    // next window to the text shown, quietly: the view stays on the same text.
    void joinAtTheBottom()
    {
        QTRY_COMPARE(m_host.pendingFrames, 0);
        QTRY_VERIFY(!state().isExtendingView());
        const FileWindow before = *state().window();
        const QString status = state().status();
        const qint64 version = state().contentVersion();
        m_host.scroll->pixels = m_host.scroll->maxExtent;
        state().handleLocalScroll();
        QTRY_VERIFY(state().window()->end > before.end);
        QCOMPARE(state().window()->start, before.start);
        QVERIFY(state().window()->text.startsWith(before.text));
        QCOMPARE(state().status(), status);
        QCOMPARE(state().contentVersion(), version);
    }

private slots:
    void init()
    {
        m_host = FakeScreenHost();
        m_state = std::make_unique<ViewerScreenState>(&m_host, ViewerScreenOptions{10min, m_dir.filePath("logs")});
    }

    void cleanup()
    {
        m_state.reset();
        QTRY_COMPARE(m_host.pendingFrames, 0);
    }

    void keysScrollInsideTheWindowAndPageAtItsEdges()
    {
        openLines(QStringLiteral("keys.log"));
        const FileWindow first = *state().window();

        QVERIFY(state().handleViewerKey(Qt::Key_PageDown, Qt::NoModifier));
        QCOMPARE(m_host.verticalAnimations.last(), (std::pair<double, int>{900.0, 80}));
        QVERIFY(state().handleViewerKey(Qt::Key_End, Qt::NoModifier));
        QCOMPARE(m_host.verticalAnimations.last(), (std::pair<double, int>{1100.0, 90}));

        // At the bottom a step down joins the next window and moves on into it.
        QVERIFY(state().handleViewerKey(Qt::Key_Down, Qt::NoModifier));
        QTRY_VERIFY(state().window()->end > first.end);
        QCOMPARE(state().window()->start, first.start);
        QCOMPARE(state().windowStartLine(), 1);
        QCOMPARE(state().status(), QStringLiteral("File opened"));
        QTRY_VERIFY(!state().isExtendingView());

        QVERIFY(state().handleViewerKey(Qt::Key_End, Qt::ControlModifier));
        QTRY_VERIFY(state().window()->isEnd);
        // The position is the view's: it arrives with the jump's frame, after the window.
        QTRY_COMPARE(state().globalPosition(), 1.0);
        QVERIFY(state().handleViewerKey(Qt::Key_Home, Qt::MetaModifier));
        QTRY_VERIFY(state().window()->isStart);
        QTRY_COMPARE(state().globalPosition(), 0.0);

        QVERIFY(!state().handleViewerKey(Qt::Key_A, Qt::NoModifier));
    }

    void scrollingJoinsOnlyAfterTheProgramsOwnJump()
    {
        // The view sits at the bottom until the jump to the top of the new file.
        openLines(QStringLiteral("jump.log"), 1100);
        const qint64 opened = state().contentVersion();
        state().handleLocalScroll();
        QVERIFY(!state().isBusy());
        QTRY_COMPARE(m_host.scroll->pixels, 0.0);
        QCOMPARE(state().contentVersion(), opened);
        joinAtTheBottom();
    }

    void theSliderPagesOnlyWhenReleased()
    {
        openLines(QStringLiteral("slider.log"));
        const qint64 length = state().displayFile()->length;
        const qint64 opened = state().contentVersion();
        QTRY_COMPARE(m_host.pendingFrames, 0);

        state().sliderDragStarted();
        state().sliderValueChanged(0.5);
        QCOMPARE(state().globalPosition(), 0.5);
        m_host.scroll->pixels = 1100;
        state().handleLocalScroll();
        QVERIFY(!state().isBusy());
        QCOMPARE(state().contentVersion(), opened);

        QCoro::waitFor(state().sliderDragEnded(0.5));
        QVERIFY(state().window()->start < length / 2 && length / 2 < state().window()->end);
        joinAtTheBottom();
    }
};

QTEST_MAIN(TestViewerScroll)
#include "tst_viewer_scroll.moc"
