/*
 * Drives a ViewerScreenState against a FakeScreenHost and checks what reaches the screen when
 * content changes. Each test starts with a new state on a cleared host, queues a path as the
 * host's answer and runs commands as coroutines that are waited for. Scrolling arrives later, in
 * frames the host counts as pending, so tests let those settle before they set up a view of their
 * own and poll for the final position. The delay given to makeState decides whether the line count
 * stays out of a test or runs in the middle of it.
 */
#include "fake_screen_host.h"
#include "test_support.h"
#include "viewer_screen_state.h"
#include "viewer_typography.h"

#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Long enough for a test to see that no statistics exist right after an open, short enough to then
// wait for them.
constexpr auto shortDelay = 30ms;

} // namespace

// The coordinator's wiring: what the window sees of new content (the changed
// signal, the selection, the slider, the scroll and the count that follows)
// and disposing while work runs.
class TestViewerScreenState : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Declared before m_state, so it is destroyed after it: the state holds a pointer to this
    // host.
    FakeScreenHost m_host;
    std::unique_ptr<ViewerScreenState> m_state;

    ViewerScreenState &state() { return *m_state; }
    // A second call in one test replaces the state that init() made. The new one is built before
    // the old one is destroyed, and both use the same host.
    void makeState(std::chrono::milliseconds delay = shortDelay)
    {
        m_state = std::make_unique<ViewerScreenState>(&m_host,
                                                      ViewerScreenOptions{delay, {.logFolder = m_dir.filePath(QStringLiteral("logs"))}});
    }

    void open(const QString &path)
    {
        // The answer has to be queued before openFile() starts, since the command takes its path
        // from the host.
        m_host.openAnswers.append(path);
        QCoro::waitFor(state().openFile());
    }

private slots:
    void init()
    {
        // Assigned in place, so the host's address stays the same while its queued answers and
        // recorded calls start afresh.
        m_host = FakeScreenHost();
        makeState();
    }

    void cleanup()
    {
        // The state goes first, so it cannot ask for more frames while the loop below waits. After
        // a test that already disposed it, this does nothing.
        m_state.reset();
        // No frame of this test may reach the next one's host.
        QTRY_COMPARE(m_host.pendingFrames, 0);
    }

    void opensAFileAndCountsItLater()
    {
        const QString path = writeFile(m_dir, QStringLiteral("server.log"), numberedLines(3));
        QSignalSpy changes(&state(), &ViewerScreenState::changed);
        open(path);

        QCOMPARE(state().status(), QStringLiteral("File opened"));
        // With no filter applied, the file shown is the source itself.
        QCOMPARE(state().sourceFile(), state().displayFile());
        QCOMPARE(state().displayFile()->path, path);
        QCOMPARE(state().window()->text, QString::fromLatin1(numberedLines(3)));
        QCOMPARE(state().windowStartLine(), 1);
        QVERIFY(!state().isBusy());
        QCOMPARE(m_host.redraws, 1);
        // Checked straight after the open, while the delay still holds the count back.
        QVERIFY(!state().statistics());
        // The busy state was shown before the file work started.
        QVERIFY(changes.size() >= 2);

        QTRY_VERIFY(state().statistics().has_value());
        // One more than the three numbered lines written.
        QCOMPARE(state().statistics()->lineCount, 4);
        QCOMPARE(state().status(), QStringLiteral("Line count complete"));
        QVERIFY(!state().isAnalyzing());
        QCOMPARE(state().progress(), std::nullopt);
    }

    // Every command that shows new content forgets the selection, places the
    // slider and scrolls the new window into view; only a search's own window
    // keeps its highlight and the content version its next search continues from.
    void newContentReplacesTheView_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<qint64>("versionRaise");
        QTest::addColumn<bool>("highlighted");
        // A keyword instead of a pixel value, because the place of a match can be worked out only
        // after the search has run.
        QTest::addColumn<QString>("scroll");
        QTest::newRow("open") << "open" << 1LL << false << "top";
        QTest::newRow("next window") << "load next" << 1LL << false << "top";
        QTest::newRow("previous window") << "load previous" << 1LL << false << "end";
        QTest::newRow("search") << "search" << 0LL << true << "match";
        QTest::newRow("filter") << "filter" << 1LL << false << "top";
        // Back where the source was scrolled when the filter was applied.
        QTest::newRow("clear filter") << "clear" << 1LL << false << "source";
    }

    // Runs in three stages: bring the viewer to where the command makes sense, give it a selection
    // and a scroll position the command must replace, then run the command and compare.
    void newContentReplacesTheView()
    {
        QFETCH(QString, command);
        QFETCH(qint64, versionRaise);
        QFETCH(bool, highlighted);
        QFETCH(QString, scroll);
        // Puts the line count far beyond the end of the test, so it cannot change the state while
        // the command is checked.
        makeState(std::chrono::minutes(10));
        // Scrolled to 500 of at most 1100 pixels, in a view 1000 pixels tall.
        m_host.scroll = ScrollMetrics{500, 1100, 1000};
        const QString path = writeFile(m_dir, QStringLiteral("shown.log"), numberedLines(3000));
        open(path);
        if (command == QLatin1String("load previous"))
            QCoro::waitFor(state().loadAt(state().window()->end));
        // Clearing needs a filter to clear. The open's own jump must be over before 300 is set, or
        // it would overwrite the position the filter is to remember.
        if (command == QLatin1String("clear")) {
            QTRY_COMPARE(m_host.pendingFrames, 0);
            m_host.scroll->pixels = 300;
            state().setSearchText(QStringLiteral("line 2"));
            QCoro::waitFor(state().applyFilter());
        }
        // Frames left from the preparation would otherwise move the view after the values below
        // are set.
        QTRY_COMPARE(m_host.pendingFrames, 0);
        state().handleViewerSelectionChanged(TextSelection{1, 3}, true);
        // Differs from the fixed targets 0, 300 and 1100, so a command that fails to scroll is
        // noticed.
        m_host.scroll->pixels = 500;
        const qint64 version = state().contentVersion();

        if (command == QLatin1String("open")) {
            open(path);
        } else if (command == QLatin1String("load next")) {
            QCoro::waitFor(state().loadAt(state().window()->end));
        } else if (command == QLatin1String("load previous")) {
            // Asks for the window that ends where the present one starts.
            QCoro::waitFor(state().loadAt(state().window()->start, WindowAnchor::end, true));
        } else if (command == QLatin1String("search")) {
            state().setSearchText(QStringLiteral("line 2000"));
            QCoro::waitFor(state().search(true));
        } else if (command == QLatin1String("filter")) {
            state().setSearchText(QStringLiteral("line 2"));
            QCoro::waitFor(state().applyFilter());
        } else {
            QCoro::waitFor(state().clearFilter());
        }

        QVERIFY(!state().isBusy());
        QCOMPARE(state().selection(), std::nullopt);
        QCOMPARE(state().contentVersion(), version + versionRaise);
        QCOMPARE(state().highlightStart().has_value(), highlighted);
        double expected = scroll == QLatin1String("end") ? 1100.0 : scroll == QLatin1String("source") ? 300.0 : 0.0;
        if (scroll == QLatin1String("match")) {
            // The line feeds before the highlight give the zero-based line of the match within the
            // window.
            const qint64 line = state().window()->text.left(*state().highlightStart()).count(QLatin1Char('\n'));
            expected = std::clamp(double(line) * ViewerTypography::measure().lineHeight - 220.0, 0.0, 1100.0);
        }
        QTRY_COMPARE(m_host.scroll->pixels, expected);
        // The slider stands where the view does.
        QTRY_COMPARE(state().globalPosition(), state().viewPosition());
    }

    // Passes when the pending load still finishes and late events are handled without a crash; no
    // result is compared.
    void disposingWhileWorkRunsDropsTheResults()
    {
        makeState(0ms);
        // 16 MiB of line feeds keep the count running long enough to be caught at work, and the
        // zero delay starts it at once.
        open(writeFile(m_dir, QStringLiteral("big.log"), QByteArray(16 << 20, '\n')));
        QTRY_VERIFY(state().isAnalyzing());
        // Started but not waited for, so the state is destroyed with both a load and a count under
        // way.
        auto load = state().loadAt(1 << 20);
        m_state.reset();
        QCoro::waitFor(std::move(load));
        QTest::qWait(20); // late messages find nothing to change
    }
};

QTEST_MAIN(TestViewerScreenState)
#include "tst_viewer_screen_state.moc"
