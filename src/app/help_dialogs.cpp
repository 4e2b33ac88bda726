/*
 * Shows the user guide and the about box as modal panels over the dimmed main window. Each entry
 * point builds a BarrierDialog for the window of its parent widget and hands it to runModal, which
 * opens it, suspends until it is closed or destroyed, and then has it deleted. Panels are laid out
 * in fixed pixel measures and coloured by style sheets that find widgets by object name, so names
 * and style rules must change together. The guide's text comes from sections that write themselves
 * one after another through a shared cursor, and its key list is generated from the command table.
 */
#include "help_dialogs.h"

#include "brand.h"
#include "command_table.h"
#include "theme.h"
#include "viewer_screen.h"

#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QToolButton>

#include <QCoroSignal>

#include <functional>

namespace {

// The families are tried in order, and the style hint steers Qt to another sans serif font if none
// is installed. The size is in pixels, like the margins and fixed sizes of the dialogs.
QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The colour is set in the label's own style sheet, and the transparent background lets the panel
// show through. The label has no parent yet: the caller must add it to a layout, which gives it
// one.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &colour, const QString &name)
{
    auto *label = new QLabel(text);
    label->setObjectName(name);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::css(colour)));
    return label;
}

// The logo is drawn for the window's device pixel ratio, so that it stays sharp on a scaled
// display. The window must not be null.
QLabel *logoLabel(QWidget *window, int size, int cornerRadius)
{
    auto *label = new QLabel;
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    label->setPixmap(brandLogo(size, cornerRadius, window->devicePixelRatioF()));
    return label;
}

// The line gets its colour from the #divider rule of the panel's style sheet, which is why it
// needs the object name.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

// Drawn larger than it is used: the header shows the 48 pixel drawing at 20, where the 4.5 pixel
// stroke comes out about 1.9 wide.
QIcon closeIcon()
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::bodyText, 4.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(14, 14), QPointF(34, 34));
    painter.drawLine(QPointF(34, 14), QPointF(14, 34));
    return QIcon(pixmap);
}

// Signals when a dialog is closed or destroyed with its window, so that the waiting task always completes.
class DialogWatch : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    // Both finished and destroyed lead here. The watch belongs to the waiting coroutine and not to
    // the dialog, so it can still signal while the dialog is going away.
    void closed();
};

// A dialog box centred over its parent's window on a dimmed barrier that covers the whole window. The
// window stays in view but is blocked; a press on the barrier beside the box closes the dialog, which a
// press on the blocked window itself could not do.
class BarrierDialog : public QDialog
{
public:
    using PanelSizing = std::function<QSize(QSize windowSize)>;

    // The window becomes the dialog's parent, so destroying it destroys the dialog too. The name
    // is also the stem of the panel's name: "aboutDialog" gives "aboutDialogPanel", which the
    // style rules refer to. Without a sizing function the panel takes the size its content asks
    // for.
    BarrierDialog(QWidget *window, const QString &name, PanelSizing panelSizing = {})
        : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
          m_window(window),
          m_panel(new QFrame(this)),
          m_panelSizing(std::move(panelSizing))
    {
        setObjectName(name);
        // Without this the barrier would be painted on an opaque background and hide the window
        // under it.
        setAttribute(Qt::WA_TranslucentBackground);
        m_panel->setObjectName(name + QStringLiteral("Panel"));
        m_panel->setAttribute(Qt::WA_StyledBackground);
        auto *layout = new QVBoxLayout(this);
        // The barrier covers the window exactly, even a window smaller than the box.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        layout->setContentsMargins(0, 0, 0, 0);
        // The alignment keeps the panel at its own size in the middle; without it the layout would
        // stretch the panel over the barrier.
        layout->addWidget(m_panel, 0, Qt::AlignCenter);
        // The dialog is a window of its own and does not move or resize with its parent, so it
        // listens to the parent's events and copies the geometry. The call after it sets the first
        // geometry.
        m_window->installEventFilter(this);
        followWindow();
    }

    QFrame *panel() const { return m_panel; }

protected:
    // Only watches: each event goes on to the base class, so the window still handles its own
    // moves and resizes.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
            followWindow();
        return QDialog::eventFilter(watched, event);
    }

    // Presses that the panel's children ignore also arrive here, hence the test. The panel is a
    // direct child, so its geometry and the event position share the dialog's coordinates.
    // Rejecting emits finished, which ends the wait in runModal.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (!m_panel->geometry().contains(event->position().toPoint()))
            reject();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), Theme::barrier);
        // A soft shadow under the box, a few widening translucent outlines.
        painter.setPen(Qt::NoPen);
        // The outlines overlap, so a point next to the box is covered by many and one further out
        // by few, which makes the shadow fade. Each is moved down by 6: the widest reaches 6
        // pixels above the box, 12 beside it and 18 below. The radius grows with the spread to
        // stay in line with the box's 16 pixel corners. The panel is painted afterwards and covers
        // the middle.
        for (int spread = 1; spread <= 12; ++spread) {
            painter.setBrush(Theme::dialogShadow);
            painter.drawRoundedRect(QRectF(m_panel->geometry()).adjusted(-spread, -spread + 6, spread, spread + 6),
                                    16 + spread, 16 + spread);
        }
    }

private:
    // Run at the start and on each move or resize of the window. Both are top-level windows, so
    // the geometry is in screen coordinates and can be copied as it is; it leaves out the window's
    // frame, so a title bar drawn by the system is not dimmed.
    void followWindow()
    {
        if (m_panelSizing)
            m_panel->setFixedSize(m_panelSizing(m_window->size()));
        setGeometry(m_window->geometry());
    }

    QWidget *m_window;
    QFrame *m_panel;
    // Gives the panel's size for a window size; empty for a panel that is sized by its content.
    PanelSizing m_panelSizing;
};

// Opens the dialog modal to its window and completes when it closes; the dialog is then deleted.
QCoro::Task<void> runModal(BarrierDialog *dialog)
{
    // The dialog may have been destroyed with its window when the coroutine resumes; the guard is
    // null then and the raw pointer must not be used.
    QPointer<BarrierDialog> guard(dialog);
    DialogWatch watch;
    // Both connections are made before the dialog opens, so that no way of closing it goes
    // unnoticed.
    QObject::connect(dialog, &QDialog::finished, &watch, &DialogWatch::closed);
    QObject::connect(dialog, &QObject::destroyed, &watch, &DialogWatch::closed);
    // Unlike exec(), this returns at once and runs no nested event loop; the waiting is done by
    // the coroutine below.
    dialog->open();
    co_await qCoro(&watch, &DialogWatch::closed);
    // Deletion is left to the event loop, because a signal of the dialog may still be on its way
    // through its receivers.
    if (guard)
        guard->deleteLater();
}

// A share of the window with an upper limit: a window of 1000 by 800 gives 820 by 672, one of 1920
// by 1080 reaches both limits and gives 860 by 700.
QSize userGuideSize(QSize windowSize)
{
    return QSize(qRound(qMin(0.82 * windowSize.width(), 860.0)), qRound(qMin(0.84 * windowSize.height(), 700.0)));
}

QWidget *userGuideHeader(BarrierDialog *dialog)
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("userGuideHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(24, 20, 16, 16);
    row->setSpacing(0);
    row->addWidget(logoLabel(dialog->parentWidget(), 38, 9));
    row->addSpacing(12);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(textLabel(QStringLiteral("Moorglass Viewer User Guide"), uiFont(20, QFont::Bold),
                                Theme::titleText, QStringLiteral("userGuideTitle")));
    titles->addWidget(textLabel(QStringLiteral("Viewing, searching, and filtering very large files"), uiFont(12),
                                Theme::mutedText, QStringLiteral("userGuideSubtitle")));
    // The titles take the spare width, which pushes the close button to the right edge.
    row->addLayout(titles, 1);

    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("userGuideCloseIcon"));
    close->setIcon(closeIcon());
    close->setIconSize(QSize(20, 20));
    // Half of this size is the 19 pixel radius in the style sheet, which makes the hover
    // background a circle.
    close->setFixedSize(38, 38);
    close->setToolTip(QStringLiteral("Close"));
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    row->addWidget(close);
    return header;
}

QTextEdit *userGuideText()
{
    // The view owns the guide's scroll position: a new view per dialog starts at the top.
    auto *text = new QTextEdit;
    text->setObjectName(QStringLiteral("user-guide-scroll"));
    text->setReadOnly(true);
    // Comes after setReadOnly, which sets the interaction flags itself.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFrameShape(QFrame::NoFrame);
    // An always visible bar keeps the text width constant; long lines wrap, so no horizontal bar
    // is needed.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QTextDocument *document = text->document();
    // The guide is only written once, so its insertions need no undo history.
    document->setUndoRedoEnabled(false);
    // Set before the padding below, since it resets the margins of the root frame.
    document->setDocumentMargin(0);
    // This is a copy of the format; the margins take effect only when it is set on the frame
    // again.
    QTextFrameFormat padding = document->rootFrame()->frameFormat();
    padding.setLeftMargin(28);
    padding.setTopMargin(22);
    padding.setRightMargin(34);
    padding.setBottomMargin(30);
    document->rootFrame()->setFrameFormat(padding);

    // One cursor serves all sections: each starts where the one before it stopped, so their order
    // in the list is their order in the guide.
    QTextCursor cursor(document);
    for (const GuideSection &section : guideSections())
        section.build(cursor);
    // The view's own caret was pushed along by the inserted text; this puts it back at the top.
    text->moveCursor(QTextCursor::Start);
    return text;
}

QWidget *userGuideFooter(BarrierDialog *dialog)
{
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("userGuideFooter"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 10, 18, 10);
    // The stretch takes the spare width and keeps the button at the right.
    row->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("userGuideCloseButton"));
    close->setFont(uiFont(14, QFont::DemiBold));
    close->setCursor(Qt::PointingHandCursor);
    // Accepting here and rejecting from the header icon come to the same: both emit finished, and
    // the result is not read.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    return footer;
}

// The rules are set on the panel and apply to the widgets inside it, by name or by type.
QString userGuideStyle()
{
    return QStringLiteral(R"(
#userGuideDialogPanel { background: %1; border-radius: 16px; }
#userGuideHeader, #userGuideFooter { background: transparent; }
#divider { background: %2; }
QTextEdit { background: %1; border: none; selection-background-color: %3; selection-color: %4; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 4px 3px 4px 0; }
QScrollBar::handle:vertical { background: %5; border-radius: 4px; min-height: 36px; }
QScrollBar::handle:vertical:hover { background: %6; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QToolButton { border: none; border-radius: 19px; background: transparent; }
QToolButton:hover { background: %7; }
QToolButton:pressed { background: %8; }
QPushButton { background: %9; color: %10; border: none; border-radius: 9px; padding: 9px 22px; }
QPushButton:hover { background: %11; }
QPushButton:pressed { background: %12; }
)")
        .arg(Theme::css(Theme::surface), Theme::css(Theme::border), Theme::css(Theme::guideSelection),
             Theme::css(Theme::titleText), Theme::css(Theme::scrollHandle), Theme::css(Theme::scrollHandleHover),
             Theme::css(Theme::hoverFill), Theme::css(Theme::pressedFill), Theme::css(Theme::accent))
        .arg(Theme::css(Theme::onAccent), Theme::css(Theme::accentHover), Theme::css(Theme::accentPressed));
}

// The button has no fill until it is hovered or pressed, so it reads as a link in the accent
// colour.
QString aboutStyle()
{
    return QStringLiteral(R"(
#aboutDialogPanel { background: %1; border-radius: 16px; }
QPushButton { background: transparent; color: %2; border: none; border-radius: 9px; padding: 9px 14px; }
QPushButton:hover { background: %3; }
QPushButton:pressed { background: %4; }
)")
        .arg(Theme::css(Theme::surface), Theme::css(Theme::accent), Theme::css(Theme::linkHover),
             Theme::css(Theme::linkPressed));
}

// Header, text and footer are stacked with dividers between them. The panel's size is fixed by
// userGuideSize, so the text has to scroll in what the other parts leave.
BarrierDialog *buildUserGuide(QWidget *window)
{
    auto *dialog = new BarrierDialog(window, QStringLiteral("userGuideDialog"), userGuideSize);
    dialog->setWindowTitle(QStringLiteral("Moorglass Viewer User Guide"));
    QFrame *panel = dialog->panel();
    panel->setStyleSheet(userGuideStyle());
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(userGuideHeader(dialog));
    column->addWidget(divider());
    QTextEdit *text = userGuideText();
    // Only the text has a stretch factor, so it alone takes the height that is left over.
    column->addWidget(text, 1);
    column->addWidget(divider());
    column->addWidget(userGuideFooter(dialog));
    // Gives the keyboard to the text, so that the guide can be scrolled by keys without a click
    // first.
    text->setFocus();
    return dialog;
}

// No sizing function is passed: the box is as large as its content, whatever the size of the
// window.
BarrierDialog *buildAbout(QWidget *window)
{
    auto *dialog = new BarrierDialog(window, QStringLiteral("aboutDialog"));
    dialog->setWindowTitle(QStringLiteral("About Moorglass Viewer"));
    QFrame *panel = dialog->panel();
    panel->setStyleSheet(aboutStyle());
    auto *column = new QVBoxLayout(panel);
    // Holds the panel at the size its layout asks for. The 400 pixel text and the margins of 24 on
    // both sides make it at least 448 wide.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *title = new QHBoxLayout;
    title->setContentsMargins(24, 24, 24, 8);
    title->setSpacing(0);
    title->addWidget(logoLabel(window, 44, 10));
    title->addSpacing(13);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(textLabel(QStringLiteral("Moorglass Viewer"), uiFont(20), Theme::titleText,
                                QStringLiteral("aboutTitle")));
    titles->addWidget(textLabel(QStringLiteral("Professional large-file inspection"), uiFont(11), Theme::mutedText,
                                QStringLiteral("aboutSubtitle")));
    title->addLayout(titles, 1);
    column->addLayout(title);

    auto *content = new QVBoxLayout;
    content->setContentsMargins(24, 8, 24, 8);
    content->setSpacing(0);
    // The version macro has to expand to a string literal, since QStringLiteral is evaluated at
    // compile time.
    QLabel *version = textLabel(QStringLiteral("Version ") + QStringLiteral(MOORGLASS_VERSION),
                                uiFont(14, QFont::Medium), Theme::strongText, QStringLiteral("aboutVersion"));
    content->addWidget(version);
    content->addSpacing(16);
    const QString description = QStringLiteral("Moorglass Viewer is designed to inspect, search, filter, select, "
                                               "and copy very large text-based files without editing the source.");
    // The markup is there for the line height, which QLabel has no setter for. Escaping keeps
    // characters of the description from being read as tags.
    QLabel *body = textLabel(QStringLiteral("<div style=\"line-height: 140%;\">%1</div>").arg(description.toHtmlEscaped()),
                             uiFont(14), Theme::bodyText, QStringLiteral("aboutDescription"));
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    // A wrapped label has no natural width; fixing it settles where the lines break and with that
    // how high the box becomes.
    body->setFixedWidth(400);
    version->setFixedWidth(400);
    content->addWidget(body);
    column->addLayout(content);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(24, 16, 24, 20);
    actions->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("aboutCloseButton"));
    close->setFont(uiFont(14, QFont::DemiBold));
    close->setCursor(Qt::PointingHandCursor);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    actions->addWidget(close);
    column->addLayout(actions);
    return dialog;
}

} // namespace

// Without a parent there is no window to cover, and the task completes at once. The dialog is
// given the top-level window, since the barrier copies its screen geometry. The task completes
// when the dialog closes.
QCoro::Task<void> showUserGuideDialog(QWidget *parent)
{
    if (!parent)
        co_return;
    co_await runModal(buildUserGuide(parent->window()));
}

// Follows the same steps as the user guide, including the immediate return for a null parent.
QCoro::Task<void> showAboutDialog(QWidget *parent)
{
    if (!parent)
        co_return;
    co_await runModal(buildAbout(parent->window()));
}

// isLast only affects spacing: it drops the gap after the section's final line.
GuideSection::GuideSection(QString title, QString body, bool isLast)
    : m_title(std::move(title)), m_body(std::move(body)), m_isLast(isLast)
{
}

// Writes a heading block and then one block for each line of the body, and leaves the cursor at
// the end for the next section.
void GuideSection::build(QTextCursor &cursor) const
{
    QTextBlockFormat heading;
    heading.setBottomMargin(7);
    // Marks the block as a heading in its format, so that headings can be told from body lines
    // without comparing fonts.
    heading.setProperty(HeadingProperty, true);
    QTextCharFormat headingText;
    // Takes over all properties of the font, also those uiFont left at their defaults.
    headingText.setFont(uiFont(15, QFont::Bold), QTextCharFormat::FontPropertiesAll);
    headingText.setForeground(Theme::strongText);
    // An empty document already holds the block the first heading goes in.
    if (cursor.document()->isEmpty()) {
        // Inserting a block here instead would leave an empty line above the first heading.
        cursor.setBlockFormat(heading);
        cursor.setBlockCharFormat(headingText);
    } else {
        cursor.insertBlock(heading, headingText);
    }
    cursor.insertText(m_title, headingText);

    QTextCharFormat bodyText;
    bodyText.setFont(uiFont(13), QTextCharFormat::FontPropertiesAll);
    bodyText.setForeground(Theme::bodyText);
    // Each line becomes a block of its own, which is how the key list gets one row for each entry.
    // An empty body still gives one empty line.
    const QStringList lines = m_body.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QTextBlockFormat line;
        line.setLineHeight(155, QTextBlockFormat::ProportionalHeight);
        // The gap goes under the last line of a section only. The last section has none, as the
        // bottom margin of the root frame closes the guide.
        if (i == lines.size() - 1 && !m_isLast)
            line.setBottomMargin(22);
        cursor.insertBlock(line, bodyText);
        cursor.insertText(lines[i], bodyText);
    }
}

namespace {

// A line of the guide's key list: commands of the window, named with their
// keys by the command table, or keys the text itself handles.
struct KeyLine
{
    // A line without commands must have its own text, because keyList otherwise takes the wording
    // from the first command.
    QList<CommandId> commands;
    // The keys the text handles, or what opens the menus before the command's own.
    QStringList keys = {};
    // The line's own wording, for keys the text handles or several commands.
    QString text = {};
};

// Makes one row of keys, a colon and a description for each entry, in the order listed. Taking
// keys and wording from the command table keeps the guide in step with the commands.
QString keyList()
{
    const QList<Command> &commands = ViewerScreen::commands();
    using enum CommandId;
    const QList<KeyLine> lines = {
        {{openFile}},
        {{closeFile}},
        {{reload}},
        {{follow}},
        {{focusSearch}},
        {{goToLine}},
        {{findNext}},
        {{findPrevious}},
        {{saveFiltered}},
        {{}, {QStringLiteral("Page Up/Page Down")}, QStringLiteral("Move one viewport")},
        {{}, {QStringLiteral("Ctrl+Home/Ctrl+End")}, QStringLiteral("File beginning/end")},
        {{},
         {QStringLiteral("Up/Down")},
         QStringLiteral("Move the caret one line; with Shift, select; with Ctrl, scroll")},
        {{}, {QStringLiteral("Ctrl+Left/Ctrl+Right")}, QStringLiteral("Move the caret by words; with Shift, select")},
        {{}, {QStringLiteral("Ctrl+A")}, QStringLiteral("Select the displayed window")},
        {{}, {QStringLiteral("Ctrl+C")}, QStringLiteral("Copy the selection")},
        {{analyze}},
        {{filterLines}},
        {{filterOut}},
        {{clearFilter}},
        {{backToFiltered}},
        {{matchCase}},
        {{wholeWord}},
        {{regularExpression}},
        {{zoomIn, zoomOut, actualSize}, {},
         QStringLiteral("Larger, smaller or actual text size (also Ctrl+wheel)")},
        {{openMenu}, CommandTable::menuKeyNames(commands)},
        {{userGuide}},
        {{about}},
        {{exit}},
    };
    QStringList texts;
    // The written return type keeps this a reference; a deduced one would copy the command on each
    // call.
    const auto command = [&commands](CommandId id) -> const Command & { return CommandTable::command(commands, id); };
    for (const KeyLine &line : lines) {
        QStringList keys = line.keys;
        // The keys of a single command are merged with the line's own into one group of
        // alternatives. Several commands each add a group, so the zoom row has three, separated by
        // commas. With no commands the loop adds nothing and the line's own keys stand alone.
        if (line.commands.size() == 1) {
            keys = {CommandTable::alternatives(keys + CommandTable::keyNames(command(line.commands[0])))};
        } else {
            for (const CommandId id : line.commands)
                keys.append(CommandTable::alternatives(CommandTable::keyNames(command(id))));
        }
        // The line's own wording wins; the first command is read only when there is none.
        const QString text = line.text.isEmpty() ? CommandTable::guideText(command(line.commands[0])) : line.text;
        texts.append(keys.join(QStringLiteral(", ")) + QStringLiteral(": ") + text);
    }
    // GuideSection::build splits the body at these line feeds again.
    return texts.join(QLatin1Char('\n'));
}

} // namespace

// The texts, with the key list among them, are put together on the first call and kept; each call
// makes new sections from them.
QList<GuideSection> guideSections()
{
    static const QList<std::pair<QString, QString>> texts = {
    {QStringLiteral("Getting started"),
     QStringLiteral("Choose File > Open file, press Ctrl+O, or use the Choose a file button. Moorglass opens "
                    "only a small byte window, so the complete file is never loaded into memory. Supported "
                    "text-based formats include TXT, LOG, CSV, JSON, and similarly structured plain files. A file "
                    "dropped on the window, or named on the command line (moorglass FILE), opens the same way.")},
    {QStringLiteral("Navigating a file"),
     QStringLiteral("Use the vertical position control on the right to jump through the complete file. "
                    "Mouse-wheel scrolling moves within the current window and automatically loads an adjacent "
                    "window at an edge. Up/Down moves the caret by one line and the view follows it (Ctrl+Up/Ctrl+Down "
                    "scrolls without it), Page Up/Page Down moves by a viewport, and Ctrl+Home or Ctrl+End jumps to "
                    "the beginning or final window. Ctrl+L or Ctrl+G goes to a line number, a byte offset (@1024 or "
                    "0x400) or a percentage (75%), shown at the top of the view, marked and with the caret on it.")},
    {QStringLiteral("Line numbers and statistics"),
     QStringLiteral("TXT, LOG, and CSV files are counted in the background and show exact line totals when "
                    "analysis finishes. JSON files show an object count instead of a line count. File analysis "
                    "runs separately from the interface and can be restarted from File > Re-analyze file "
                    "statistics.")},
    {QStringLiteral("Searching"),
     QStringLiteral("Enter text and choose Find, press Enter, or use F3. Shift+F3 searches backward. The "
                    "buttons at the end of the search field, also in the Search menu, match case (Aa), whole "
                    "words only (ab) or a regular expression (.*), one line at a time. Every match in view is "
                    "highlighted; the current one is the stronger. Search streams through the file without "
                    "building an in-memory index. Cancel stops the active search immediately.")},
    {QStringLiteral("Filtering TXT, LOG, and CSV"),
     QStringLiteral("Filter lines creates a temporary, read-only result containing complete matching lines. The "
                    "gutter shows the result line and original source line or row. The source file is never "
                    "changed. Use File > Save filtered view as to export clean data without Moorglass source "
                    "labels. Filter out matching lines (Shift+click the filter button) keeps the lines without a "
                    "match instead. Double-click a result line, or press Enter on it, to see it in the source; Back "
                    "to filtered view or Alt+Left returns to the result where you left it.")},
    {QStringLiteral("Filtering JSON"),
     QStringLiteral("For JSON, filtering retains the nearest complete object containing the matched text. Each "
                    "object is emitted once, and the result is a valid JSON array. Braces inside quoted strings "
                    "are handled correctly. Malformed or incomplete JSON is reported in the status bar and log. "
                    "Filter out matching lines keeps the objects without a match instead.")},
    {QStringLiteral("Selection and copying"),
     QStringLiteral("The viewer is permanently read-only. Drag to select text and use Ctrl+C or the native "
                    "context menu to copy. Selection applies to the currently displayed window; Moorglass "
                    "intentionally does not place multi-gigabyte ranges on the clipboard. Double-click selects a "
                    "word and triple-click a line; Ctrl+A selects the text of the displayed window, so copying "
                    "is bounded by that window.")},
    {QStringLiteral("Keyboard shortcuts"), keyList()},
    {QStringLiteral("Performance notes"),
     QStringLiteral("Moorglass uses format-specific, byte-bounded display windows. JSON, CSV, and filtered "
                    "results use smaller windows because minified JSON and very wide CSV rows are expensive for "
                    "desktop text layout. Search, filtering, and statistics use background workers to keep the "
                    "window responsive.")},
    {QStringLiteral("Troubleshooting & logs"),
     QStringLiteral("Errors are written to dated files in the logs folder beside the executable. If that "
                    "location is protected, the status bar reports that logging also failed. For a stalled "
                    "operation, use Cancel; close and reopen the file if it was modified or removed by another "
                    "program.")},
    };
    QList<GuideSection> sections;
    // The last entry is found by its position, so sections can be added or reordered without
    // moving a flag. With the ten here, index 9 is the last.
    for (qsizetype i = 0; i < texts.size(); ++i)
        sections.append(GuideSection(texts[i].first, texts[i].second, i == texts.size() - 1));
    return sections;
}

#include "help_dialogs.moc"
