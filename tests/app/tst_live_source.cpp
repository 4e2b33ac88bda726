// A file that changes on disk while the real window shows it: notices, Reload
// and following its end. A writer on another thread changes the file while the
// screen's event loop runs.
#include "file_dialog_answer.h"
#include "file_window_service.h"
#include "status_bar.h"
#include "surface/text_surface.h"
#include "test_support.h"
#include "viewer_screen.h"
#include "viewer_screen_state.h"
#include "viewer_area.h"
#include "viewer_window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QtConcurrent>

#include <functional>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

// The file closes when the function returns, which flushes QFile's buffer, so a writer that has
// finished has handed over all its bytes. A failure ends the whole test run through qFatal, since
// a test cannot go on without its change.
void appendTo(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size())
        qFatal("cannot append to %s", qPrintable(path));
}

// Truncates the file in place if it exists, in contrast to rotate(), which puts a different file
// at the path. When the path is empty it creates the file, which is how the deletion test brings
// one back.
void rewrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot rewrite %s", qPrintable(path));
}

// Bytes written over the start of the file, which keeps its size: pwrite at
// offset 0, as a program that rewrites a file in place does.
void writeAtStart(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.write(bytes) != bytes.size())
        qFatal("cannot write into %s", qPrintable(path));
}

// What is at the path goes, whatever it is: a file, a folder, a FIFO, a link.
void clearPath(const QString &path)
{
    QFile::remove(path);
    QDir(path).removeRecursively();
}

// A log rotation: the file moves aside and a new one starts at the path.
void rotate(const QString &path, const QByteArray &bytes)
{
    // QFile::rename does not overwrite an existing target, so the copy left by an earlier rotation
    // has to go first.
    QFile::remove(path + QStringLiteral(".1"));
    if (!QFile::rename(path, path + QStringLiteral(".1")))
        qFatal("cannot rotate %s", qPrintable(path));
    // Between the rename and this write nothing exists at the path, so the screen may see the file
    // missing for a moment before the new one appears.
    rewrite(path, bytes);
}

} // namespace

class TestLiveSource : public QObject, private ViewerWindowFixture
{
    Q_OBJECT

private:
    QString m_path;

    QString status() { return screen().statusBar()->statusText(); }
    const QString &shown() { return screen().surface()->text(); }

    // The writer changes the file on its own thread while the window runs.
    void onWriter(std::function<void()> change)
    {
        // QTRY_VERIFY keeps processing events while it waits, which a blocking wait on the future
        // would not. The callers' lambdas capture copies of the path, so the writer thread does
        // not touch members of the test object.
        QFuture<void> done = QtConcurrent::run(std::move(change));
        QTRY_VERIFY(done.isFinished());
    }

    void open(const QByteArray &bytes)
    {
        clearPath(m_dir.filePath(QStringLiteral("live.log")));
        m_path = writeFile(m_dir, QStringLiteral("live.log"), bytes);
        QFile::remove(m_path + QStringLiteral(".1"));
        answerNextFileDialog(m_path);
        QCoro::waitFor(state().openFile());
        QCOMPARE(state().displayFile()->path, m_path);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        screen().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen()));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
    }

    void press(QKeyCombination keys) { QTest::keyClick(screen().surface(), keys.key(), keys.keyboardModifiers()); }

    // One notch of the wheel up, in the middle of the text.
    void wheelUp()
    {
        QWidget *viewport = screen().surface()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent up(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &up);
    }

    // The metric labels the status bar shows, without their symbols.
    QStringList shownMetrics()
    {
        // A label's text is a symbol, two spaces and then the metric. Section 1 of the split at
        // the two spaces is the metric itself; a label without two spaces would give an empty
        // string.
        QStringList texts;
        const auto *metrics = screen().statusBar()->findChild<QWidget *>(QStringLiteral("statusMetrics"));
        for (const QLabel *label : metrics->findChildren<QLabel *>()) {
            // Visibility is asked relative to the status bar, so the answer does not depend on
            // whether the window itself is showing. Hidden labels and a hidden metrics row add
            // nothing to the list.
            if (label->isVisibleTo(screen().statusBar()) && metrics->isVisibleTo(screen().statusBar()))
                texts.append(label->text().section(QStringLiteral("  "), 1));
        }
        return texts;
    }

    // The last line the text surface shows is the file's last line, and it is
    // in view.
    bool showsAtTheBottom(const QString &line)
    {
        const TextSurface *text = screen().surface();
        if (!shown().endsWith(line + QLatin1Char('\n')))
            return false;
        const qsizetype start = shown().size() - line.size() - 1;
        const double y = text->pointForIndex(start).y();
        // Checking the text alone would pass for a view that loaded the end but did not scroll to
        // it, so the line's top must also lie inside the viewport.
        return y > 0 && y < text->viewportExtent();
    }

private slots:
    void initTestCase()
    {
        setUpApplication();
        QVERIFY(m_dir.isValid());
    }

    void init() { showWindow(); }
    void cleanup() { closeWindow(); }

    void aChangeOnDiskShowsANoticeUntilReloaded_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("notice");
        QTest::newRow("grown") << 0 << QStringLiteral("The file grew on disk \u2014 press F5 to reload");
        QTest::newRow("truncated") << 1 << QStringLiteral("The file was truncated \u2014 press F5 to reload");
        QTest::newRow("replaced") << 2 << QStringLiteral("The file was replaced \u2014 press F5 to reload");
        QTest::newRow("deleted") << 3 << QStringLiteral("The file was deleted \u2014 press F5 to reload");
        QTest::newRow("start rewritten, same size") << 4
                                                    << QStringLiteral("The file was rewritten \u2014 press F5 to reload");
        // Nothing at the path can be shown any more.
        QTest::newRow("replaced by a folder") << 5 << QStringLiteral("The file was deleted \u2014 press F5 to reload");
        QTest::newRow("replaced by a FIFO") << 6 << QStringLiteral("The file was deleted \u2014 press F5 to reload");
        QTest::newRow("replaced by a link to /dev/zero")
            << 7 << QStringLiteral("The file was deleted \u2014 press F5 to reload");
    }

    void aChangeOnDiskShowsANoticeUntilReloaded()
    {
        QFETCH(int, change);
        QFETCH(QString, notice);
        // 84 KB: its last bytes stay as they were when its start is rewritten.
        open(numberedLines(8400, 4));
        const QString path = m_path;
        onWriter([change, path] {
            switch (change) {
            case 0:
                return appendTo(path, numberedLines(5, 4, 51));
            case 1:
                return rewrite(path, numberedLines(5, 4));
            case 2:
                return rotate(path, numberedLines(80, 4));
            case 4:
                return writeAtStart(path, QByteArray("x\n").repeated(2000));
            default:
                break;
            }
            QFile::remove(path);
            if (change == 5)
                QDir().mkdir(path);
            else if (change == 6)
                ::mkfifo(QFile::encodeName(path).constData(), 0600);
            else if (change == 7)
                QFile::link(QStringLiteral("/dev/zero"), path);
        });
        QTRY_VERIFY(shownMetrics().contains(notice));
        // Commands go on with their messages (a match, or a failure to read a
        // deleted file) beside the notice.
        state().setSearchText(QStringLiteral("line 0002"));
        QCoro::waitFor(state().search(true));
        QTRY_VERIFY(!state().isBusy() && status() != QStringLiteral("Line count complete"));
        QVERIFY(shownMetrics().contains(notice));
        if (change == 3 || change >= 5)
            return;
        press(QKeyCombination(Qt::Key_F5));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        QVERIFY(!state().pendingChange());
        QVERIFY(!shownMetrics().contains(notice));
        const QByteArray now = readAll(path);
        // A count has one line more than line feeds: the empty one after the last.
        QCOMPARE(state().statistics()->lineCount, now.count('\n') + 1);
        QCOMPARE(state().sourceFile()->length, now.size());
    }

    // A grown file keeps its counts up to their last checkpoint and the window
    // at its byte; one rewritten is counted from its start.
    void reloadCountsOnlyWhatIsNew_data()
    {
        QTest::addColumn<bool>("appended");
        QTest::newRow("grown") << true;
        QTest::newRow("truncated") << false;
    }

    void reloadCountsOnlyWhatIsNew()
    {
        QFETCH(bool, appended);
        // More than one checkpoint interval of the screen's count (1 MiB).
        const QByteArray before = numberedLines(9999, 4).repeated(12);
        open(before);
        const qint64 lines = 9999 * 12;
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_End));
        QTRY_VERIFY(state().window()->isEnd && !state().isBusy());
        const qint64 windowStart = state().window()->start;
        const QString path = m_path;
        if (appended)
            onWriter([path] { appendTo(path, numberedLines(100, 4)); });
        else
            onWriter([path] { rewrite(path, numberedLines(100, 4)); });
        QTRY_VERIFY(state().pendingChange().has_value());

        press(QKeyCombination(Qt::Key_F5));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        if (appended) {
            QCOMPARE(state().statistics()->lineCount, lines + 101);
            // Only the appended bytes were read.
            QCOMPARE(state().statistics()->countedFrom, before.size());
            QCOMPARE(state().window()->start, windowStart);
        } else {
            QCOMPARE(state().statistics()->lineCount, 101);
            QCOMPARE(state().statistics()->countedFrom, 0);
            // The old byte is gone: the last window shows.
            QVERIFY(state().window()->isEnd);
            QCOMPARE(shown(), QString::fromLatin1(numberedLines(100, 4)));
        }
    }

    void reloadDropsAFilterOverChangedContent()
    {
        open(numberedLines(50, 4));
        state().setSearchText(QStringLiteral("line 004"));
        QCoro::waitFor(state().applyFilter());
        QTRY_VERIFY(state().filterQuery().has_value() && !state().isBusy());
        const QString path = m_path;
        onWriter([path] { appendTo(path, numberedLines(5, 4, 51)); });
        QTRY_VERIFY(state().pendingChange().has_value());
        press(QKeyCombination(Qt::Key_F5));
        QTRY_COMPARE(state().status(), QStringLiteral("File reloaded; the filter was cleared"));
        QVERIFY(!state().filterQuery());
        QVERIFY(!screen().filterChip()->isVisible());
        QCOMPARE(state().displayFile(), state().sourceFile());
        QVERIFY(shown().endsWith(QStringLiteral("line 0055\n")));
    }

    void followingShowsAppendsAsTheyCome()
    {
        open(numberedLines(300, 4));
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_T));
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0300")));
        QVERIFY(shownMetrics().contains(QStringLiteral("Following")));
        QVERIFY(screen().menuAction(QStringLiteral("Follow end of file"))->isChecked());
        const QString path = m_path;
        for (int first = 301; first < 1300; first += 100) {
            onWriter([path, first] { appendTo(path, "marked " + numberedLines(100, 4, first)); });
            const QString last = QStringLiteral("line %1").arg(first + 99, 4, 10, QLatin1Char('0'));
            QTRY_VERIFY2(showsAtTheBottom(last), qPrintable(last));
        }
        QTRY_COMPARE(state().statistics()->lineCount, 1301);
        // The line numbers follow: the window's last line is the file's last.
        QTRY_COMPARE(state().windowStartLine() + shown().count(QLatin1Char('\n')) - 1, 1300);
        // Nothing grows with the appends: the window stays a window.
        QVERIFY(shown().count(QLatin1Char('\n')) <= FileWindowService().settings().maxWindowLines);
        QVERIFY(!state().window()->isStart && state().window()->isEnd);
        QCOMPARE(state().sourceFile()->length, readAll(path).size());
    }

    void scrollingUpPausesAndEndResumes_data()
    {
        QTest::addColumn<QKeyCombination>("away");
        QTest::addColumn<QKeyCombination>("back");
        QTest::newRow("up, end") << QKeyCombination(Qt::Key_Up) << QKeyCombination(Qt::Key_End);
        QTest::newRow("page up, ctrl+end") << QKeyCombination(Qt::Key_PageUp)
                                           << QKeyCombination(Qt::ControlModifier, Qt::Key_End);
        // An empty combination in "back" stands for the menu action, which the test triggers
        // instead of pressing a key.
        QTest::newRow("ctrl+home, menu") << QKeyCombination(Qt::ControlModifier, Qt::Key_Home) << QKeyCombination();
    }

    void scrollingUpPausesAndEndResumes()
    {
        QFETCH(QKeyCombination, away);
        QFETCH(QKeyCombination, back);
        open(numberedLines(300, 4));
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_T));
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0300")));

        press(away);
        QTRY_COMPARE(state().following(), Following::paused);
        QTRY_VERIFY(shownMetrics().contains(QStringLiteral("Following paused")));
        QVERIFY(!screen().menuAction(QStringLiteral("Follow end of file"))->isChecked());
        const QString path = m_path;
        onWriter([path] { appendTo(path, numberedLines(3, 4, 301)); });
        // The view stays where the user took it.
        QTRY_VERIFY(state().pendingChange().has_value());
        QVERIFY(!shown().contains(QStringLiteral("line 0303")));

        if (back == QKeyCombination())
            screen().menuAction(QStringLiteral("Follow end of file"))->trigger();
        else
            press(back);
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0303")));
        QCOMPARE(state().following(), Following::on);
        QTRY_COMPARE(state().statistics()->lineCount, 304);
    }

    void theWheelAndTheSliderPauseFollowing_data()
    {
        QTest::addColumn<bool>("wheel");
        QTest::newRow("wheel up") << true;
        QTest::newRow("slider") << false;
    }

    void theWheelAndTheSliderPauseFollowing()
    {
        QFETCH(bool, wheel);
        open(numberedLines(300, 4));
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_T));
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0300")));
        QTRY_VERIFY(!state().isProgrammaticScroll());
        if (wheel) {
            wheelUp();
        } else {
            auto *slider = screen().findChild<PositionSlider *>();
            QTest::mousePress(slider, Qt::LeftButton, {}, slider->rect().center());
            QTest::mouseRelease(slider, Qt::LeftButton, {}, slider->rect().center());
        }
        QTRY_COMPARE(state().following(), Following::paused);
    }

    // The jump to the end stays the program's until the frame after it; a
    // step of the user's that comes before that frame moves the view all the
    // same, and pauses as any other.
    void aStepBeforeTheJumpToTheEndLandsPauses_data()
    {
        QTest::addColumn<bool>("wheel");
        QTest::newRow("up") << false;
        QTest::newRow("wheel up") << true;
    }

    void aStepBeforeTheJumpToTheEndLandsPauses()
    {
        QFETCH(bool, wheel);
        open(numberedLines(300, 4));
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_T));
        // One turn of the event loop at a time, so the step comes between the
        // jump's two frames.
        QDeadlineTimer deadline(5000);
        while (!(showsAtTheBottom(QStringLiteral("line 0300")) && state().isProgrammaticScroll())
               && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QVERIFY(state().isProgrammaticScroll());
        if (wheel) {
            wheelUp();
        } else {
            press(QKeyCombination(Qt::Key_Up));
        }
        QTRY_COMPARE(state().following(), Following::paused);
        const QString path = m_path;
        onWriter([path] { appendTo(path, numberedLines(3, 4, 301)); });
        QTRY_VERIFY(state().pendingChange().has_value());
        QVERIFY(!shown().contains(QStringLiteral("line 0303")));
    }

    void searchingPausesFollowing()
    {
        open(numberedLines(300, 4));
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_T));
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0300")));
        state().setSearchText(QStringLiteral("line 0010"));
        QCoro::waitFor(state().search(true));
        QCOMPARE(state().following(), Following::paused);
    }

    void followingGoesOnAfterARotation_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QString>("notice");
        QTest::newRow("renamed") << true << QStringLiteral("The file was replaced; following the new file");
        QTest::newRow("truncated") << false << QStringLiteral("The file was truncated; following it from its new end");
    }

    void followingGoesOnAfterARotation()
    {
        QFETCH(bool, renamed);
        QFETCH(QString, notice);
        open(numberedLines(300, 4));
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_T));
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0300")));
        // A query being typed keeps the keyboard: the new file is no command of the user's.
        screen().searchField()->setFocus();
        QTRY_VERIFY(screen().searchField()->hasFocus());
        const QString path = m_path;
        onWriter([path, renamed] {
            if (renamed)
                rotate(path, "rotated " + numberedLines(2, 4));
            else
                rewrite(path, "rotated " + numberedLines(2, 4));
        });
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0002")));
        QCOMPARE(status(), notice);
        QVERIFY(shown().startsWith(QStringLiteral("rotated line 0001")));
        QVERIFY(screen().searchField()->hasFocus());
        onWriter([path] { appendTo(path, numberedLines(4, 4, 3)); });
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0006")));
        // A window from the file's start is numbered before any count.
        QCOMPARE(state().windowStartLine(), 1);
        QCOMPARE(state().following(), Following::on);
        QTRY_COMPARE(state().statistics() ? state().statistics()->lineCount : -1, 7);
    }

    void aDeletedFileStaysUntilANewOneComes_data()
    {
        QTest::addColumn<QString>("putInItsPlace");
        QTest::newRow("nothing") << QString();
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a FIFO") << "fifo";
    }

    void aDeletedFileStaysUntilANewOneComes()
    {
        QFETCH(QString, putInItsPlace);
        open(numberedLines(300, 4));
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_T));
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0300")));
        const QString path = m_path;
        onWriter([path, putInItsPlace] {
            QFile::remove(path);
            if (putInItsPlace == QLatin1String("folder"))
                QDir().mkdir(path);
            else if (putInItsPlace == QLatin1String("fifo"))
                ::mkfifo(QFile::encodeName(path).constData(), 0600);
        });
        QTRY_COMPARE(status(), QStringLiteral("The file was deleted; waiting for a new file at its path"));
        QVERIFY(showsAtTheBottom(QStringLiteral("line 0300")));
        onWriter([path] {
            clearPath(path);
            rewrite(path, "reborn " + numberedLines(3, 4));
        });
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0003")));
        QVERIFY(shown().startsWith(QStringLiteral("reborn")));
        QCOMPARE(state().following(), Following::on);
    }

    void followingClearsAFilterFirst()
    {
        open(numberedLines(300, 4));
        state().setSearchText(QStringLiteral("line 001"));
        QCoro::waitFor(state().applyFilter());
        QTRY_VERIFY(state().filterQuery().has_value() && !state().isBusy());
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_T));
        QTRY_VERIFY(showsAtTheBottom(QStringLiteral("line 0300")));
        QVERIFY(!state().filterQuery());
        QCOMPARE(state().following(), Following::on);
    }
};

// The macro creates the application object before the test object, so qApp is ready in
// initTestCase(). The .moc include below is needed because a class with Q_OBJECT is defined in a
// .cpp file.
QTEST_MAIN(TestLiveSource)
#include "tst_live_source.moc"
