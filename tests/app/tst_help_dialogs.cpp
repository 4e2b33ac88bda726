/*
 * Checks the user guide and the about box as they are built on screen: their size, wording,
 * keyboard and mouse behaviour, and the ways they close. Showing a dialog returns a QCoro task,
 * and the dialog can be found right after the call as a child of the window passed in; the task
 * becomes ready once the dialog has gone. Tests therefore look widgets up by object name, act on
 * them, and then wait for the task. The guide's text is compared both with the section list it
 * comes from and with the expected wording held here, and its key list is also checked against the
 * viewer's command table.
 */
#include "brand.h"
#include "command_table.h"
#include "help_dialogs.h"
#include "viewer_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextFrame>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

using ShowDialog = std::function<QCoro::Task<void>(QWidget *)>;

// Compared in order and by index, both with the section list and with the headings in the
// document, so a section that is added, renamed or moved needs the same change here. The keyboard
// shortcuts must stay at index 7, which two tests use as a number.
const QStringList expectedTitles = {
    QStringLiteral("Getting started"),
    QStringLiteral("Navigating a file"),
    QStringLiteral("Line numbers and statistics"),
    QStringLiteral("Searching"),
    QStringLiteral("Filtering TXT, LOG, and CSV"),
    QStringLiteral("Filtering JSON"),
    QStringLiteral("Selection and copying"),
    QStringLiteral("Keyboard shortcuts"),
    QStringLiteral("Performance notes"),
    QStringLiteral("Troubleshooting & logs"),
};

// Each entry is one line of the shortcuts section, and so one text block in the document. The form
// is keys, then a colon and a space, then the description; the key check splits lines of this
// section at that same separator.
const QStringList expectedShortcutLines = {
    QStringLiteral("Ctrl+O: Open file"),
    QStringLiteral("Ctrl+W: Close file"),
    QStringLiteral("F5: Reload the file after it changed on disk"),
    QStringLiteral("Ctrl+T: Follow the end of the file; End resumes it after scrolling up"),
    QStringLiteral("Ctrl+F: Focus search"),
    QStringLiteral("Ctrl+L or Ctrl+G: Go to line, byte offset or percentage"),
    QStringLiteral("F3: Find next"),
    QStringLiteral("Shift+F3: Find previous"),
    QStringLiteral("Ctrl+Shift+S: Save filtered view"),
    QStringLiteral("Page Up/Page Down: Move one viewport"),
    QStringLiteral("Ctrl+Home/Ctrl+End: File beginning/end"),
    QStringLiteral("Up/Down: Move the caret one line; with Shift, select; with Ctrl, scroll"),
    QStringLiteral("Ctrl+Left/Ctrl+Right: Move the caret by words; with Shift, select"),
    QStringLiteral("Ctrl+A: Select the displayed window"),
    QStringLiteral("Ctrl+C: Copy the selection"),
    QStringLiteral("Ctrl+Shift+A: Analyze file statistics"),
    QStringLiteral("Ctrl+Shift+F: Filter matching lines"),
    QStringLiteral("Ctrl+Shift+H: Filter out matching lines"),
    QStringLiteral("Esc: Clear filter"),
    QStringLiteral("Alt+Left: Back to filtered view"),
    QStringLiteral("Alt+C or Ctrl+Shift+M: Match case"),
    QStringLiteral("Alt+W: Whole word"),
    QStringLiteral("Alt+R: Regular expression"),
    QStringLiteral("Ctrl++ or Ctrl+=, Ctrl+-, Ctrl+0: Larger, smaller or actual text size (also Ctrl+wheel)"),
    QStringLiteral("Alt+F, Alt+S, Alt+V, Alt+H or F10: Open a menu; arrows move, Esc closes"),
    QStringLiteral("F1: User Guide"),
    QStringLiteral("Shift+F1: About Moorglass Viewer"),
    QStringLiteral("Ctrl+Q: Exit"),
};

// The guide's document read back as sections: each heading with the lines of its body.
struct GuideSectionText
{
    QString heading;
    QStringList lines;
    // Bottom margin of the last body block read. It stays at -1 for a heading without a body, a
    // value that matches neither of the two margins the test expects.
    qreal spaceBelow = -1;
};

// Walks the document's blocks in order. A block carrying the heading property opens a new section,
// and the blocks after it become that section's lines until the next heading, so the structure is
// read from the block format and not from fonts or wording.
QList<GuideSectionText> readGuide(const QTextDocument *document)
{
    QList<GuideSectionText> sections;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().boolProperty(GuideSection::HeadingProperty)) {
            sections.append({block.text(), {}, -1});
            continue;
        }
        // Text before the first heading has no section to join, and last() must not be called on
        // an empty list. Returning nothing makes the caller's section count fail.
        if (sections.isEmpty())
            return {};
        sections.last().lines.append(block.text());
        // Overwritten by each body block, so the value that remains is the margin of the section's
        // final line, which is the gap before the next heading.
        sections.last().spaceBelow = block.blockFormat().bottomMargin();
    }
    return sections;
}

// Owns the plain top-level widget that a dialog is shown over. The widget is created by the
// member's initializer, so it already exists when the constructor body resizes and shows it.
class Window
{
public:
    explicit Window(QSize size)
    {
        m_widget->resize(size);
        m_widget->show();
    }
    QWidget *widget() const { return m_widget.get(); }
    // Runs the event loop until the window is exposed and gives false if that does not happen in
    // time. Tests that depend on real geometry or mouse positions call it first.
    bool exposed() const { return QTest::qWaitForWindowExposed(m_widget.get()); }

private:
    std::unique_ptr<QWidget> m_widget = std::make_unique<QWidget>();
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test makes its own window, so no dialog carries over from one to the
// next.
class TestHelpDialogs : public QObject
{
    Q_OBJECT

private slots:
    void guideSizeFollowsTheWindow_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<QSize>("guideSize");
        // The three rows fit 82% of the width up to 860 and 84% of the height up to 700. Here 800
        // gives 656 and 600 gives 504; at 1920 x 1080 both limits apply; at 1600 x 500 only the
        // width is limited, and the height is 420.
        QTest::newRow("800 x 600") << QSize(800, 600) << QSize(656, 504);
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QSize(860, 700);
        QTest::newRow("wide and low") << QSize(1600, 500) << QSize(860, 420);
    }

    void guideSizeFollowsTheWindow()
    {
        QFETCH(QSize, windowSize);
        QFETCH(QSize, guideSize);
        Window window(windowSize);
        QVERIFY(window.exposed());
        QCoro::Task<void> task = showUserGuideDialog(window.widget());
        auto *dialog = window.widget()->findChild<QDialog *>(QStringLiteral("userGuideDialog"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // The dialog itself covers the whole window, and the visible box is the panel inside it.
        // That is why the expected size is compared with the panel and not with the dialog.
        QCOMPARE(dialog->geometry(), window.widget()->geometry());
        auto *panel = dialog->findChild<QWidget *>(QStringLiteral("userGuideDialogPanel"));
        QVERIFY(panel);
        QCOMPARE(panel->size(), guideSize);

        // Resizing the window under the open guide resizes the guide with it.
        window.widget()->resize(800, 600);
        // Retried because the new size may reach the panel only after further events have been
        // handled.
        QTRY_COMPARE(panel->size(), QSize(656, 504));
        QCOMPARE(dialog->size(), QSize(800, 600));

        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(task.isReady());
    }

    void guideHoldsTheTenSectionsWordForWord()
    {
        const QList<GuideSection> sections = guideSections();
        QStringList titles;
        for (const GuideSection &section : sections) {
            titles.append(section.title());
            // Compares addresses to find the last element, so the loop variable has to stay a
            // reference; a copy would never match.
            QCOMPARE(section.isLast(), &section == &sections.last());
        }
        QCOMPARE(titles, expectedTitles);
        QCOMPARE(sections.first().body(),
                 QStringLiteral("Choose File > Open file, press Ctrl+O, or use the Choose a file button. Moorglass "
                                "opens only a small byte window, so the complete file is never loaded into memory. "
                                "Supported text-based formats include TXT, LOG, CSV, JSON, and similarly structured "
                                "plain files. A file dropped on the window, or named on the command line (moorglass "
                                "FILE), opens the same way."));
        QCOMPARE(sections.last().body(),
                 QStringLiteral("Errors are written to dated files in the logs folder beside the executable. If that "
                                "location is protected, the status bar reports that logging also failed. For a "
                                "stalled operation, use Cancel; close and reopen the file if it was modified or "
                                "removed by another program."));

        Window window(QSize(1024, 768));
        QCoro::Task<void> task = showUserGuideDialog(window.widget());
        auto *text = window.widget()->findChild<QTextEdit *>(QStringLiteral("user-guide-scroll"));
        QVERIFY(text);
        const QList<GuideSectionText> shown = readGuide(text->document());
        QCOMPARE(shown.size(), 10);
        for (qsizetype i = 0; i < shown.size(); ++i) {
            QCOMPARE(shown[i].heading, expectedTitles[i]);
            // Each line of a body is expected as its own block, so joining the blocks with
            // newlines must give the body back exactly.
            QCOMPARE(shown[i].lines.join(QLatin1Char('\n')), sections[i].body());
            // Every section leaves 22 below itself except the last, which ends flush with the padding.
            QCOMPARE(shown[i].spaceBelow, i == shown.size() - 1 ? 0.0 : 22.0);
        }
        QCOMPARE(shown[7].lines, expectedShortcutLines);
        QCOMPARE(text->document()->rootFrame()->frameFormat().bottomMargin(), 30.0);
        QCOMPARE(text->verticalScrollBar()->value(), 0);
        QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

        QTest::keyClick(text, Qt::Key_Escape);
        QTRY_VERIFY(task.isReady());
    }

    // Each key of the window's commands is on the guide's key list, all of a
    // command's keys on one line, which says what the command does unless it
    // names several commands.
    void guideListsEveryKeyOfTheWindowWithItsCommand()
    {
        // Splits the key part of a line into single keys: "Ctrl+L or Ctrl+G" gives two, and
        // "Ctrl++ or Ctrl+=, Ctrl+-, Ctrl+0" gives four. A slash does not split, so "Page Up/Page
        // Down" stays one entry.
        static const QRegularExpression separator(QStringLiteral(", | or "));
        const QStringList lines = guideSections().at(7).body().split(QLatin1Char('\n'));
        QHash<QString, qsizetype> lineOfKey;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            for (const QString &key : lines[i].section(QStringLiteral(": "), 0, 0).split(separator))
                lineOfKey.insert(key, i);
        }
        // The first pass over the commands counts how many have their keys on each line. The
        // second pass needs the finished counts to tell lines for a single command, whose text
        // must match, from shared ones.
        QHash<qsizetype, int> commandsOnLine;
        for (const Command &command : ViewerScreen::commands()) {
            const QStringList keys = CommandTable::keyNames(command);
            for (const QString &key : keys) {
                // Must come before the comparison below: value() returns 0 for an unknown key,
                // which would pass for a key on the first line.
                QVERIFY2(lineOfKey.contains(key), qPrintable(key));
                QCOMPARE(lineOfKey.value(key), lineOfKey.value(keys.first()));
            }
            if (!keys.isEmpty())
                ++commandsOnLine[lineOfKey.value(keys.first())];
        }
        for (const Command &command : ViewerScreen::commands()) {
            const QStringList keys = CommandTable::keyNames(command);
            // Commands without keys have no line in the guide, and testing for them first also
            // keeps first() from being called on an empty list.
            if (keys.isEmpty() || commandsOnLine.value(lineOfKey.value(keys.first())) > 1)
                continue;
            // Takes everything after the first colon and space, so a description that contains the
            // separator itself is still compared whole.
            QCOMPARE(lines[lineOfKey.value(keys.first())].section(QStringLiteral(": "), 1),
                     CommandTable::guideText(command));
        }
    }

    void guideTextCanBeSelectedAcrossSectionsAndCopied()
    {
        Window window(QSize(1024, 768));
        QVERIFY(window.exposed());
        QCoro::Task<void> task = showUserGuideDialog(window.widget());
        auto *text = window.widget()->findChild<QTextEdit *>(QStringLiteral("user-guide-scroll"));
        QVERIFY(text);
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(text->isReadOnly());

        // Drag from the first heading to the third one.
        const QTextDocument *document = text->document();
        QTextCursor from(document->findBlockByNumber(0));
        // The cursor returned has the match selected and its position at the end of it, so the
        // drag ends behind these words. It is null when the text is not found.
        QTextCursor to = document->find(QStringLiteral("Line numbers"));
        QVERIFY(!to.isNull());
        const QPoint start = text->cursorRect(from).center();
        const QPoint end = text->cursorRect(to).center();
        // cursorRect() gives viewport coordinates, so the mouse events go to the viewport and not
        // to the text edit around it. The move in between makes this a drag in steps.
        QTest::mousePress(text->viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(text->viewport(), (start + end) / 2);
        QTest::mouseMove(text->viewport(), end);
        QTest::mouseRelease(text->viewport(), Qt::LeftButton, {}, end);
        // Taken through the selection fragment because selectedText() separates paragraphs with
        // U+2029, while the checks below and the clipboard text use newlines.
        const QString selected = text->textCursor().selection().toPlainText();
        QVERIFY2(selected.startsWith(QStringLiteral("Getting started\nChoose File > Open file")), qPrintable(selected));
        QVERIFY2(selected.contains(QStringLiteral("\nNavigating a file\n")), qPrintable(selected));

        // Emptied first, so that text left by something else cannot be mistaken for the copy.
        QApplication::clipboard()->clear();
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), selected);
        QVERIFY(!task.isReady());

        QTest::keyClick(text, Qt::Key_Escape);
        QTRY_VERIFY(task.isReady());
    }

    void headerTexts()
    {
        Window window(QSize(1024, 768));
        QCoro::Task<void> task = showUserGuideDialog(window.widget());
        QWidget *w = window.widget();
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("userGuideTitle"))->text(),
                 QStringLiteral("Moorglass Viewer User Guide"));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("userGuideSubtitle"))->text(),
                 QStringLiteral("Viewing, searching, and filtering very large files"));
        QCOMPARE(w->findChild<QToolButton *>(QStringLiteral("userGuideCloseIcon"))->toolTip(), QStringLiteral("Close"));
        QCOMPARE(w->findChild<QPushButton *>(QStringLiteral("userGuideCloseButton"))->text(), QStringLiteral("Close"));
        QTest::keyClick(w->findChild<QDialog *>(), Qt::Key_Escape);
        QTRY_VERIFY(task.isReady());
    }

    void aboutTexts()
    {
        Window window(QSize(1024, 768));
        QCoro::Task<void> task = showAboutDialog(window.widget());
        QWidget *w = window.widget();
        auto *dialog = w->findChild<QDialog *>(QStringLiteral("aboutDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("aboutTitle"))->text(), QStringLiteral("Moorglass Viewer"));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("aboutSubtitle"))->text(),
                 QStringLiteral("Professional large-file inspection"));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("aboutVersion"))->text(), QStringLiteral("Version 1.0.0"));
        // The label's text is read as HTML and reduced to plain text, so the wording is checked
        // apart from its markup.
        QTextDocument description;
        description.setHtml(w->findChild<QLabel *>(QStringLiteral("aboutDescription"))->text());
        QCOMPARE(description.toPlainText(),
                 QStringLiteral("Moorglass Viewer is designed to inspect, search, filter, select, and copy very large "
                                "text-based files without editing the source."));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("aboutDescription"))->width(), 400);
        QCOMPARE(w->findChild<QPushButton *>(QStringLiteral("aboutCloseButton"))->text(), QStringLiteral("Close"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(task.isReady());
    }

    void dialogsClose_data()
    {
        QTest::addColumn<ShowDialog>("show");
        QTest::addColumn<QString>("dialogName");
        // Holds either the word "escape" or "outside", or else the object name of the button to
        // click.
        QTest::addColumn<QString>("how");
        // Stored as ShowDialog first because the value streamed into a row must have exactly the
        // type of its column; the bare function name would not.
        const ShowDialog guide = showUserGuideDialog;
        const ShowDialog about = showAboutDialog;
        QTest::newRow("guide: close icon") << guide << "userGuideDialog" << "userGuideCloseIcon";
        QTest::newRow("guide: footer button") << guide << "userGuideDialog" << "userGuideCloseButton";
        QTest::newRow("guide: Escape") << guide << "userGuideDialog" << "escape";
        QTest::newRow("guide: click beside") << guide << "userGuideDialog" << "outside";
        QTest::newRow("about: button") << about << "aboutDialog" << "aboutCloseButton";
        QTest::newRow("about: Escape") << about << "aboutDialog" << "escape";
        QTest::newRow("about: click beside") << about << "aboutDialog" << "outside";
    }

    void dialogsClose()
    {
        QFETCH(ShowDialog, show);
        QFETCH(QString, dialogName);
        QFETCH(QString, how);
        Window window(QSize(1024, 768));
        QVERIFY(window.exposed());
        QCoro::Task<void> task = show(window.widget());
        // A QPointer turns null when its object is deleted, which lets the end of the test tell a
        // destroyed dialog from a merely hidden one.
        QPointer<QDialog> dialog = window.widget()->findChild<QDialog *>(dialogName);
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *panel = dialog->findChild<QWidget *>(dialogName + QStringLiteral("Panel"));
        QVERIFY(panel);

        // A press inside the box, away from its controls, leaves it open.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, panel->geometry().topLeft() + QPoint(6, 6));
        // Gives a close that was only queued by the click the chance to happen before the dialog
        // is checked to be still open.
        QCoreApplication::processEvents();
        QVERIFY(dialog->isVisible());
        QVERIFY(!task.isReady());

        if (how == QLatin1String("escape")) {
            // The key goes where a user's would, to the focused child, so Escape must work from
            // there too. The dialog itself serves when no child has the focus.
            QWidget *focused = dialog->focusWidget() ? dialog->focusWidget() : dialog.data();
            QTest::keyClick(focused, Qt::Key_Escape);
        } else if (how == QLatin1String("outside")) {
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        } else {
            // Looked up by the common base class, so the same branch serves the tool button in the
            // header and the push buttons.
            auto *button = dialog->findChild<QAbstractButton *>(how);
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QTRY_VERIFY(task.isReady());
        QTRY_VERIFY(dialog.isNull());
    }

    void guideFocusesItsTextSoEscapeLeavesFromThere()
    {
        Window window(QSize(1024, 768));
        QCoro::Task<void> task = showUserGuideDialog(window.widget());
        auto *dialog = window.widget()->findChild<QDialog *>(QStringLiteral("userGuideDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->focusWidget(), dialog->findChild<QTextEdit *>(QStringLiteral("user-guide-scroll")));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(task.isReady());
    }

    void reopenedGuideStartsAtTheTop()
    {
        Window window(QSize(800, 600));
        QVERIFY(window.exposed());
        QCoro::Task<void> first = showUserGuideDialog(window.widget());
        auto *text = window.widget()->findChild<QTextEdit *>(QStringLiteral("user-guide-scroll"));
        QVERIFY(text);
        // The scroll range is known only once the text is laid out. Without the wait the maximum
        // could still be 0, the guide would never leave the top, and the check after reopening
        // would prove nothing.
        QTRY_VERIFY(text->verticalScrollBar()->maximum() > 0);
        text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
        QTest::keyClick(text, Qt::Key_Escape);
        QTRY_VERIFY(first.isReady());
        // The task can be ready before the old widgets are deleted. The next lookup uses the same
        // object name, so it could otherwise find the old text edit.
        QTRY_VERIFY(!window.widget()->findChild<QTextEdit *>(QStringLiteral("user-guide-scroll")));

        QCoro::Task<void> second = showUserGuideDialog(window.widget());
        text = window.widget()->findChild<QTextEdit *>(QStringLiteral("user-guide-scroll"));
        QVERIFY(text);
        QCOMPARE(text->verticalScrollBar()->value(), 0);
        QTest::keyClick(text, Qt::Key_Escape);
        QTRY_VERIFY(second.isReady());
    }

    void closingTheWindowCompletesTheTask()
    {
        // Held directly instead of through the Window helper, because the test has to destroy it
        // while the guide is still open.
        auto window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
        QCoro::Task<void> guide = showUserGuideDialog(window.get());
        QVERIFY(!guide.isReady());
        // Deletes the dialog along with its parent, without any of its own ways to close. The task
        // must still complete, or code awaiting it would wait forever.
        window.reset();
        QTRY_VERIFY(guide.isReady());
    }

    void withoutAWindowNothingIsShown()
    {
        QCoro::Task<void> guide = showUserGuideDialog(nullptr);
        QCoro::Task<void> about = showAboutDialog(nullptr);
        // Checked without running the event loop: with no parent the tasks must be complete as
        // soon as the calls return.
        QVERIFY(guide.isReady());
        QVERIFY(about.isReady());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void logoLoadsFromTheResource()
    {
        const QImage image(brandLogoPath());
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(512, 512));
        QVERIFY(!brandIcon().isNull());

        // A size of 38 at a pixel ratio of 2 gives 76 x 76 device pixels. The pixel() calls below
        // count device pixels as well, so x = 38 is the horizontal middle and y = 70 lies near the
        // bottom edge.
        const QImage logo = brandLogo(38, 9, 2.0).toImage();
        QCOMPARE(logo.size(), QSize(76, 76));
        QCOMPARE(logo.devicePixelRatio(), 2.0);
        // The rounded corner is cut away; the middle is the opaque tile.
        QCOMPARE(qAlpha(logo.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(logo.pixel(38, 70)), 255);
    }
};

QTEST_MAIN(TestHelpDialogs)
#include "tst_help_dialogs.moc"
