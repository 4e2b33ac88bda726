/*
 * Drives a complete viewer window with key presses, mouse clicks, wheel turns, drops and answered
 * file dialogs, then checks what the window shows and what its state object reports. A typical
 * test writes a file into m_dir, opens it with openThroughDialog(), acts on the widgets, and waits
 * with a QTRY macro or settle() before it reads the text surface, the status bar or the state.
 * That wait matters because opening, searching, filtering and counting finish later than the input
 * that starts them. Slots ending in _data supply the rows for the slot of the same name. Several
 * helpers calculate positions from numberedLines(n, 4), whose lines are ten characters long with
 * the line feed.
 */
#include "file_dialog_answer.h"
#include "go_to_input.h"
#include "help_dialogs.h"
#include "status_bar.h"
#include "status_bar_content.h"
#include "surface/text_surface.h"
#include "text_lines.h"
#include "test_support.h"
#include "theme.h"
#include "viewer_screen.h"
#include "viewer_screen_state.h"
#include "viewer_typography.h"
#include "viewer_window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace TestSupport;

namespace {

// A failed QVERIFY returns from this function only: the running test is marked as failed, but its
// remaining steps still run. Saving again under the same name replaces the picture, so tests with
// several rows either build the name from the row or keep just the last one.
void saveScreenshot(QWidget &widget, const QString &name)
{
    const QString folder = QStringLiteral(MOORGLASS_SCREENSHOT_DIR);
    // mkpath() also creates missing parent folders and succeeds when the folder is already there,
    // so no test has to run first to prepare it.
    QDir().mkpath(folder);
    QVERIFY(widget.grab().save(folder + QLatin1Char('/') + name));
}

} // namespace

// QObject has to stay the first base, since moc expects that. The fixture is a private base that
// lends its window, state and temporary folder to the tests. Qt Test runs a private slot as a test
// only if it takes no parameters, returns void and does not end in _data; that is why helpers such
// as topLineNumber(), which returns an int, and goToLine(int) can stand among the slots without
// being run.
class TestViewerScreen : public QObject, private ViewerWindowFixture
{
    Q_OBJECT

private:
    // Opens a file the way a user does and leaves the window active, ready for keys. The path
    // comparison looks at the displayed file, so it also proves that no filter result of an
    // earlier file is still on screen. A failing check in here ends the helper, not the calling
    // test.
    void openThroughDialog(const QString &path)
    {
        // The answer has to be prepared before the command starts: waitFor() comes back only when
        // openFile() has ended, so nothing written after it could still answer the dialog.
        answerNextFileDialog(path);
        QCoro::waitFor(state().openFile());
        QCOMPARE(state().displayFile()->path, path);
        returnToWindow();
    }

    // The closed dialog is gone and the window has the keyboard again.
    void returnToWindow()
    {
        // Objects released with deleteLater() normally wait for the event loop; sending the
        // deferred deletions now removes the closed dialog before the next step looks for modal
        // widgets or focus.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Focus checks such as hasFocus() hold only in the active window, so the window is
        // activated explicitly and the helper waits until the window system confirms it.
        screen().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen()));
    }

    // Reads the text the bar displays, as opposed to state().status(), the message held by the
    // state. Tests use this one when the point is what the user gets to see.
    QString status() { return screen().statusBar()->statusText(); }

    // The numbers of the lines of numberedLines(, 4) wholly inside the text area.
    QList<int> shownLines()
    {
        const TextSurface *text = screen().surface();
        const QString &shown = text->text();
        const double halfLine = text->metrics().lineHeight / 2;
        QList<int> numbers;
        for (qsizetype start = 0; start + 9 <= shown.size(); start += 10) {
            // pointForIndex() gives the vertical middle of the line, so half a line height is
            // taken off for the top edge and added for the bottom edge.
            const double middle = text->pointForIndex(start).y();
            // A line the view was moved to stands at its edge, give or take a rounding error.
            if (middle - halfLine >= -0.01 && middle + halfLine <= text->viewportExtent() + 0.01)
                numbers.append(shown.mid(start + 5, 4).toInt());
        }
        return numbers;
    }

    // One wheel turn of angle eighths of a degree; negative turns scroll down.
    void turnWheel(int angle)
    {
        // The event goes to the viewport, the child widget that receives wheel input in a scroll
        // area. An angle of 120 is one notch, so -120 * 400 stands for 400 notches down delivered
        // in a single event. Callers follow with settle() before they read positions.
        QWidget *viewport = screen().surface()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        // The pixel delta is left empty, so the angle alone decides how far the view moves.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }

    // Presses a comma-separated list of keys on the text surface itself, whichever widget has the
    // focus. A QKeySequence holds at most four combinations, so a longer series needs a second
    // call. An empty string gives a sequence of length zero and presses nothing, which some data
    // rows rely on.
    void pressKeys(const QString &keys)
    {
        const QKeySequence sequence = QKeySequence::fromString(keys);
        // Settling after each key lets a window of text that the key asked for arrive before the
        // next key acts on it; "End, Down" would otherwise depend on timing.
        for (int i = 0; i < sequence.count(); ++i) {
            QTest::keyClick(screen().surface(), sequence[i].key(), sequence[i].keyboardModifiers());
            settle();
        }
    }

    // The metric labels the status bar shows, without their symbols.
    QStringList shownMetrics()
    {
        // A label reads as a symbol, two spaces and the text, so the part after the first double
        // space is kept: a symbol followed by "  UTF-8" gives "UTF-8".
        QStringList texts;
        const auto *metrics = screen().statusBar()->findChild<QWidget *>(QStringLiteral("statusMetrics"));
        for (const QLabel *label : metrics->findChildren<QLabel *>()) {
            // Labels stay in existence while unused and are merely hidden, so the hidden ones have
            // to be skipped here or old metrics would be reported as shown.
            if (label->isVisibleTo(screen().statusBar()) && metrics->isVisibleTo(screen().statusBar()))
                texts.append(label->text().section(QStringLiteral("  "), 1));
        }
        return texts;
    }

    // Builds the metrics anew from the current state, independent of the labels. Comparing this
    // with shownMetrics() proves that the widgets follow the state; it does not prove the wording,
    // which other tests spell out.
    QStringList expectedMetrics()
    {
        QStringList texts;
        for (const StatusMetric &metric : statusBarContent(state().statusSnapshot()).metrics)
            texts.append(metric.text);
        return texts;
    }

private slots:
    void initTestCase() { setUpApplication(); }
    // Qt Test calls init() and cleanup() around each data row too, not just around each test
    // function, so rows start with a window of their own.
    void init() { showWindow(); }
    void cleanup() { closeWindow(); }

    void startsEmpty()
    {
        QVERIFY(screen().emptyState()->isVisible());
        QVERIFY(!screen().fileChip()->isVisible());
        QVERIFY(!screen().filterChip()->isVisible());
        QCOMPARE(status(), QStringLiteral("Ready"));
        QCOMPARE(screen().windowTitle(), QStringLiteral("Moorglass Viewer"));
        // The loop hands the entry's name to QVERIFY2, so a failure says which of the entries was
        // in the wrong state.
        for (const char *disabled : {"Close file", "Analyze file statistics\u2026", "Save filtered view as\u2026",
                                     "Clear filter"})
            QVERIFY2(!screen().menuAction(QString::fromUtf8(disabled))->isEnabled(), disabled);
        // The search commands stay enabled without a file. Using one then answers with a message
        // in the status bar, which shortcutsWorkFromBothFocusPlacesAndRepeat() checks with F3.
        for (const char *enabled : {"Open file\u2026", "Exit", "Focus search", "Find next", "Find previous",
                                    "Filter matching lines", "Match case", "User Guide", "About Moorglass Viewer"})
            QVERIFY2(screen().menuAction(QString::fromUtf8(enabled))->isEnabled(), enabled);
        QCOMPARE(screen().filterButton()->text(), QStringLiteral("Filter lines"));
        QCOMPARE(screen().findButton()->text(), QStringLiteral("Find"));
        saveScreenshot(screen(), QStringLiteral("empty-state.png"));
    }

    void menusCarryTheirShortcutLabels()
    {
        // menuAction() is asked for the plain label, while the action's text also holds the
        // ampersand for the underlined letter and, after a tab, the key. Qt only displays the part
        // after the tab and binds nothing for it, so a label alone does not prove that the key
        // works.
        QCOMPARE(screen().menuAction(QStringLiteral("Open file\u2026"))->text(), QStringLiteral("&Open file\u2026\tCtrl+O"));
        QCOMPARE(screen().menuAction(QStringLiteral("Find previous"))->text(), QStringLiteral("Find &previous\tShift+F3"));
        QStringList titles;
        for (QMenu *menu : screen().menus())
            titles.append(menu->title());
        QCOMPARE(titles, (QStringList{"&File", "&Search", "&View", "&Help"}));
    }

    // The key a menu entry shows is a binding of the window that works from
    // the text and the search field alike, and the guide lists it.
    void everyMenuEntryHasAWorkingKey()
    {
        // Collects the keys of the window's QShortcut objects, the real bindings, to hold the
        // displayed labels against them.
        QSet<QKeySequence> bound;
        for (const QShortcut *shortcut : screen().findChildren<QShortcut *>())
            bound.insert(shortcut->key());
        // The section is picked by position, the eighth from the start. Inserting or moving a
        // guide section before it makes this test read the wrong text, so the index has to move
        // along.
        const QString guide = guideSections().at(7).body();
        for (QMenu *menu : screen().menus()) {
            for (const QAction *action : menu->actions()) {
                // Separators and entries that open a submenu carry no key of their own. Entries
                // inside a submenu are not visited, because the loop covers the direct actions of
                // each menu only.
                if (action->isSeparator() || action->menu())
                    continue;
                const QString key = action->text().section(QLatin1Char('\t'), 1);
                QVERIFY2(!key.isEmpty(), qPrintable(action->text()));
                QVERIFY2(bound.contains(QKeySequence::fromString(key, QKeySequence::PortableText)), qPrintable(key));
                QVERIFY2(guide.contains(key), qPrintable(key));
            }
        }
    }

    void menusOpenFromTheKeyboard_data()
    {
        // Keys and modifiers travel as int and are cast back in the test. The menu column is an
        // index into screen().menus(), in the order File, Search, View, Help. F10 without a
        // modifier opens the first one.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("menu");
        QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << 0;
        QTest::newRow("Alt+S") << int(Qt::Key_S) << int(Qt::AltModifier) << 1;
        QTest::newRow("Alt+V") << int(Qt::Key_V) << int(Qt::AltModifier) << 2;
        QTest::newRow("Alt+H") << int(Qt::Key_H) << int(Qt::AltModifier) << 3;
        QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << 0;
    }

    void menusOpenFromTheKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, menu);
        const QList<QMenu *> menus = screen().menus();
        // Returns the indexes of the open menus as a list and not a single value, so the
        // comparisons also fail if two menus are open together or the previous one did not close.
        const auto openMenus = [&menus] {
            QList<int> open;
            for (qsizetype i = 0; i < menus.size(); ++i) {
                if (menus[i]->isVisible())
                    open.append(int(i));
            }
            return open;
        };
        screen().surface()->setFocus();
        QTest::keyClick(screen().surface(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(openMenus(), QList<int>{menu});
        // Arrows move from menu to menu and through the entries.
        QTest::keyClick(menus[menu], Qt::Key_Right);
        // The right arrow wraps around at the end: from Help, index 3, the next is (3 + 1) % 4 =
        // 0, the File menu. Going left afterwards has to cross the same border backwards.
        const int next = (menu + 1) % int(menus.size());
        QTRY_COMPARE(openMenus(), QList<int>{next});
        QTest::keyClick(menus[next], Qt::Key_Left);
        QTRY_COMPARE(openMenus(), QList<int>{menu});
        QTest::keyClick(menus[menu], Qt::Key_Down);
        // After the Down key an entry has to be active, which shows that the arrows also reach the
        // entries of a menu opened by key.
        QVERIFY(menus[menu]->activeAction());
        QTest::keyClick(menus[menu], Qt::Key_Escape);
        QTRY_COMPARE(openMenus(), QList<int>{});
    }

    void anEntryIsPickedByItsUnderlinedLetter()
    {
        // The test toggles the option twice, so it first makes sure that it starts off; otherwise
        // both later checks would be reversed.
        QVERIFY(!state().matchCase());
        screen().surface()->setFocus();
        QTest::keyClick(screen().surface(), Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(screen().menus().at(1)->isVisible());
        QTest::keyClick(screen().menus().at(1), Qt::Key_M);
        // The menu closes because the letter triggers its entry at once. If two entries of the
        // menu shared the letter, Qt would only move between them and leave the menu open.
        QTRY_VERIFY(!screen().menus().at(1)->isVisible());
        QVERIFY(state().matchCase());
        // The same option is switched back with its own key from the text, without the menu, which
        // shows that both ways act on one state.
        QTest::keyClick(screen().surface(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!state().matchCase());
    }

    void escapeClearsTheShownFilterWhereverTheKeyboardIs_data()
    {
        QTest::addColumn<bool>("fromSearchField");
        QTest::newRow("search field holding the query") << true;
        QTest::newRow("text") << false;
    }

    void escapeClearsTheShownFilterWhereverTheKeyboardIs()
    {
        QFETCH(bool, fromSearchField);
        QByteArray bytes;
        // Each fourth line is a WARN line, so the filter keeps five of the twenty: items 4, 8, 12,
        // 16 and 20.
        for (int i = 1; i <= 20; ++i)
            bytes += (i % 4 == 0 ? "WARN" : "INFO") + QByteArray(" item ") + QByteArray::number(i) + '\n';
        openThroughDialog(writeFile(m_dir, QStringLiteral("escape.log"), bytes));
        QCOMPARE(screen().menuAction(QStringLiteral("Clear filter"))->text().section(QLatin1Char('\t'), 1),
                 QStringLiteral("Esc"));
        screen().searchField()->setText(QStringLiteral("WARN"));
        QTest::keyClick(screen().searchField(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        // Both conditions are needed: the query is present and the filter run has ended. Escape
        // pressed during the run would meet a running command and not a shown result.
        QTRY_VERIFY(state().filterQuery().has_value() && !state().isFiltering());
        QWidget *focus = fromSearchField ? static_cast<QWidget *>(screen().searchField()) : screen().surface();
        focus->setFocus();

        // An open menu takes Escape for itself.
        QMenu *menu = screen().menus().at(1);
        // Opening the menu through the menu bar leaves the search field or the text as the place
        // the keyboard returns to, so both rows take the same path.
        screen().menuBar()->setActiveAction(menu->menuAction());
        QTRY_VERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(state().filterQuery().has_value());

        // So does the go-to field, which it closes.
        QTest::keyClick(focus, Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY(screen().goToField()->hasFocus());
        QTest::keyClick(screen().goToField(), Qt::Key_Escape);
        QVERIFY(!screen().goToField()->isVisible());
        QVERIFY(state().filterQuery().has_value());

        // The go-to field had the keyboard last, so the focus is put back to the place this row is
        // about before the Escape that counts.
        focus->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!state().filterQuery().has_value());
        QTRY_VERIFY(!screen().filterChip()->isVisible());
        // Escape removes the filter but leaves the query in the field, so the user can apply it
        // again.
        QCOMPARE(screen().searchField()->text(), QStringLiteral("WARN"));
        // With no filter shown, Escape is left alone.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // The display file being the source file is the state without a filter. The unchanged
        // message shows that the second Escape did not run a command.
        QVERIFY(state().displayFile() == state().sourceFile());
        QCOMPARE(status(), QStringLiteral("Filter cleared"));
    }

    // The number of the first line wholly in view, of lines that start "line N ".
    int topLineNumber()
    {
        // Finds the first line whose top edge is not above the view. It walks from line feed to
        // line feed, so lines may differ in length, unlike in shownLines(). Only the four digits
        // at offset 5 are read. The result is -1 when no line qualifies.
        const TextSurface *text = screen().surface();
        const QString &shown = text->text();
        const double halfLine = text->metrics().lineHeight / 2;
        for (qsizetype start = 0; start < shown.size(); start = shown.indexOf(QLatin1Char('\n'), start) + 1) {
            if (text->pointForIndex(start).y() - halfLine >= 0)
                return shown.mid(start + 5, 4).toInt();
            // Leaves the loop at a last line without a line feed. indexOf() would return -1 there,
            // the step would set start back to 0, and the loop would run for ever.
            if (shown.indexOf(QLatin1Char('\n'), start) < 0)
                break;
        }
        return -1;
    }

    void choosingAnEncodingReopensTheFileWhereItWas()
    {
        QByteArray bytes;
        // Two bytes decide the encoding. A lone E9 followed by a space is not valid UTF-8, and 80
        // is the euro sign in Windows-1252 but a control character in ISO-8859-1. The literal is
        // split before the 5 because the compiler would otherwise read 805 as one hexadecimal
        // escape.
        for (int i = 1; i <= 300; ++i)
            bytes += "line " + QByteArray::number(i).rightJustified(4, '0') + " caf\xE9 \x80" "5\n";
        openThroughDialog(writeFile(m_dir, QStringLiteral("old.log"), bytes));
        QCOMPARE(state().status(), QStringLiteral("File opened as Windows-1252, detected without a byte-order mark"));
        QVERIFY(screen().surface()->text().contains(QStringLiteral("line 0001 caf\u00e9 \u20ac5\n")));
        QVERIFY(screen().menuAction(QStringLiteral("Detect automatically"))->isChecked());
        QVERIFY(shownMetrics().contains(QStringLiteral("Windows-1252")));

        screen().menuAction(QStringLiteral("UTF-8"))->trigger();
        // The wait tests the chosen encoding as well as the file, since the old source file may
        // still be there right after the trigger.
        QTRY_VERIFY(state().sourceFile() && state().encodingChoice() == TextFileEncoding::utf8);
        settle();
        QVERIFY(screen().surface()->text().contains(QChar(QChar::ReplacementCharacter)));
        QVERIFY(shownMetrics().contains(QStringLiteral("UTF-8")));
        screen().surface()->setFocus();
        // Moves the view well away from the start; a reload that jumped back to the top would go
        // unnoticed if the first line had been on top already.
        pressKeys(QStringLiteral("PgDown, PgDown, Down, Down"));
        const int top = topLineNumber();
        QVERIFY(top > 20);

        QAction *windows1252 = screen().menuAction(QStringLiteral("Windows-1252"));
        windows1252->trigger();
        QTRY_VERIFY(state().sourceFile() && state().sourceFile()->encoding == TextFileEncoding::windows1252);
        settle();
        QCOMPARE(state().status(), QStringLiteral("File opened as Windows-1252"));
        QVERIFY(screen().surface()->text().contains(QStringLiteral("line 0001 caf\u00e9 \u20ac5\n")));
        // The number at the top has to survive the reload although the decoded text differs: what
        // was a replacement character is now an accented letter or the euro sign.
        QCOMPARE(topLineNumber(), top);
        QVERIFY(windows1252->isChecked());
        QVERIFY(shownMetrics().contains(QStringLiteral("Windows-1252")));

        screen().menuAction(QStringLiteral("ISO-8859-1"))->trigger();
        QTRY_VERIFY(state().sourceFile() && state().sourceFile()->encoding == TextFileEncoding::latin1);
        settle();
        // Here the byte 80 becomes the character U+0080. The escape in the literal takes exactly
        // four digits, so the 5 after it is a character of its own.
        QVERIFY(screen().surface()->text().contains(QStringLiteral("line 0001 caf\u00e9 \u00805\n")));
        QCOMPARE(topLineNumber(), top);

        screen().menuAction(QStringLiteral("Detect automatically"))->trigger();
        // The choice is now automatic, so the wait looks at the encoding the file really got. It
        // has to be Windows-1252 again, the same answer as at the first opening.
        QTRY_VERIFY(state().sourceFile() && state().sourceFile()->encoding == TextFileEncoding::windows1252);
        settle();
        QCOMPARE(topLineNumber(), top);
        QVERIFY(screen().menuAction(QStringLiteral("Detect automatically"))->isChecked());

        // Without a file there is nothing to read again.
        QCoro::waitFor(state().closeFile());
        QVERIFY(!screen().menus().at(2)->actions().last()->isEnabled());
    }

    // Its contents are read once into a copy that is shown under the file's
    // own name, with a notice of when it was taken.
    void aFileThatReportsNoSizeIsShownFromASnapshot()
    {
        // Files under /proc report a size of zero although reading them gives text. Systems
        // without that folder skip the test.
        if (!QFileInfo::exists(QStringLiteral("/proc/cpuinfo")))
            QSKIP("no /proc here");
        // openThroughDialog() is not used here, because it compares the displayed path with the
        // chosen one, and the displayed file is the copy with a path of its own.
        answerNextFileDialog(QStringLiteral("/proc/cpuinfo"));
        QCoro::waitFor(state().openFile());
        returnToWindow();
        QVERIFY2(status().startsWith(QStringLiteral("Snapshot of /proc/cpuinfo taken at ")), qPrintable(status()));
        QVERIFY(!screen().emptyState()->isVisible());
        QVERIFY(screen().surface()->text().startsWith(QStringLiteral("processor")));
        QCOMPARE(screen().windowTitle(), QStringLiteral("cpuinfo"));
        const QStringList metrics = shownMetrics();
        // The time within the text is not known beforehand, so only the beginning is compared, and
        // any one of the metrics may hold it.
        QVERIFY2(std::any_of(metrics.cbegin(), metrics.cend(), [](const QString &metric) {
            return metric.startsWith(QStringLiteral("Snapshot of /proc/cpuinfo taken at "));
        }), qPrintable(metrics.join(QLatin1Char('|'))));
        const QString copy = state().sourceFile()->path;
        QVERIFY(QFileInfo::exists(copy));
        // The copy must not be readable for the group or for others: masking the permissions with
        // those two bits has to leave nothing.
        QCOMPARE(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QCoro::waitFor(state().closeFile());
        // The path was stored beforehand because closing takes the source file away from the
        // state. The copy may disappear a little later than the command ends, hence the repeated
        // check.
        QTRY_VERIFY(!QFileInfo::exists(copy));
    }

    void aBinaryFileShowsReplacementCharacters()
    {
        // The length is given explicitly, because a QByteArray made from the bare literal would
        // stop at the zero byte after "ELF". The eleven bytes include a zero and a 01, which turn
        // into one replacement character each, while the tab, the carriage return and the line
        // feeds stay.
        openThroughDialog(writeFile(m_dir, QStringLiteral("core.bin"), QByteArray("ELF\0\x01\tx\r\ny\n", 11)));
        QCOMPARE(screen().surface()->text(), QStringLiteral("ELF\uFFFD\uFFFD\tx\r\ny\n"));
        // The badge stays after the message that said so has gone.
        QVERIFY(state().status().contains(QStringLiteral("binary")));
        QVERIFY(shownMetrics().contains(QStringLiteral("binary")));
        // Loading a window puts a new message in the place of the one that mentioned the binary
        // file, so what the metrics show afterwards does not depend on that message.
        QCoro::waitFor(state().loadAt(0));
        QCOMPARE(state().status(), QStringLiteral("Window loaded"));
        QVERIFY(shownMetrics().contains(QStringLiteral("binary")));
        // A text file keeps its controls as they are.
        openThroughDialog(writeFile(m_dir, QStringLiteral("bell.log"), QByteArray("ring \x07 the bell\n")));
        QCOMPARE(screen().surface()->text(), QStringLiteral("ring \u0007 the bell\n"));
        QVERIFY(!shownMetrics().contains(QStringLiteral("binary")));
    }

    void textSizeFollowsTheZoomKeysAndTheWheel()
    {
        QByteArray bytes;
        // Line i ends with 2 * i letters, up to 600, so the text is wider than the view and a
        // change of the text size shows in the horizontal extent.
        for (int i = 1; i <= 300; ++i)
            bytes += "line " + QByteArray::number(i) + ' ' + QByteArray(i * 2, 'x') + '\n';
        openThroughDialog(writeFile(m_dir, QStringLiteral("zoom.log"), bytes));
        TextSurface *text = screen().surface();
        text->setFocus();
        const double lineHeight = text->metrics().lineHeight;
        const double gutter = text->gutterWidth();
        // The scrollable distance plus the visible width gives the width of the whole text. The
        // distance alone would also change whenever the visible part gets wider or narrower.
        const double width = text->horizontalMaxExtent() + text->viewport()->width();

        QTest::keyClick(text, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(ViewerTypography::zoomPercent(), 110);
        QVERIFY(text->metrics().lineHeight > lineHeight);
        QCOMPARE(text->metrics().lineHeight, ViewerTypography::measure().lineHeight);
        // A single zoom step only has to keep the line number column from shrinking; that it
        // really grows is checked at the largest size.
        QVERIFY(text->gutterWidth() >= gutter);

        // A line step of the keys is one line of the larger text.
        settle();
        // The offset is taken after settling, so the difference measured below is the effect of
        // the key alone and not of the zoom before it.
        const double before = text->pixels();
        pressKeys(QStringLiteral("Ctrl+Down"));
        QCOMPARE(text->pixels() - before, text->metrics().lineHeight);

        // Twenty presses are more than the range has steps, so the loop also proves that the zoom
        // stops at its limit. The key is the equals key, which lets users enlarge the text without
        // Shift where plus shares that key.
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(text, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(ViewerTypography::zoomPercent(), ViewerTypography::maximumZoomPercent);
        QVERIFY(text->gutterWidth() > gutter);
        QVERIFY(text->horizontalMaxExtent() + text->viewport()->width() > width);
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(text, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(ViewerTypography::zoomPercent(), ViewerTypography::minimumZoomPercent);
        QVERIFY(text->metrics().lineHeight < lineHeight);

        QTest::keyClick(text, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(ViewerTypography::zoomPercent(), 100);
        // Resetting has to give back exactly the values measured at the start; a zoom that
        // multiplied the current size at each step could drift away from them.
        QCOMPARE(text->metrics().lineHeight, lineHeight);
        QCOMPARE(text->gutterWidth(), gutter);

        const QPointF at(text->viewport()->width() / 2.0, text->viewport()->height() / 2.0);
        // An angle of 240 is two notches, and with Ctrl held each is one zoom step: from 100 to
        // 110, as the plus key did above, and on to 125.
        QWheelEvent wheel(at, text->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        const double offset = text->pixels();
        QApplication::sendEvent(text->viewport(), &wheel);
        QCOMPARE(ViewerTypography::zoomPercent(), 125);
        // The offset grows in proportion to the line height, so the same line stays at the top: an
        // offset of three old lines becomes three new lines.
        QCOMPARE(text->pixels(), offset * text->metrics().lineHeight / lineHeight);
    }

    void controlsFollowTheRunningCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("fieldEnabled");
        QTest::addColumn<QString>("findText");
        QTest::addColumn<bool>("filterEnabled");
        // The columns say, for each command, whether the search field can be edited, what the find
        // button reads and whether the filter button can be pressed. Only a running filter blocks
        // the filter button; a search or a line scan leaves it usable.
        QTest::newRow("idle") << "none" << true << "Find" << true;
        QTest::newRow("search running") << "search" << false << "Cancel" << true;
        QTest::newRow("filter running") << "filter" << false << "Cancel" << false;
        QTest::newRow("scan to a line running") << "go to line" << false << "Cancel" << true;
    }

    void controlsFollowTheRunningCommand()
    {
        QFETCH(QString, command);
        QFETCH(bool, fieldEnabled);
        QFETCH(QString, findText);
        QFETCH(bool, filterEnabled);
        openThroughDialog(writeFile(m_dir, QStringLiteral("busy.log"), "INFO one\nERROR two\n"));
        screen().searchField()->setText(QStringLiteral("ERROR"));
        // Holds the search's reads and the filter result's opening.
        BlockedPool pool;
        // A filter that ends at once reports its progress inside the command,
        // and the progress bar repaints the window there: the raster engine
        // fills a large area on the held pool, which would hang for good. The
        // states asserted here are the widgets', not their pixels.
        screen().setUpdatesEnabled(false);
        // The task is kept because the command is still in progress while the widgets are checked.
        // Calling a command runs it up to its first wait, so the controls can be compared directly
        // afterwards. In the idle row the optional stays empty.
        std::optional<QCoro::Task<void>> running;
        if (command == QLatin1String("search"))
            running = state().search(true);
        else if (command == QLatin1String("filter"))
            running = state().applyFilter();
        else if (command == QLatin1String("go to line")) {
            // Only a file not yet counted is scanned; on a slow build the count
            // may already have ended, and a counted lookup shows no activity.
            if (state().statistics())
                QSKIP("the file was counted before the scan could start");
            running = state().goToLine(QStringLiteral("2"));
        }
        QCOMPARE(screen().searchField()->isEnabled(), fieldEnabled);
        QCOMPARE(screen().findButton()->text(), findText);
        QCOMPARE(screen().filterButton()->isEnabled(), filterEnabled);
        // The menu entry stays enabled even in the row where the filter button is not, and the
        // find button has to stay usable because it is the one that cancels.
        QVERIFY(screen().menuAction(QStringLiteral("Filter matching lines"))->isEnabled());
        QVERIFY(screen().findButton()->isEnabled());
        // The order matters: the command is cancelled, the held pool is set free, and only then is
        // the task awaited. Awaiting it with the pool still held would never return.
        state().cancelOperation();
        pool.release();
        screen().setUpdatesEnabled(true);
        if (running)
            QCoro::waitFor(std::move(*running));
    }

    void anOpenFileFillsTheScreen()
    {
        QByteArray lines;
        // The 120 lines fit into one window of text, so the surface can be compared with the whole
        // file further down.
        for (int i = 1; i <= 120; ++i)
            lines += "2026-03-01 12:00:" + QByteArray::number(i % 60) + " INFO [api] request " + QByteArray::number(i)
                     + " served in " + QByteArray::number(i * 7 % 300) + " ms\n";
        const QString path = writeFile(m_dir, QStringLiteral("a-rather-long-production-server-log-name-for-the-chip-"
                                                             "to-cut-with-an-ellipsis.LOG"),
                                       lines);
        openThroughDialog(path);
        QVERIFY(!screen().emptyState()->isVisible());
        QVERIFY(screen().surface()->isVisible());
        QVERIFY(screen().fileChip()->isVisible());
        // The name is longer than the chip may be, so the chip has to shorten it with an ellipsis
        // within 340 pixels. The window title keeps the full name.
        QVERIFY(screen().fileChip()->width() <= 340);
        QVERIFY(screen().fileChip()->text().contains(QChar(0x2026)));
        QCOMPARE(screen().windowTitle(), QFileInfo(path).fileName());
        QVERIFY(screen().menuAction(QStringLiteral("Close file"))->isEnabled());
        QCOMPARE(screen().surface()->text(), QString::fromLatin1(lines));
        // Waits for the background count, because the menu entry checked next carries its new
        // label only once there are statistics.
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        // Entries are looked up by their present label, so finding this one proves that "Analyze
        // file statistics" was renamed after the count.
        QCOMPARE(screen().menuAction(QStringLiteral("Re-analyze file statistics\u2026")) != nullptr, true);
        saveScreenshot(screen(), QStringLiteral("open-file.png"));
    }

    void jsonSourceInCapitalsFiltersObjects()
    {
        // An extension in capital letters must not keep the file from being treated as JSON, where
        // filtering works on objects and not on lines.
        openThroughDialog(writeFile(m_dir, QStringLiteral("DATA.JSON"), "[{\"a\": 1}]\n"));
        QCOMPARE(screen().filterButton()->text(), QStringLiteral("Filter objects"));
    }

    void appliedFilterShowsItsChip()
    {
        openThroughDialog(writeFile(m_dir, QStringLiteral("chip.log"), "INFO x\nERROR y\n"));
        screen().searchField()->setText(QStringLiteral("ERROR"));
        QCoro::waitFor(state().applyFilter());
        QVERIFY(screen().filterChip()->isVisible());
        QCOMPARE(screen().filterChipText()->text(), QStringLiteral("Showing lines containing \u201CERROR\u201D"));
        QVERIFY(screen().menuAction(QStringLiteral("Save filtered view as\u2026"))->isEnabled());
        QVERIFY(screen().menuAction(QStringLiteral("Clear filter"))->isEnabled());
        // Opening another file drops the filter and its chip, but the query stays in the search
        // field. That is why applyFilter() works again below without any text being set.
        openThroughDialog(writeFile(m_dir, QStringLiteral("chip.json"), "[{\"a\": \"ERROR\"}]\n"));
        QVERIFY(!screen().filterChip()->isVisible());
        QCoro::waitFor(state().applyFilter());
        QCOMPARE(screen().filterChipText()->text(), QStringLiteral("Showing JSON objects containing \u201CERROR\u201D"));
    }

    void shortcutsWorkFromBothFocusPlacesAndRepeat()
    {
        // From the search field: F3 without a file says why nothing happens.
        screen().searchField()->setFocus();
        QTest::keyClick(screen().searchField(), Qt::Key_F3);
        QCOMPARE(state().status(), QStringLiteral("Open a file before searching"));

        openThroughDialog(writeFile(m_dir, QStringLiteral("keys.log"), "alpha\nbeta\n"));
        screen().surface()->setFocus();
        QVERIFY(screen().surface()->hasFocus());
        // Ctrl+F moves the focus to the field and selects its text.
        screen().searchField()->setText(QStringLiteral("beta"));
        // Replaces nothing yet: the query is only selected, so that whatever the user types next
        // takes its place.
        QTest::keyClick(screen().surface(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(screen().searchField()->hasFocus());
        QCOMPARE(screen().searchField()->selectedText(), QStringLiteral("beta"));
        // Meta works like Ctrl; Alt+F opens the File menu and leaves the field alone.
        screen().surface()->setFocus();
        QTest::keyClick(screen().surface(), Qt::Key_F, Qt::MetaModifier);
        QVERIFY(screen().searchField()->hasFocus());
        screen().surface()->setFocus();
        QTest::keyClick(screen().surface(), Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(screen().menus().first()->isVisible());
        QTest::keyClick(screen().menus().first(), Qt::Key_Escape);
        QTRY_VERIFY(!screen().menus().first()->isVisible());
        // The Alt key with F belongs to the menu, so after Escape the focus must not have moved to
        // the search field as it does with Ctrl or Meta.
        QVERIFY(!screen().searchField()->hasFocus());

        // Ctrl+W from the field closes; a held key repeats.
        screen().searchField()->setFocus();
        QTest::keyClick(screen().searchField(), Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(state().status(), QStringLiteral("File closed"));
        // Cancelling leaves a different message behind, so the "File closed" awaited at the end
        // has to come from the held key and cannot be left over from the first closing.
        state().cancelOperation();
        QCOMPARE(status(), QStringLiteral("Operation cancelled"));
        // A key that is held down: one press without a release, followed by the repeat event.
        QTest::sendKeyEvent(QTest::KeyAction::Press, screen().searchField(), Qt::Key_W, QChar(), Qt::ControlModifier);
        // The last argument marks the event as an automatic repeat, which a window could treat
        // differently from a first press.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier, QString(), true);
        QApplication::sendEvent(screen().searchField(), &repeat);
        QTRY_COMPARE(state().status(), QStringLiteral("File closed"));
    }

    void aUserOpensPagesSearchesFiltersExportsAndCloses()
    {
        QByteArray bytes;
        QByteArray errors;
        // Each tenth of the 3,000 lines is an error, which makes 300. The expected filter result
        // is collected alongside and later compared byte for byte with the exported file.
        for (int i = 1; i <= 3000; ++i) {
            const QByteArray line = (i % 10 == 0 ? "ERROR" : "INFO") + QByteArray(" request ") + QByteArray::number(i) + '\n';
            bytes += line;
            if (line.contains("ERROR"))
                errors += line;
        }
        openThroughDialog(writeFile(m_dir, QStringLiteral("session.log"), bytes));
        TextSurface *text = screen().surface();
        text->setFocus();

        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        // The file is larger than one window of text, so a window that reaches the end cannot also
        // begin at the start; both flags together prove that another part was loaded.
        QTRY_VERIFY(state().window()->isEnd && !state().window()->isStart);
        QTest::keyClick(text, Qt::Key_Home, Qt::ControlModifier);
        QTRY_VERIFY(state().window()->isStart);
        QTRY_VERIFY(!state().isBusy());

        QTest::keyClicks(screen().searchField(), QStringLiteral("request 2500"));
        QTest::keyClick(screen().searchField(), Qt::Key_Return);
        QTRY_VERIFY(state().status().startsWith(QStringLiteral("Match at byte ")));
        // The match is given as a byte offset in the file, so it equals the position in the bytes
        // written above, wherever the shown window begins.
        QCOMPARE(state().lastMatch()->offset, bytes.indexOf("request 2500"));

        // Selecting everything first makes the typed word replace the old query; without it the
        // two would be joined into one.
        screen().searchField()->selectAll();
        QTest::keyClicks(screen().searchField(), QStringLiteral("ERROR"));
        QTest::mouseClick(screen().filterButton(), Qt::LeftButton);
        QTRY_COMPARE(state().status(), QStringLiteral("300 matching lines"));
        QVERIFY(screen().filterChip()->isVisible());
        saveScreenshot(screen(), QStringLiteral("filtered-lines.png"));

        const QString exported = m_dir.filePath(QStringLiteral("errors-only.log"));
        // Prepared before the key is pressed, since the save dialog appears as a consequence of
        // the key.
        answerNextFileDialog(exported);
        QTest::keyClick(screen().searchField(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!state().isBusy() && QFileInfo::exists(exported));
        // The message about the saved file can already have been replaced by that of a count that
        // started meanwhile, so running or finished statistics are accepted as well.
        QTRY_VERIFY(state().status().startsWith(QStringLiteral("Filtered view saved to ")) || state().isAnalyzing()
                    || state().statistics());
        QFile saved(exported);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), errors);
        returnToWindow();

        // The path is fetched while the result exists, so that its removal can be checked after
        // the filter has been cleared.
        const QString resultFile = *state().filteredPath();
        // The button inside the chip clears the filter, a third way next to Escape and the menu
        // entry.
        QTest::mouseClick(screen().filterChip()->findChild<QToolButton *>(), Qt::LeftButton);
        QTRY_COMPARE(state().status(), QStringLiteral("Filter cleared"));
        // The thread pool unlinks it, so a large result never holds up the window.
        QTRY_VERIFY(!QFileInfo::exists(resultFile));

        QTest::keyClick(screen().searchField(), Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(state().status(), QStringLiteral("File closed"));
        QVERIFY(screen().emptyState()->isVisible());
    }

    // Reopened, the same file under the same window bounds is new text: the
    // surface shows it without the selection made before it was closed.
    void aReopenedFileStartsWithoutASelection()
    {
        const QString path = writeFile(m_dir, QStringLiteral("reopened.log"), "first line\nsecond line\n");
        openThroughDialog(path);
        TextSurface *text = screen().surface();
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        // Makes sure that there is a selection to lose; without one the checks after reopening
        // would hold in any case.
        QCOMPARE(text->selectedText(), QStringLiteral("first line\nsecond line\n"));

        QTest::keyClick(text, Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(state().status(), QStringLiteral("File closed"));
        openThroughDialog(path);
        QCOMPARE(text->text(), QStringLiteral("first line\nsecond line\n"));
        // Start and end are both zero: nothing is selected and the caret is back at the beginning
        // of the text.
        QCOMPARE(text->selectionStart(), 0);
        QCOMPARE(text->selectionEnd(), 0);
    }

    // The labels are kept and reused as the metrics change in number and text.
    void theStatusBarFollowsTheMetricsThroughASession()
    {
        QByteArray bytes;
        for (int i = 1; i <= 200; ++i)
            bytes += (i % 4 == 0 ? "WARN" : "INFO") + QByteArray(" item ") + QByteArray::number(i) + '\n';
        openThroughDialog(writeFile(m_dir, QStringLiteral("metrics.log"), bytes));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        // The list from before the filter is kept, to recognise below when the state has moved on.
        const QStringList counted = expectedMetrics();
        QVERIFY(!counted.isEmpty());
        QCOMPARE(shownMetrics(), counted);

        screen().searchField()->setText(QStringLiteral("WARN"));
        QCoro::waitFor(state().applyFilter());
        // Waits first until the state gives other metrics than before. Without this step the
        // comparison after it could pass while both sides still show the old list.
        QTRY_VERIFY(expectedMetrics() != counted);
        QTRY_COMPARE(shownMetrics(), expectedMetrics());

        QCoro::waitFor(state().closeFile());
        // Without a file there are no metrics, so the labels that were in use have to be hidden.
        // The file opened next needs them again, which tests the way from none to some.
        QCOMPARE(expectedMetrics(), QStringList());
        QCOMPARE(shownMetrics(), QStringList());

        openThroughDialog(writeFile(m_dir, QStringLiteral("again.log"), "one line\n"));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        QCOMPARE(shownMetrics(), expectedMetrics());
    }

    // Deleting a dialog whose folder model watches closes an inotify
    // descriptor with a watch on it, which waits 15-21 ms in the kernel: a
    // frame and more of a stalled window at every open and save.
    void theFileDialogsDoNotWatchTheirFolder_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("open") << false;
        QTest::newRow("save") << true;
    }

    void theFileDialogsDoNotWatchTheirFolder()
    {
        QFETCH(bool, save);
        // The call starts the dialog and returns a task that finishes with the dialog, so the test
        // can look into it while it is open.
        auto choosing = save ? screen().chooseSaveFile(QStringLiteral("result.txt")) : screen().chooseFileToOpen();
        QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        const auto *model = dialog->findChild<QFileSystemModel *>();
        QVERIFY(model);
        QVERIFY(model->testOption(QFileSystemModel::DontWatchForChanges));
        // The dialog has to be closed before the task is awaited, because the task waits for
        // exactly that. A rejected dialog gives no path.
        dialog->reject();
        QCOMPARE(QCoro::waitFor(std::move(choosing)), std::nullopt);
        returnToWindow();
    }

    void aFilterShownAfterScrollingDownStartsAtItsTop()
    {
        QByteArray bytes;
        // One line in four is an error, so 40,000 lines give a result of 10,000. That is long
        // enough for the result to have windows after its first one.
        for (int i = 1; i <= 40000; ++i)
            bytes += (i % 4 == 0 ? "ERROR" : "INFO") + QByteArray(" request number ") + QByteArray::number(i) + '\n';
        openThroughDialog(writeFile(m_dir, QStringLiteral("deep.log"), bytes));
        TextSurface *text = screen().surface();
        QTRY_VERIFY(text->maxExtent() > 0);
        // The view is put halfway down the loaded text, which gives an offset that must not be
        // carried over to the filter result.
        text->jumpTo(text->maxExtent() / 2);

        screen().searchField()->setText(QStringLiteral("ERROR"));
        QTest::mouseClick(screen().filterButton(), Qt::LeftButton);
        QTRY_COMPARE(state().status(), QStringLiteral("10,000 matching lines"));
        // Far below the result's first window, the old offset must not page it.
        QTRY_COMPARE(text->pixels(), 0.0);
        QVERIFY(state().window()->isStart);
        QCOMPARE(state().windowStartLine(), 1);
        QVERIFY(!state().isBusy());
    }

    // 3,000 lines make windows of lines 1-800, 801-1600, 1601-2400 and, from
    // the end, 2202-3000 and the empty line after the last line feed. The
    // window beside the text shown is joined to it as the view comes near.
    void keysScrollInTheirWindowAndPageOnlyFromItsEdges_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("topLine"); // 0: not checked
        // Zero means not checked in this column as well; each row tests the edge that its last key
        // is about.
        QTest::addColumn<int>("bottomLine");

        QTest::newRow("End stays in the window") << QStringLiteral("End") << 0 << 800;
        QTest::newRow("a step at the bottom moves on a line") << QStringLiteral("End, Down") << 0 << 801;
        QTest::newRow("a scroll step moves on a line too") << QStringLiteral("End, Down, Ctrl+Down") << 0 << 802;
        QTest::newRow("the caret takes the view along") << QStringLiteral("End, Down, Down") << 0 << 802;
        QTest::newRow("Home goes to the top of the text") << QStringLiteral("End, Down, Down, Home") << 1 << 0;
        QTest::newRow("Ctrl+End shows the last line") << QStringLiteral("Ctrl+End") << 0 << 3000;
        QTest::newRow("End after Ctrl+End") << QStringLiteral("Ctrl+Home, PgDown, Ctrl+End, End") << 0 << 3000;
        QTest::newRow("Home stays in the window") << QStringLiteral("Ctrl+End, Home") << 2202 << 0;
        QTest::newRow("a step at the top moves back a line") << QStringLiteral("Ctrl+End, Home, Up") << 2201 << 0;
    }

    void keysScrollInTheirWindowAndPageOnlyFromItsEdges()
    {
        QFETCH(QString, keys);
        QFETCH(int, topLine);
        QFETCH(int, bottomLine);
        openThroughDialog(writeFile(m_dir, QStringLiteral("keys.log"), numberedLines(3000, 4)));
        screen().surface()->setFocus();
        settle();

        pressKeys(keys);
        const QList<int> shown = shownLines();
        QVERIFY(!shown.isEmpty());
        // The first and last entries of the list are the outermost lines that are wholly visible;
        // a line cut by an edge is not counted.
        if (topLine > 0)
            QCOMPARE(shown.first(), topLine);
        if (bottomLine > 0)
            QCOMPARE(shown.last(), bottomLine);
    }

    // A wheel notch at a resting edge moves on into the next window and back.
    void theWheelMovesANotchFromAnEdge_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("keys");

        QByteArray objects = "[\n";
        // Each object is a single line of a little over 520 bytes, so the hundred of them make
        // more than 52,000 bytes while taking few lines on screen. This is how a window of text
        // can be shorter than the view.
        for (int i = 0; i < 100; ++i)
            objects += "{\"id\": " + QByteArray::number(i) + ", \"text\": \"" + QByteArray(500, 'x') + "\"},\n";
        objects += "{}]\n";
        // No keys are needed here, as the window starts out shorter than the view; the other row
        // first has to go to the bottom.
        QTest::newRow("a JSON window that fits") << QStringLiteral("objects.json") << objects << QString();
        QTest::newRow("a window resting at its bottom") << QStringLiteral("lines.log") << numberedLines(3000, 4)
                                                        << QStringLiteral("End");
    }

    void theWheelMovesANotchFromAnEdge()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, keys);
        openThroughDialog(writeFile(m_dir, name, bytes));
        TextSurface *text = screen().surface();
        text->setFocus();
        settle();
        // A JSON window shorter than the view never stays alone.
        QVERIFY(text->maxExtent() > 0);
        // The file must go on after the loaded window, or there would be nothing to scroll into.
        QVERIFY(!state().window()->isEnd);
        // A copy is kept, since the state's window is replaced when more text is joined to it.
        const FileWindow first = *state().window();
        QVERIFY(first.isStart);
        pressKeys(keys);
        pressKeys(QStringLiteral("End"));
        const double bottom = text->pixels();
        // One notch moves as many lines as the application's setting says, so the expected
        // distance is calculated from it and not fixed.
        const double notch = QApplication::wheelScrollLines() * text->metrics().lineHeight;

        turnWheel(-120);
        settle();
        // The same start with a later end means that the next window was joined to the text
        // already shown. The view therefore moves by exactly one notch past the old bottom,
        // without a jump.
        QCOMPARE(state().window()->start, first.start);
        QVERIFY(state().window()->end > first.end);
        QCOMPARE(text->pixels(), bottom + notch);

        turnWheel(120);
        settle();
        // The way back has to be just as long, although the text below has grown in the meantime.
        QCOMPARE(text->pixels(), bottom);
    }

    void findAfterAClickAndPagingStartsAtTheTopOfTheView()
    {
        openThroughDialog(writeFile(m_dir, QStringLiteral("find.log"), numberedLines(3000, 4)));
        TextSurface *text = screen().surface();
        settle();
        // Index 13 lies in the second line, four characters in, since each line takes ten. The
        // click puts the caret there, far above where the view goes next.
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, text->pointForIndex(13).toPoint());
        QCOMPARE(text->caret(), 13);

        // Three lines a notch, on through the windows after the first.
        turnWheel(-120 * 400);
        settle();
        QCOMPARE(shownLines().first(), 1 + 400 * QApplication::wheelScrollLines());
        turnWheel(-120 * 130);
        settle();
        const int top = shownLines().first();
        QVERIFY(top > 1100);

        screen().searchField()->setText(QStringLiteral("line"));
        QTest::mouseClick(screen().findButton(), Qt::LeftButton);
        QTRY_VERIFY(state().lastMatch());
        // The line at the top may be cut by the top edge; the search starts at it.
        const qint64 matchLine = state().lastMatch()->offset / 10 + 1;
        QVERIFY2(matchLine == top || matchLine == top - 1, qPrintable(QString::number(matchLine)));
    }

    void aMatchFarAlongALongLineIsScrolledIntoView()
    {
        // One line of a million letters with the word at byte 200,000: the match is far outside
        // the view sideways, and vertical scrolling cannot reach it.
        QByteArray line(1'000'000, 'a');
        line.replace(200'000, 6, "needle");
        openThroughDialog(writeFile(m_dir, QStringLiteral("long.log"), line + '\n'));
        TextSurface *text = screen().surface();

        screen().searchField()->setText(QStringLiteral("needle"));
        QTest::mouseClick(screen().findButton(), Qt::LeftButton);
        QTRY_VERIFY(state().lastMatch());
        settle();
        QCOMPARE(state().lastMatch()->offset, 200'000);
        // This is an index into the text on the surface, while the offset checked above counts
        // bytes from the start of the file. They differ whenever the shown window does not begin
        // at byte 0.
        const qsizetype match = *state().highlightStart();
        QCOMPARE(text->text().mid(match, 6), QStringLiteral("needle"));
        const double left = text->pointForIndex(match).x();
        const double right = text->pointForIndex(match + 6).x();
        // Both ends of the match have to lie in the text area, right of the line numbers and left
        // of the edge.
        QVERIFY2(left >= text->gutterWidth() && right <= text->viewport()->width(), qPrintable(QString::number(left)));

        QScrollBar *bar = text->horizontalScrollBar();
        QVERIFY(bar->isVisible());
        // The bar holds whole numbers and the surface a fraction, hence the rounding. The step
        // after it goes the other way: moving the bar has to move the text.
        QCOMPARE(bar->value(), qRound(text->horizontalPixels()));
        bar->setValue(0);
        QCOMPARE(text->horizontalPixels(), 0.0);
    }

    // --- Lines: go to line, a result line in its source, files from outside --------------------

    // Where the line of numberedLines(, 4) that holds the number stands in the surface, from 0.
    qsizetype surfaceLineOf(int number)
    {
        const QString needle = QStringLiteral("line ") + QString::number(number).rightJustified(4, QLatin1Char('0'));
        const qsizetype index = screen().surface()->text().indexOf(needle);
        // Gives -1 when the line is not in the loaded text, so a comparison with a marked line
        // then fails. Otherwise the result counts from the start of the shown text, not of the
        // file, just as markedLine() does.
        return index < 0 ? -1 : screen().surface()->lineOfIndex(index);
    }

    // The line's top is the view's top: nothing of the line before shows.
    bool lineStandsAtTheTop(int number)
    {
        // The middle of a line at the very top is half a line height below the edge. The
        // comparison allows for rounding, which works because neither side is zero.
        const TextSurface *text = screen().surface();
        const QString needle = QStringLiteral("line ") + QString::number(number).rightJustified(4, QLatin1Char('0'));
        return qFuzzyCompare(text->pointForIndex(text->text().indexOf(needle)).y(), text->metrics().lineHeight / 2);
    }

    // Ctrl+L, the line, Enter, the keyboard in the text.
    void goToLine(int line)
    {
        // The key goes to whichever widget has the focus, so the shortcut is tested from where the
        // user would be. The helper returns right after Enter, while the jump may still be
        // running; callers wait for the status or the metrics.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY(screen().goToField()->hasFocus());
        QTest::keyClicks(screen().goToField(), QString::number(line));
        QTest::keyClick(screen().goToField(), Qt::Key_Return);
    }

    void goToLineShowsTheLineAtTheTopMarked_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("counted");
        // The two rows cover both ways to find a line: by scanning a file that is not yet counted
        // and with the finished count. They also cover the two keys that open the field.
        QTest::newRow("Ctrl+L before counting") << int(Qt::Key_L) << false;
        QTest::newRow("Ctrl+G counted") << int(Qt::Key_G) << true;
    }

    void goToLineShowsTheLineAtTheTopMarked()
    {
        QFETCH(int, key);
        QFETCH(bool, counted);
        openThroughDialog(writeFile(m_dir, QStringLiteral("goto.log"), numberedLines(3000, 4)));
        if (counted)
            QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        TextSurface *text = screen().surface();
        text->setFocus();
        QTest::keyClick(text, Qt::Key(key), Qt::ControlModifier);
        QLineEdit *field = screen().goToField();
        QTRY_VERIFY(field->isVisible() && field->hasFocus());

        // A refused input stays to be corrected, and says why.
        QTest::keyClicks(field, QStringLiteral("line 2345"));
        QTest::keyClick(field, Qt::Key_Return);
        // The expected text comes from the parser itself, so the test checks that the reason
        // reaches the status bar and does not fix its wording.
        QTRY_COMPARE(status(), parseGoToInput(QStringLiteral("line 2345")).refusal);
        QVERIFY(field->isVisible());

        field->clear();
        QTest::keyClicks(field, QStringLiteral("2345"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!field->isVisible());
        QTRY_COMPARE(status(), QStringLiteral("At line 2,345"));
        settle();
        // The same fact is checked from several sides: the number at the top, the marked line, its
        // exact position without a remainder of the line before, and the first wholly visible
        // line.
        QCOMPARE(topLineNumber(), 2345);
        QCOMPARE(text->markedLine(), surfaceLineOf(2345));
        QVERIFY(lineStandsAtTheTop(2345));
        QCOMPARE(shownLines().constFirst(), 2345);
        if (!counted)
            QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));

        // Counted, the caret says where it is.
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, text->pointForIndex(text->text().indexOf(QStringLiteral("line 2346")) + 3).toPoint());
        QTRY_VERIFY(shownMetrics().contains(QStringLiteral("Ln 2,346, Col 4")));

        // Escape closes the field without going anywhere.
        QTest::keyClick(text, Qt::Key(key), Qt::ControlModifier);
        QTRY_VERIFY(field->isVisible());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!field->isVisible());
        QCOMPARE(topLineNumber(), 2345);
        saveScreenshot(screen(), QStringLiteral("go-to-line.png"));
    }

    // The caret the line gone to takes is where the status bar says the user
    // stands, before any key; the first line too, where the caret already was.
    void theStatusBarShowsTheCaretOnTheLineGoneTo_data()
    {
        QTest::addColumn<int>("line");
        // The number is given as text, because the status bar groups thousands: 1500 is shown as
        // "1,500".
        QTest::addColumn<QString>("number");
        QTest::newRow("further down") << 1500 << QStringLiteral("1,500");
        QTest::newRow("the first line") << 1 << QStringLiteral("1");
    }

    void theStatusBarShowsTheCaretOnTheLineGoneTo()
    {
        QFETCH(int, line);
        QFETCH(QString, number);
        openThroughDialog(writeFile(m_dir, QStringLiteral("caret-label.log"), numberedLines(3000, 4)));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        settle();
        const QStringList opened = shownMetrics();
        // Before the user has placed the caret no position is shown. The label seen later
        // therefore comes from going to the line.
        QVERIFY(std::none_of(opened.cbegin(), opened.cend(),
                             [](const QString &metric) { return metric.startsWith(QStringLiteral("Ln ")); }));
        TextSurface *text = screen().surface();
        text->setFocus();
        goToLine(line);
        QTRY_COMPARE(status(), QStringLiteral("At line %1").arg(number));
        QTRY_VERIFY2(shownMetrics().contains(QStringLiteral("Ln %1, Col 1").arg(number)),
                     qPrintable(shownMetrics().join(QLatin1Char('|'))));
        QCOMPARE(text->lineOfIndex(text->caret()), surfaceLineOf(line));
    }

    // Uses the rows of the test before it, as both need the same lines and labels.
    void goingToTheSameLineAgainPutsTheCaretBackOnIt_data() { theStatusBarShowsTheCaretOnTheLineGoneTo_data(); }

    void goingToTheSameLineAgainPutsTheCaretBackOnIt()
    {
        QFETCH(int, line);
        QFETCH(QString, number);
        openThroughDialog(writeFile(m_dir, QStringLiteral("caret-again.log"), numberedLines(3000, 4)));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        settle();
        TextSurface *text = screen().surface();
        text->setFocus();
        goToLine(line);
        QTRY_VERIFY(shownMetrics().contains(QStringLiteral("Ln %1, Col 1").arg(number)));
        settle();
        // The marked line and the offset are stored to show later that going to the same line
        // again leaves both alone and moves only the caret.
        const qsizetype marked = *text->markedLine();
        const double pixels = text->pixels();
        pressKeys(QStringLiteral("Down, Down, Right"));
        QCOMPARE(text->lineOfIndex(text->caret()), marked + 2);
        QTRY_VERIFY(shownMetrics().contains(QStringLiteral("Ln %1, Col 2").arg(formatInteger(line + 2))));

        // The same window with the same line marked, installed once more.
        goToLine(line);
        QTRY_COMPARE(text->lineOfIndex(text->caret()), marked);
        // A caret equal to its anchor means that nothing is selected.
        QCOMPARE(text->caret(), text->anchor());
        QTRY_VERIFY2(shownMetrics().contains(QStringLiteral("Ln %1, Col 1").arg(number)),
                     qPrintable(shownMetrics().join(QLatin1Char('|'))));
        settle();
        QCOMPARE(text->markedLine(), marked);
        QCOMPARE(text->pixels(), pixels);

        // A mere redraw of that install keeps where the user put the caret.
        pressKeys(QStringLiteral("Down"));
        // The signal is sent by hand to cause a redraw without a new jump. If a redraw put the
        // caret on the marked line again, the user could never move away from it.
        emit state().changed();
        QCOMPARE(text->lineOfIndex(text->caret()), marked + 1);
        QTRY_VERIFY(shownMetrics().contains(QStringLiteral("Ln %1, Col 1").arg(formatInteger(line + 1))));
    }

    void aResultLineLeadsToItsSourceAndBack_data()
    {
        QTest::addColumn<bool>("byDoubleClick");
        QTest::newRow("double click") << true;
        QTest::newRow("Enter") << false;
    }

    void aResultLineLeadsToItsSourceAndBack()
    {
        QFETCH(bool, byDoubleClick);
        openThroughDialog(writeFile(m_dir, QStringLiteral("hits.log"), numberedLines(3000, 4)));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        screen().searchField()->setText(QStringLiteral("7"));
        QTest::mouseClick(screen().filterButton(), Qt::LeftButton);
        // The result has to be on screen and the command finished, because showing the result and
        // the end of the work need not coincide.
        QTRY_VERIFY(state().isShowingFilterResult() && !state().isBusy());
        settle();
        TextSurface *text = screen().surface();
        QVERIFY(!screen().backToFilteredButton()->isVisible());
        // Down the result a little, so the way back has a place to keep.
        pressKeys(QStringLiteral("Ctrl+Down, Ctrl+Down, Ctrl+Down"));
        const double resultPixels = text->pixels();
        QVERIFY(resultPixels > 0);
        const QString resultText = text->text();
        // The ninth line of the result, the sixth in view: "line 0071".
        qsizetype start = 0;
        // Eight steps lead from the first line to the start of the ninth. The numbers containing a
        // 7 begin 7, 17, 27, 37, 47, 57, 67, 70, 71, so the ninth is 71.
        for (int i = 0; i < 8; ++i)
            start = lineAt(resultText, start).next();
        const int sourceLine = resultText.mid(start + 5, 4).toInt();
        QCOMPARE(sourceLine, 71);

        const QPoint at = text->pointForIndex(start + 2).toPoint();
        if (byDoubleClick) {
            QTest::mouseDClick(text->viewport(), Qt::LeftButton, {}, at);
        } else {
            // The click only places the caret; it is Enter that opens the line under it.
            QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, at);
            QTest::keyClick(text, Qt::Key_Return);
        }
        QTRY_COMPARE(status(), QStringLiteral("Source line %1").arg(sourceLine));
        settle();
        // The source is displayed although the filter still exists. That is why the chip stays
        // visible below and the button for the way back appears.
        QCOMPARE(state().displayFile(), state().sourceFile());
        QCOMPARE(topLineNumber(), sourceLine);
        QCOMPARE(text->markedLine(), surfaceLineOf(sourceLine));
        QVERIFY(lineStandsAtTheTop(sourceLine));
        QTRY_VERIFY2(shownMetrics().contains(QStringLiteral("Ln %1, Col 1").arg(sourceLine)),
                     qPrintable(shownMetrics().join(QLatin1Char('|'))));
        QVERIFY(screen().filterChip()->isVisible());
        QVERIFY(screen().backToFilteredButton()->isVisible());
        QVERIFY(screen().menuAction(QStringLiteral("Back to filtered view"))->isEnabled());
        saveScreenshot(screen(), QStringLiteral("result-line-in-source.png"));

        // Kept to show that going back displays the same result file and does not filter again.
        const QString resultPath = *state().filteredPath();
        if (byDoubleClick)
            QTest::mouseClick(screen().backToFilteredButton(), Qt::LeftButton);
        else
            QTest::keyClick(text, Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(status(), QStringLiteral("Back to filtered view"));
        settle();
        QVERIFY(state().isShowingFilterResult());
        QCOMPARE(*state().filteredPath(), resultPath);
        QCOMPARE(text->text(), resultText);
        // The way back restores the scroll offset too, which was made greater than zero above so
        // that a return to the top would be noticed.
        QCOMPARE(text->pixels(), resultPixels);
        QVERIFY(!screen().backToFilteredButton()->isVisible());
    }

    void aJsonResultObjectLeadsToItsSourceLineAndBack_data() { aResultLineLeadsToItsSourceAndBack_data(); }

    void aJsonResultObjectLeadsToItsSourceLineAndBack()
    {
        QFETCH(bool, byDoubleClick);
        // Object n stands on source line n + 1, behind the opening bracket.
        QByteArray source = "[\n";
        for (int n = 1; n <= 3000; ++n)
            source += QStringLiteral("{\"id\": \"%1\", \"inner\": {\"k\": %2}}%3\n")
                          .arg(n, 4, 10, QLatin1Char('0'))
                          .arg(n % 10)
                          .arg(n < 3000 ? QStringLiteral(",") : QString())
                          .toUtf8();
        source += "]\n";
        openThroughDialog(writeFile(m_dir, QStringLiteral("objects.json"), source));
        QTRY_COMPARE(state().status(), QStringLiteral("JSON object count complete"));
        // The query ends after two zeros and so keeps the objects 0001 to 0099, which are 99 of
        // the 3,000.
        screen().searchField()->setText(QStringLiteral("\"id\": \"00"));
        QTest::mouseClick(screen().filterButton(), Qt::LeftButton);
        QTRY_VERIFY(state().isShowingFilterResult() && !state().isBusy());
        QVERIFY(state().filterChip().value_or(QString()).startsWith(QStringLiteral("Showing JSON objects")));
        settle();
        TextSurface *text = screen().surface();
        pressKeys(QStringLiteral("Ctrl+Down, Ctrl+Down, Ctrl+Down"));
        const double resultPixels = text->pixels();
        QVERIFY(resultPixels > 0);
        const QString resultText = text->text();
        // Within the object's inner object: the kept object is the outer one.
        const qsizetype inObject = resultText.indexOf(QStringLiteral("\"0071\"")) + 18;
        // The index was calculated as 18 past the start of "0071" with its quotes: 6 for the id, 2
        // for the comma and space, 7 for "inner", 2 for the colon and space, and 1 for the brace.
        // This check fails first if the result were laid out differently from the source.
        QCOMPARE(resultText.mid(inObject, 3), QStringLiteral("\"k\""));

        const QPoint at = text->pointForIndex(inObject + 1).toPoint();
        if (byDoubleClick) {
            QTest::mouseDClick(text->viewport(), Qt::LeftButton, {}, at);
        } else {
            QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, at);
            QTest::keyClick(text, Qt::Key_Return);
        }
        QTRY_COMPARE(status(), QStringLiteral("Source line 72"));
        settle();
        QCOMPARE(state().displayFile(), state().sourceFile());
        // Looks for the beginning of the outer object, because the jump has to end there and not
        // at the inner object that was clicked.
        const qsizetype sourceIndex = text->text().indexOf(QStringLiteral("{\"id\": \"0071\""));
        QVERIFY(sourceIndex >= 0);
        QCOMPARE(text->markedLine(), text->lineOfIndex(sourceIndex));
        QVERIFY(qFuzzyCompare(text->pointForIndex(sourceIndex).y(), text->metrics().lineHeight / 2));
        QVERIFY(screen().backToFilteredButton()->isVisible());

        if (byDoubleClick)
            QTest::mouseClick(screen().backToFilteredButton(), Qt::LeftButton);
        else
            QTest::keyClick(text, Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(status(), QStringLiteral("Back to filtered view"));
        settle();
        QVERIFY(state().isShowingFilterResult());
        QCOMPARE(text->text(), resultText);
        QCOMPARE(text->pixels(), resultPixels);
    }

    void clearingTheFilterReturnsToTheSourceAsItWasLeft()
    {
        openThroughDialog(writeFile(m_dir, QStringLiteral("place.log"), numberedLines(3000, 4)));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        // A copy of the statistics, since the filter result replaces what the state reports
        // meanwhile.
        const FileStatistics counted = *state().statistics();
        screen().surface()->setFocus();
        pressKeys(QStringLiteral("PgDown, PgDown, Down"));
        const int top = topLineNumber();
        QVERIFY(top > 20);

        screen().searchField()->setText(QStringLiteral("line 1"));
        QTest::mouseClick(screen().filterButton(), Qt::LeftButton);
        QTRY_VERIFY(state().isShowingFilterResult() && !state().isBusy());
        // The field is emptied first, so Escape has to act on the shown filter and not on a query
        // in the field.
        screen().searchField()->clear();
        screen().searchField()->setFocus();
        QTest::keyClick(screen().searchField(), Qt::Key_Escape);
        QTRY_COMPARE(status(), QStringLiteral("Filter cleared"));
        // The source's count is the one made before: a new one would start
        // only after a delay.
        QVERIFY(state().statistics() && !state().isAnalyzing());
        QCOMPARE(state().statistics()->lineCount, counted.lineCount);
        settle();
        QCOMPARE(topLineNumber(), top);
        QCOMPARE(shownMetrics(), expectedMetrics());
    }

    // Dropped on the text, a file opens as if chosen in the dialog. A real drag
    // from another program cannot be made under a virtual display, so the drop
    // arrives as the window system would deliver it.
    void aDroppedFileOpens()
    {
        openThroughDialog(writeFile(m_dir, QStringLiteral("first.log"), numberedLines(10, 4)));
        const QString second = writeFile(m_dir, QStringLiteral("second.log"), "dropped here\n");
        // Sends the enter event before the drop, as a real drag does. The mime data may live on
        // the stack because sendEvent() returns only when the event has been handled. A failed
        // check inside leaves the lambda and not the test.
        const auto drop = [this](const QString &path) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            QWidget *target = screen().surface()->viewport();
            const QPointF at(target->width() / 2.0, target->height() / 2.0);
            QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &dropped);
            QVERIFY(dropped.isAccepted());
        };
        drop(second);
        // The source file can be missing for a moment while the new one opens, so the condition
        // compares an empty path then and does not read through a null value.
        QTRY_COMPARE(state().sourceFile() ? state().sourceFile()->path : QString(), second);
        QTRY_COMPARE(screen().surface()->text(), QStringLiteral("dropped here\n"));
        QCOMPARE(screen().windowTitle(), QStringLiteral("second.log"));

        // A path that cannot be shown leaves the file and its filter result on screen.
        screen().searchField()->setText(QStringLiteral("dropped"));
        QCoro::waitFor(state().applyFilter());
        QVERIFY(state().isShowingFilterResult());
        const QString resultText = screen().surface()->text();
        const QString resultPath = *state().filteredPath();
        const QString missing = m_dir.filePath(QStringLiteral("missing.log"));
        drop(missing);
        QTRY_VERIFY2(status().startsWith(QStringLiteral("Could not open file: ")), qPrintable(status()));
        drop(m_dir.path());
        QTRY_VERIFY2(status().startsWith(QStringLiteral("Could not open file: ")), qPrintable(status()));
        QVERIFY(!screen().emptyState()->isVisible());
        QVERIFY(state().isShowingFilterResult());
        QCOMPARE(screen().surface()->text(), resultText);
        // The result file has to survive the failed openings on disk as well, since the view still
        // reads from it.
        QVERIFY(QFileInfo::exists(resultPath));
        QCOMPARE(screen().windowTitle(), QStringLiteral("second.log"));
    }

    // Typing a pattern marks its matches in view as it goes; one the engine
    // gives up on at run time must reach the status line, not end the program.
    void aPatternTooComplexForALineInViewIsReportedWhileTyping()
    {
        // The repeated words make the pattern expensive: it wants a Q at the end of the line, but
        // "tail" follows. A backtracking engine therefore tries the many ways to divide the
        // letters among the nested repetitions before it gives up.
        openThroughDialog(writeFile(m_dir, QStringLiteral("one.log"),
                                    "abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh Q tail\n"));
        screen().surface()->setFocus();
        // Turns the regular expression option on by key, so that the text typed later is taken as
        // a pattern.
        QTest::keyClick(screen().surface(), Qt::Key_R, Qt::AltModifier);
        QVERIFY(state().matchOptions().regularExpression);
        QTest::keyClick(screen().surface(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(screen().searchField()->hasFocus());
        // The lookahead keeps it from the linear-time engine.
        QTest::keyClicks(screen().searchField(), QStringLiteral(R"((?=(\w+\s?)+Q$))"));
        QTRY_VERIFY2(state().status().startsWith(QStringLiteral("Could not mark the matches in view: ")),
                     qPrintable(state().status()));
        QVERIFY(state().status().contains(QStringLiteral("too complex")));
        // After giving up, no match may stay marked, not even those that a shorter pattern found
        // while the text was being typed.
        QCOMPARE(screen().surface()->matchesInView(), QList<TextRange>());
    }

    // A drop that the source could take as a move would let it delete the
    // user's file: the viewer only ever copies or links what it is given.
    void aDropIsTakenAsACopyOrALink_data()
    {
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("taken"); // IgnoreAction: refused
        // Shift asks for a move, and the source allows it, but it also offers a copy, which has to
        // win. The row without a copy falls back to the link, and with nothing but a move on offer
        // the drop is refused.
        QTest::newRow("move proposed, copy offered") << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::ShiftModifier)
                                                   << int(Qt::CopyAction);
        QTest::newRow("link only") << int(Qt::LinkAction) << int(Qt::NoModifier) << int(Qt::LinkAction);
        QTest::newRow("move or link") << int(Qt::MoveAction | Qt::LinkAction) << int(Qt::NoModifier)
                                      << int(Qt::LinkAction);
        QTest::newRow("move only") << int(Qt::MoveAction) << int(Qt::NoModifier) << int(Qt::IgnoreAction);
    }

    void aDropIsTakenAsACopyOrALink()
    {
        QFETCH(int, offered);
        QFETCH(int, modifiers);
        QFETCH(int, taken);
        const QString path = writeFile(m_dir, QStringLiteral("dropped.log"), "dropped here\n");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        // No file is open in this test, so the drop goes to the placeholder that fills the window.
        QWidget *target = screen().emptyState();
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        const auto actions = Qt::DropActions(offered);
        const auto keys = Qt::KeyboardModifiers(modifiers);
        QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &enter);
        QDropEvent dropped(at, actions, &data, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &dropped);
        if (taken == Qt::IgnoreAction) {
            // Qt creates these events as not accepted, so an accepted one shows that the window
            // took it. Both events have to agree, since a source may act on either.
            QVERIFY(!enter.isAccepted());
            QVERIFY(!dropped.isAccepted());
            return;
        }
        QVERIFY(enter.isAccepted());
        // The source learns from this value what was done with its data; a move reported here
        // would allow it to remove the file.
        QCOMPARE(int(enter.dropAction()), taken);
        QVERIFY(dropped.isAccepted());
        QCOMPARE(int(dropped.dropAction()), taken);
        QTRY_COMPARE(screen().surface()->text(), QStringLiteral("dropped here\n"));
    }

    // However the file came, the keys move in its text at once: nobody has
    // to click into it first. The keys go where the application sends them.
    void keysReachTheTextAfterEveryWayOfOpening_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("overAShownFile");
        QTest::newRow("dialog") << QStringLiteral("dialog") << false;
        QTest::newRow("command line") << QStringLiteral("command line") << false;
        QTest::newRow("drop") << QStringLiteral("drop") << false;
        QTest::newRow("dialog over a shown file, from the search field") << QStringLiteral("dialog") << true;
        QTest::newRow("drop over a shown file, from the search field") << QStringLiteral("drop") << true;
    }

    void keysReachTheTextAfterEveryWayOfOpening()
    {
        QFETCH(QString, way);
        QFETCH(bool, overAShownFile);
        if (overAShownFile) {
            openThroughDialog(writeFile(m_dir, QStringLiteral("before.log"), "shown before\n"));
            // Puts the keyboard into the search field before the second file comes, so that
            // opening has to move the focus and cannot simply find it in the text.
            screen().searchField()->setFocus();
            QTRY_VERIFY(screen().searchField()->hasFocus());
        }
        const QString path = writeFile(m_dir, QStringLiteral("keys.log"), numberedLines(3000, 4));
        if (way == QLatin1String("dialog")) {
            openThroughDialog(path);
        } else if (way == QLatin1String("command line")) {
            // As the program does with its argument: the window is shown first.
            QCoro::waitFor(state().openPath(path));
            returnToWindow();
        } else {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            // The target depends on what is on screen: the text once a file is shown, otherwise
            // the placeholder.
            QWidget *target = overAShownFile ? screen().surface()->viewport() : screen().emptyState();
            const QPointF at(target->width() / 2.0, target->height() / 2.0);
            QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &dropped);
        }
        QTRY_COMPARE(state().sourceFile() ? state().sourceFile()->path : QString(), path);
        settle();
        TextSurface *text = screen().surface();
        QTRY_COMPARE(QApplication::focusWidget(), text);

        // Ordinary letters must do nothing here: they may neither move the focus nor end up in the
        // search field.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
        QCOMPARE(QApplication::focusWidget(), text);
        QVERIFY(screen().searchField()->text().isEmpty());
        // Sends each key to the widget that has the focus at that moment, unlike pressKeys(),
        // which addresses the surface directly and would hide a wrong focus.
        const auto press = [this](QKeyCombination keys) {
            QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
            settle();
        };
        press(QKeyCombination(Qt::Key_PageDown));
        QVERIFY(text->pixels() > 0);
        press(QKeyCombination(Qt::Key_Down));
        QVERIFY(text->caret() > 0);
        press(QKeyCombination(Qt::ControlModifier, Qt::Key_End));
        QTRY_VERIFY(state().window()->isEnd);
        settle();
        QCOMPARE(shownLines().constLast(), 3000);
    }

    // After go to line in a filter result, the caret stands on the marked line:
    // Enter opens that line, and Up and Down move on from it.
    void theCaretStartsOnTheLineGoneToAndEnterOpensIt_data()
    {
        QTest::addColumn<QString>("keys");
        // The distance from the marked line after the keys: three down and one up make 2, one up
        // makes -1.
        QTest::addColumn<int>("linesOn");
        QTest::newRow("Enter at once") << QString() << 0;
        QTest::newRow("two down") << QStringLiteral("Down, Down") << 2;
        QTest::newRow("down and up") << QStringLiteral("Down, Down, Down, Up") << 2;
        QTest::newRow("up") << QStringLiteral("Up") << -1;
    }

    void theCaretStartsOnTheLineGoneToAndEnterOpensIt()
    {
        QFETCH(QString, keys);
        QFETCH(int, linesOn);
        openThroughDialog(writeFile(m_dir, QStringLiteral("caret.log"), numberedLines(3000, 4)));
        QTRY_COMPARE(state().status(), QStringLiteral("Line count complete"));
        screen().searchField()->setText(QStringLiteral("7"));
        QTest::mouseClick(screen().filterButton(), Qt::LeftButton);
        QTRY_VERIFY(state().isShowingFilterResult() && !state().isBusy());
        settle();
        TextSurface *text = screen().surface();
        // The caret elsewhere first: on the fourth line of the result.
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {},
                          text->pointForIndex(lineAt(text->text(), 0).next() * 3 + 2).toPoint());
        // The first line ends at index 10, so the click was at 10 * 3 + 2 = 32, in the fourth
        // line, which is number 3 counting from 0.
        QCOMPARE(text->lineOfIndex(text->caret()), 3);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY(screen().goToField()->hasFocus());
        QTest::keyClicks(screen().goToField(), QStringLiteral("40"));
        QTest::keyClick(screen().goToField(), Qt::Key_Return);
        QTRY_COMPARE(status(), QStringLiteral("At line 40"));
        settle();
        QCOMPARE(QApplication::focusWidget(), text);
        const qsizetype marked = *text->markedLine();
        QCOMPARE(text->lineOfIndex(text->caret()), marked);
        saveScreenshot(screen(), QStringLiteral("caret-on-line-gone-to.png"));

        pressKeys(keys);
        QCOMPARE(text->lineOfIndex(text->caret()), marked + linesOn);
        const QString &shown = text->text();
        // Searches backwards from the character before the caret. With the caret at the start of a
        // line that character is the line feed of the line before, so the result is still the
        // caret's own line: from caret 390 the search finds 389 and gives 390.
        const qsizetype lineStart = shown.lastIndexOf(QLatin1Char('\n'), text->caret() - 1) + 1;
        const int sourceLine = shown.mid(lineStart + 5, 4).toInt();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(status(), QStringLiteral("Source line %1").arg(sourceLine));
        settle();
        QCOMPARE(text->markedLine(), surfaceLineOf(sourceLine));
        QCOMPARE(text->lineOfIndex(text->caret()), surfaceLineOf(sourceLine));
    }

    // The field is disabled while its search runs; the keyboard comes back to
    // it, so Enter finds the next match and typing goes on in the query.
    void aSearchLeavesTheKeyboardInTheQuery()
    {
        openThroughDialog(writeFile(m_dir, QStringLiteral("again.log"), numberedLines(3000, 4)));
        QLineEdit *field = screen().searchField();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("line 002"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(status().startsWith(QStringLiteral("Match at")) && !state().isBusy());
        const qint64 first = state().lastMatch()->offset;
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The larger offset proves that the second Enter really searched on and did not find the
        // same match again.
        QTRY_VERIFY(!state().isBusy() && state().lastMatch()->offset > first);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("5"));
        // The digit is added at the end of the query. Had the text been selected when the focus
        // came back, typing would have replaced it.
        QCOMPARE(field->text(), QStringLiteral("line 0025"));
    }

    // The bold match of the query before would read as a match of the new one.
    void aSearchThatFindsNothingDropsTheMatchOfTheQueryBefore()
    {
        openThroughDialog(writeFile(m_dir, QStringLiteral("find.log"), numberedLines(50, 4)));
        screen().searchField()->setText(QStringLiteral("line 0020"));
        QTest::keyClick(screen().searchField(), Qt::Key_Return);
        QTRY_VERIFY(status().startsWith(QStringLiteral("Match at")));
        QVERIFY(state().highlightStart().has_value());

        // The same query finding no further match keeps its match in view.
        QTest::keyClick(screen().searchField(), Qt::Key_Return);
        // The line exists once among the fifty, so a second search from there finds nothing more.
        QTRY_COMPARE(status(), QStringLiteral("No further match found from the current position"));
        QVERIFY(state().highlightStart().has_value());

        screen().searchField()->setText(QStringLiteral("absent"));
        QTest::keyClick(screen().searchField(), Qt::Key_Return);
        // The message is the same as after the search before, so waiting for it could succeed too
        // early; the end of the work is awaited instead.
        QTRY_VERIFY(!state().isBusy());
        QCOMPARE(status(), QStringLiteral("No further match found from the current position"));
        QVERIFY(!state().highlightStart().has_value());
        QVERIFY(!state().highlightLength().has_value());
    }

    void aFailureShowsInTheErrorColourUntilTheNextMessage()
    {
        QCOMPARE(screen().statusBar()->dotColor(), Theme::idle);
        // Opens the missing path directly, because a file dialog is not what this test is about.
        QCoro::waitFor(state().openPath(m_dir.filePath(QStringLiteral("missing.log"))));
        QTRY_VERIFY2(status().startsWith(QStringLiteral("Could not open file: ")), qPrintable(status()));
        QCOMPARE(screen().statusBar()->dotColor(), Theme::error);
        openThroughDialog(writeFile(m_dir, QStringLiteral("good.log"), "fine\n"));
        QCOMPARE(status(), QStringLiteral("File opened"));
        // The colour is compared only when the count has ended, as the dot may show something else
        // while work is going on.
        QTRY_VERIFY(!state().isAnalyzing());
        QCOMPARE(screen().statusBar()->dotColor(), Theme::idle);
    }

    // An empty file has no line whose number could be pending.
    void anEmptyFileWaitsForNoLineNumbers()
    {
        openThroughDialog(writeFile(m_dir, QStringLiteral("empty.log"), QByteArray()));
        QTRY_VERIFY(state().statistics().has_value());
        QTRY_COMPARE(status(), QStringLiteral("Line count complete"));
        QVERIFY(shownMetrics().contains(QStringLiteral("0 lines")));
        QVERIFY(!screen().surface()->isLineNumberPending());
    }

    void matchOptionsToggleFromTheFieldTheMenuAndTheKeys_data()
    {
        // The option column is used twice, as the index of the button in the search field and as
        // the position in the list that isOn() builds, so both must keep the order case, word,
        // expression.
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("key");
        QTest::newRow("match case") << 0 << "Match case" << "Aa" << int(Qt::Key_C);
        QTest::newRow("whole word") << 1 << "Whole word" << "ab" << int(Qt::Key_W);
        QTest::newRow("regular expression") << 2 << "Regular expression" << ".*" << int(Qt::Key_R);
    }

    // The button in the search field and the menu entry are one state, which
    // the key toggles from the text and from the field without opening a menu.
    void matchOptionsToggleFromTheFieldTheMenuAndTheKeys()
    {
        QFETCH(int, option);
        QFETCH(QString, label);
        QFETCH(QString, shown);
        QFETCH(int, key);
        openThroughDialog(writeFile(m_dir, QStringLiteral("options.log"), "alpha\nbeta\n"));
        const auto isOn = [&] {
            const MatchOptions options = state().matchOptions();
            return QList<bool>{options.matchCase, options.wholeWord, options.regularExpression}.at(option);
        };
        // Adds up the three options and compares the sum with the tested one: 1 equals 1 if it
        // alone is on, while a second option would make the sum 2.
        const auto othersOff = [&] {
            const MatchOptions options = state().matchOptions();
            return int(options.matchCase) + int(options.wholeWord) + int(options.regularExpression) == int(isOn());
        };
        const auto openMenus = [&] {
            int open = 0;
            for (const QMenu *menu : screen().menus())
                open += menu->isVisible() ? 1 : 0;
            return open;
        };
        QToolButton *button = screen().optionButtons().at(option);
        QAction *entry = screen().menuAction(label);
        QVERIFY(screen().searchField()->isAncestorOf(button));
        QVERIFY(button->isVisible());
        // At the field's right end, beside the query's text and not over it,
        // also after the window changes its width.
        for (const int width : {1100, 800}) {
            screen().resize(width, 700);
            // right() is the last pixel column the button covers. In a field 300 wide that is 291,
            // which leaves the eight columns 292 to 299 free beside it.
            QTRY_COMPARE(screen().optionButtons().constLast()->geometry().right(), screen().searchField()->width() - 9);
            const QRect text = screen().searchField()->rect().marginsRemoved(screen().searchField()->textMargins());
            // The text margins keep a strip free for the buttons, so a long query ends before the
            // button and does not run under it.
            QVERIFY2(button->geometry().left() >= text.right(), qPrintable(QString::number(text.right())));
            // One pixel is allowed, because the middle of an even and of an odd height cannot be
            // the same whole number.
            QVERIFY(std::abs(button->geometry().center().y() - screen().searchField()->rect().center().y()) <= 1);
        }
        QCOMPARE(button->text(), shown);
        const QString keyName = QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(key))).toString();
        QCOMPARE(button->toolTip(), label + QStringLiteral(" (") + keyName + QLatin1Char(')'));
        QCOMPARE(entry->text().section(QLatin1Char('\t'), 1), keyName);
        QVERIFY(!isOn() && !button->isChecked() && !entry->isChecked());

        // A click leaves the caret in the query.
        screen().searchField()->setFocus();
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(isOn() && button->isChecked() && entry->isChecked());
        QVERIFY(screen().searchField()->hasFocus());
        entry->trigger();
        QVERIFY(!isOn() && !button->isChecked());

        screen().surface()->setFocus();
        QTest::keyClick(screen().surface(), Qt::Key(key), Qt::AltModifier);
        QVERIFY(isOn() && button->isChecked() && entry->isChecked());
        QVERIFY(othersOff());
        // Sent to the search field, the key has to toggle the option as it did from the text, and
        // its letter must not be typed into the query.
        QTest::keyClick(screen().searchField(), Qt::Key(key), Qt::AltModifier);
        QVERIFY(!isOn() && !button->isChecked());
        QCOMPARE(openMenus(), 0);
        QCOMPARE(screen().searchField()->text(), QString());

        // Nothing is kept for the next run.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(isOn());
        // Replaces the window by a new one, which destroys the old widgets. The pointers fetched
        // above are no longer valid after this, so the button is looked up again.
        m_screen = std::make_unique<ViewerScreen>();
        QVERIFY(!isOn() && !screen().optionButtons().at(option)->isChecked());
    }

    void everyMatchInViewIsHighlighted_data()
    {
        QTest::addColumn<QString>("query");
        // The letters in this column switch options on: c for matching case, w for whole words and
        // r for regular expressions. An empty string leaves them off.
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("highlighted");
        QTest::addColumn<QString>("current");

        // Without matching case the five hits include the beginning of "Errors" and of "error_x".
        // The word starting with an accented letter is not one of them.
        QTest::newRow("literal") << "error" << "" << QStringList{"ERROR", "Error", "error", "ERROR", "error"}
                                 << "ERROR";
        QTest::newRow("match case") << "ERROR" << "c" << QStringList{"ERROR", "ERROR"} << "ERROR";
        // "Errors" and "error_x" drop out, since a letter or an underscore after the word
        // continues it.
        QTest::newRow("whole word") << "error" << "w" << QStringList{"ERROR", "ERROR", "error"} << "ERROR";
        // The repetition takes as much as it can within a line, so the second match runs to the
        // last "db" of its line. It does not go on into the next line.
        QTest::newRow("regular expression") << "ERROR.*db" << "r"
                                            << QStringList{"ERROR in db", "ERROR db connection reset; db"}
                                            << "ERROR in db";
        QTest::newRow("pattern matching case") << "E[a-z]+" << "rc" << QStringList{"Errors"} << "Errors";
        // As a whole word the pattern must not begin inside "xid", so the second number on that
        // line is not marked.
        QTest::newRow("pattern as a whole word") << "id=[0-9]{9}" << "rw" << QStringList{"id=123456789"}
                                                 << "id=123456789";
    }

    // The light highlights are the matches of the query in view with the
    // options as they are; a search's match keeps the strong one, as long as
    // the text it matched.
    void everyMatchInViewIsHighlighted()
    {
        QFETCH(QString, query);
        QFETCH(QString, options);
        QFETCH(QStringList, highlighted);
        QFETCH(QString, current);
        openThroughDialog(writeFile(m_dir, QStringLiteral("matches.log"),
                                    "INFO start\n"
                                    "ERROR in db; Errors counted\n"
                                    "WARN error_x \xC3\xA9rror\n"
                                    "ERROR db connection reset; db id=123456789 xid=987654321\n"
                                    "INFO done, error\n"));
        state().setMatchCase(options.contains(u'c'));
        state().setWholeWord(options.contains(u'w'));
        state().setRegularExpression(options.contains(u'r'));
        screen().searchField()->setText(query);
        TextSurface *text = screen().surface();
        // Each range is a start and an end index, so the length is their difference. Comparing the
        // texts keeps the expected values readable.
        const auto shownMatches = [text] {
            QStringList texts;
            for (const auto &[first, second] : text->matchesInView())
                texts.append(text->text().mid(first, second - first));
            return texts;
        };
        // No search has been made yet; the light highlights follow the query in the field alone.
        QCOMPARE(shownMatches(), highlighted);

        QTest::keyClick(screen().searchField(), Qt::Key_Return);
        QTRY_VERIFY(state().lastMatch());
        settle();
        QCOMPARE(text->text().mid(*state().highlightStart(), *state().highlightLength()), current);
        QCOMPARE(shownMatches(), highlighted);
        // The row's name goes into the file name with hyphens in place of spaces, so the rows do
        // not overwrite one another's pictures.
        saveScreenshot(screen(), QStringLiteral("matches-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())
                                                                          .replace(u' ', u'-')));

        // Typing another query, or switching an option, shows its matches at once.
        screen().searchField()->setText(QStringLiteral("INFO"));
        QCOMPARE(shownMatches(), (QStringList{"INFO", "INFO"}));
        // The rows leave different options behind, so both are set here. The pattern gives the
        // same two hits with or without matching case.
        state().setRegularExpression(true);
        state().setWholeWord(false);
        screen().searchField()->setText(QStringLiteral("^[A-Z]+ d"));
        // The line start is meant for each line and not just for the whole text; otherwise neither
        // of these two lines could match.
        QCOMPARE(shownMatches(), (QStringList{"ERROR d", "INFO d"}));
        screen().searchField()->clear();
        QCOMPARE(shownMatches(), QStringList());
    }

    // A filter result shows its lines without labels, and the matched text of
    // each line is highlighted, not the label's; with the field emptied, the
    // filter's own query still is.
    void aFilterResultHighlightsTheMatchedTextOfEachLine()
    {
        openThroughDialog(writeFile(m_dir, QStringLiteral("numbers.log"),
                                    "INFO 7 ms\nWARN 12 ms\nINFO none\nERROR 345 ms and 6 s\n"));
        state().setRegularExpression(true);
        screen().searchField()->setText(QStringLiteral("[0-9]+"));
        QTest::mouseClick(screen().filterButton(), Qt::LeftButton);
        QTRY_COMPARE(state().status(), QStringLiteral("3 matching lines"));
        TextSurface *text = screen().surface();
        QCOMPARE(text->text(), QStringLiteral("INFO 7 ms\nWARN 12 ms\nERROR 345 ms and 6 s\n"));
        const auto shownMatches = [text] {
            QStringList texts;
            for (const auto &[first, second] : text->matchesInView())
                texts.append(QStringLiteral("%1@%2").arg(text->text().mid(first, second - first)).arg(first));
            return texts;
        };
        // Each entry is the matched text and its index in the result. The first line has 10
        // characters and the second 11, so the third starts at 21: 345 stands at 21 + 6 = 27, and
        // the 6 comes 11 characters later at 38.
        const QStringList numbers = {"7@5", "12@15", "345@27", "6@38"};
        QCOMPARE(shownMatches(), numbers);
        saveScreenshot(screen(), QStringLiteral("filter-matches.png"));

        // With the option off and the field empty, nothing in the controls describes the numbers
        // any more. The highlights have to come from the query and options that the filter was
        // made with.
        state().setRegularExpression(false);
        screen().searchField()->clear();
        QCOMPARE(shownMatches(), numbers);
    }

    void filterOutKeepsTheLinesWithoutAMatch_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("shift and click") << "shift-click";
        QTest::newRow("menu entry") << "menu";
        QTest::newRow("key") << "key";
        QTest::newRow("menu of the filter button") << "button menu";
    }

    void filterOutKeepsTheLinesWithoutAMatch()
    {
        QFETCH(QString, how);
        // The third line has the word in small letters. It is hidden too, as matching ignores case
        // by default, which leaves two lines.
        openThroughDialog(writeFile(m_dir, QStringLiteral("out.log"), "INFO a\nWARN b\ninfo c\nERROR d\n"));
        screen().searchField()->setText(QStringLiteral("INFO"));
        if (how == QLatin1String("shift-click")) {
            QTest::mouseClick(screen().filterButton(), Qt::LeftButton, Qt::ShiftModifier);
        } else if (how == QLatin1String("menu")) {
            screen().menuAction(QStringLiteral("Filter out matching lines"))->trigger();
        } else if (how == QLatin1String("key")) {
            QTest::keyClick(screen().searchField(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
        } else {
            // With this policy Qt shows the widget's own actions on a right click. They are the
            // same objects as in the menu bar, so their state and effect cannot differ.
            QCOMPARE(screen().filterButton()->contextMenuPolicy(), Qt::ActionsContextMenu);
            const QList<QAction *> entries = screen().filterButton()->actions();
            QCOMPARE(entries.size(), 2);
            QCOMPARE(entries[0], screen().menuAction(QStringLiteral("Filter matching lines")));
            QCOMPARE(entries[1], screen().menuAction(QStringLiteral("Filter out matching lines")));
            entries[1]->trigger();
        }
        QTRY_COMPARE(state().status(), QStringLiteral("2 lines without a match"));
        QCOMPARE(screen().surface()->text(), QStringLiteral("WARN b\nERROR d\n"));
        QVERIFY(screen().filterChip()->isVisible());
        QCOMPARE(screen().filterChipText()->text(), QStringLiteral("Hiding lines containing \u201CINFO\u201D"));
        QCOMPARE(state().filterChip().value_or(QString()), screen().filterChipText()->text());
        // Nothing of what is left matches: nothing is highlighted, also with the field emptied.
        QVERIFY(screen().surface()->matchesInView().isEmpty());
        screen().searchField()->clear();
        QVERIFY(screen().surface()->matchesInView().isEmpty());

        // A plain click shows the matching lines again.
        screen().searchField()->setText(QStringLiteral("INFO"));
        QTest::mouseClick(screen().filterButton(), Qt::LeftButton);
        // Both chips end with the same words, so the beginning is checked as well to tell the new
        // filter from the one before.
        QTRY_VERIFY(screen().filterChipText()->text().endsWith(QStringLiteral("containing \u201CINFO\u201D"))
                    && screen().filterChipText()->text().startsWith(QStringLiteral("Showing")));
        QTRY_VERIFY(!state().isBusy());
        QVERIFY(screen().surface()->text().startsWith(QStringLiteral("INFO a")));
    }

    // A JSON file hides its objects, as its filter button keeps them.
    void filterOutHidesJsonObjects()
    {
        openThroughDialog(writeFile(m_dir, QStringLiteral("out.json"),
                                    "[{\"level\": \"INFO\"}, {\"level\": \"WARN\"}, {\"level\": \"info\"}]\n"));
        // Two of the three objects contain the word when case is ignored, so one is left.
        screen().searchField()->setText(QStringLiteral("INFO"));
        QTest::mouseClick(screen().filterButton(), Qt::LeftButton, Qt::ShiftModifier);
        QTRY_COMPARE(state().status(), QStringLiteral("1 JSON objects without a match"));
        QCOMPARE(state().filterChip().value_or(QString()), screen().filterChipText()->text());
        QCOMPARE(screen().filterChipText()->text(), QStringLiteral("Hiding JSON objects containing \u201CINFO\u201D"));
        QVERIFY(screen().surface()->text().contains(QStringLiteral("WARN")));
        QVERIFY(!screen().surface()->text().contains(QStringLiteral("INFO"), Qt::CaseInsensitive));
    }

    void anInvalidPatternIsRefusedBeforeAnyWork_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("find") << "find";
        QTest::newRow("find previous") << "previous";
        QTest::newRow("filter") << "filter";
        QTest::newRow("filter out") << "filter out";
    }

    void anInvalidPatternIsRefusedBeforeAnyWork()
    {
        QFETCH(QString, command);
        openThroughDialog(writeFile(m_dir, QStringLiteral("refused.log"), "ERROR (db\n"));
        // The count in the background has to be finished first, so that the operation number
        // stored below can change only through the command under test.
        QTRY_VERIFY(!state().isBusy() && !state().isAnalyzing());
        state().setRegularExpression(true);
        screen().searchField()->setText(QStringLiteral("ERROR (db"));
        const qint64 operation = state().operationId();
        if (command == QLatin1String("find"))
            QTest::mouseClick(screen().findButton(), Qt::LeftButton);
        else if (command == QLatin1String("previous"))
            QTest::keyClick(screen().searchField(), Qt::Key_F3, Qt::ShiftModifier);
        else if (command == QLatin1String("filter"))
            QTest::mouseClick(screen().filterButton(), Qt::LeftButton);
        else
            QTest::mouseClick(screen().filterButton(), Qt::LeftButton, Qt::ShiftModifier);
        const QString refusal = QStringLiteral("Invalid regular expression: missing closing parenthesis");
        // Compared without waiting: the refusal has to be there as soon as the click or key has
        // been handled. The unchanged operation number then shows that no work was started.
        QCOMPARE(state().status(), refusal);
        QCOMPARE(status(), refusal);
        QCOMPARE(state().operationId(), operation);
        QVERIFY(!state().isBusy());
        QVERIFY(!state().lastMatch() && !state().filterQuery());

        // As a literal the same text is found.
        state().setRegularExpression(false);
        // Without the option the parenthesis is an ordinary character, and the line begins with
        // the query, hence byte 0.
        QTest::mouseClick(screen().findButton(), Qt::LeftButton);
        QTRY_COMPARE(state().status(), QStringLiteral("Match at byte 0"));
    }

    void matchCaseToggles()
    {
        QAction *matchCase = screen().menuAction(QStringLiteral("Match case"));
        matchCase->trigger();
        QVERIFY(state().matchCase());
        // The check mark has to follow the state in both directions, so the entry is triggered
        // twice.
        QVERIFY(matchCase->isChecked());
        matchCase->trigger();
        QVERIFY(!state().matchCase());
        QVERIFY(!matchCase->isChecked());
    }
};

// Supplies main() with a QApplication, which widgets need, and runs the test slots. The moc output
// is included after it because the class with Q_OBJECT is defined in this source and not in a
// header.
QTEST_MAIN(TestViewerScreen)
#include "tst_viewer_screen.moc"
