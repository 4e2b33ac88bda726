/*
 * Builds the viewer's main window and keeps its widgets in step with one ViewerScreenState. Menu
 * commands, fields, buttons, dropped files, the text surface and the slider turn user input into
 * calls on the state; the state answers with signals, and its `changed` signal leads to refresh(),
 * which writes the widgets anew from what the state reports. Menu entries, shortcuts and the
 * option buttons in the search field share the actions of one command table, so the top bar that
 * creates the table has to be built before the tool panel that takes actions from it. Further down
 * come the file dialogs, which are awaited as coroutines, and the redraw, scroll and focus
 * functions that work on the surface and the search field. Disposing the state is the last step on
 * each way out: closing, exiting and destruction.
 */
#include "viewer_screen.h"

#include "brand.h"
#include "command_table.h"
#include "file_kind.h"
#include "go_to_input.h"
#include "help_dialogs.h"
#include "icons.h"
#include "status_bar.h"
#include "surface/text_surface.h"
#include "text_match_finder.h"
#include "theme.h"
#include "viewer_area.h"
#include "viewer_screen_state.h"
#include "viewer_typography.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by the buttons' fixed size, the text margin that keeps the query clear of them and the
// arithmetic in placeOptionButtons(), so a change here moves all three together.
const QSize optionButtonSize(30, 28);

// The parent owns the label, so a caller may let go of the pointer once the label is in a layout.
QLabel *label(const QString &text, const QString &style, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setStyleSheet(style);
    return result;
}

// The table hands a command the window it is built on: a viewer screen.
Command::Run onScreen(std::function<void(ViewerScreen &)> run)
{
    // The cast has no check at run time, so a table that holds these commands must be given a
    // ViewerScreen as its window, as buildMenu() does. The callable is moved into the closure,
    // which keeps it alive as long as the command.
    return [run = std::move(run)](QWidget &window) { run(static_cast<ViewerScreen &>(window)); };
}

// The same adapter for questions about the screen, such as whether an entry is enabled or checked.
// The screen arrives as a const reference, since asking should not change it.
Command::Predicate whenScreen(std::function<bool(const ViewerScreen &)> holds)
{
    return [holds = std::move(holds)](const QWidget &window) {
        return holds(static_cast<const ViewerScreen &>(window));
    };
}

// For labels that depend on the state: the text is worked out each time the function is called,
// where a plain .label is fixed when the command is declared.
std::function<QString(const QWidget &)> labelOnScreen(std::function<QString(const ViewerScreen &)> label)
{
    return [label = std::move(label)](const QWidget &window) {
        return label(static_cast<const ViewerScreen &>(window));
    };
}

// Builds an on/off command. Running it reads the current value through isOn and hands the opposite
// to set: with match case off, isOn gives false and setMatchCase(true) is called. The check mark
// uses the same isOn, so it cannot disagree with what the next click will do. isOn is a plain
// function pointer, so the lambdas passed for it must capture nothing.
Command option(CommandId id, const QString &menu, const QString &label, QList<QKeySequence> keys,
               const QString &buttonText, bool (*isOn)(const ViewerScreenState &),
               void (ViewerScreenState::*set)(bool), bool separated = false)
{
    return {.id = id,
            .menu = {menu},
            .label = label,
            .keys = std::move(keys),
            .run = onScreen([isOn, set](ViewerScreen &screen) { (screen.state()->*set)(!isOn(*screen.state())); }),
            .checked = whenScreen([isOn](const ViewerScreen &screen) { return isOn(*screen.state()); }),
            .buttonText = buttonText,
            .separated = separated};
}

// Builds one entry of the encoding submenu. An empty choice stands for automatic detection; as an
// empty optional equals only another empty one, the detect entry is checked just while no encoding
// has been picked by hand, and picking it passes the empty value back to the state.
Command encoding(CommandId id, const QStringList &menu, const QString &label, std::optional<TextFileEncoding> choice,
                 bool separated = false)
{
    return {.id = id,
            .menu = menu,
            .label = label,
            .run = onScreen([choice](ViewerScreen &screen) { screen.state()->chooseEncoding(choice); }),
            .checked = whenScreen(
                [choice](const ViewerScreen &screen) { return screen.state()->encodingChoice() == choice; }),
            .separated = separated};
}

} // namespace

// The state is created before any widget because the builders connect their signals to it. The
// rest of the order matters too: the viewer area comes before anything that calls surface(), and
// refresh() comes last because it touches nearly every widget made here.
ViewerScreen::ViewerScreen(QWidget *parent)
    : QWidget(parent), m_state(new ViewerScreenState(this, {}, this))
{
    setWindowTitle(QLatin1String(applicationTitle));
    setWindowIcon(brandIcon());
    resize(1280, 820);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);

    m_viewerArea = new ViewerArea(this);
    m_emptyState = buildEmptyState();
    m_viewerStack = new QStackedWidget(this);
    // A stacked widget shows the first page added to it, so the empty state is what stands there
    // until refresh() picks a page.
    m_viewerStack->addWidget(m_emptyState);
    m_viewerStack->addWidget(m_viewerArea);
    m_statusBar = new StatusBar(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // buildTopBar() creates m_commands by way of buildMenu(), and buildToolPanel() takes actions
    // from it for the filter button and the option buttons, so these two calls cannot be swapped.
    column->addWidget(buildTopBar());
    column->addWidget(buildToolPanel());
    column->addWidget(m_viewerStack, 1);
    column->addWidget(m_statusBar);

    TextSurface *text = surface();
    text->keyHandler = [this](QKeyEvent *event) { return m_state->handleViewerKey(event->key(), event->modifiers()); };
    connect(text, &TextSurface::verticalScrolled, m_state, [this] { m_state->handleLocalScroll(); });
    connect(text, &TextSurface::wheelAtEdge, m_state, [this](double dy) { m_state->handleWheelAtEdge(dy); });
    connect(text, &TextSurface::scrolledByUser, m_state, [this](double dy) { m_state->handleUserScroll(dy); });
    // Queued: the surface finds matches while it paints.
    connect(
        text, &TextSurface::matchesFailed, m_state, [this](const QString &error) { m_state->reportMatchFailure(error); },
        Qt::QueuedConnection);
    connect(text, &TextSurface::zoomRequested, this, [this](int steps) {
        int percent = ViewerTypography::zoomPercent();
        // One signal can carry several steps. Each goes through the typography's own sequence of
        // sizes, and the result is applied once at the end: steps = -2 calls smallerZoom() twice
        // and setZoom() once, so the surface lays out its text a single time.
        for (int i = 0; i < std::abs(steps); ++i)
            percent = steps > 0 ? ViewerTypography::largerZoom(percent) : ViewerTypography::smallerZoom(percent);
        setZoom(percent);
    });
    connect(text, &TextSurface::lineActivated, m_state, [this](qsizetype lineIndex, qsizetype characterIndex) {
        m_state->showSourceOfResult(lineIndex, characterIndex);
    });
    connect(text, &TextSurface::selectionChanged, m_state, [this, text](qsizetype, qsizetype, bool byUser) {
        // The two positions in the signal are left unused. The selection is read from the surface
        // as anchor and caret, which keeps the direction in which it was made.
        m_state->handleViewerSelectionChanged(TextSelection{text->anchor(), text->caret()}, byUser);
    });
    connect(m_viewerArea, &ViewerArea::sliderDragStarted, m_state, &ViewerScreenState::sliderDragStarted);
    connect(m_viewerArea, &ViewerArea::sliderValueChanged, m_state, &ViewerScreenState::sliderValueChanged);
    connect(m_viewerArea, &ViewerArea::sliderDragEnded, m_state, [this](double value) { m_state->sliderDragEnded(value); });

    // `changed` is the broad signal and redoes the whole screen. The ones below it are narrower
    // and update just the status bar or the slider, so a state change that affects menus, buttons
    // or the shown text has to come through `changed`.
    connect(m_state, &ViewerScreenState::changed, this, &ViewerScreen::refresh);
    const auto rebuildStatusBar = [this] { m_statusBar->rebuild(m_state->statusSnapshot()); };
    connect(m_state, &ViewerScreenState::caretMoved, m_statusBar, rebuildStatusBar);
    connect(m_state, &ViewerScreenState::progressChanged, m_statusBar,
            [this] { m_statusBar->refreshProgress(m_state->statusSnapshot()); });
    // Together with the slider connections above this makes a circle from slider to state and
    // back. It does not run on, because setSliderValue() counts as a program update and emits no
    // signal in return.
    connect(m_state, &ViewerScreenState::globalPositionChanged, m_viewerArea, &ViewerArea::setSliderValue);
    // The position metric is the view's.
    connect(m_state, &ViewerScreenState::globalPositionChanged, m_statusBar, rebuildStatusBar);
    // Puts the title, menus, page and status bar in their starting condition without waiting for
    // the state's first `changed`.
    refresh();
}

ViewerScreen::~ViewerScreen()
{
    // closeEvent() or exitNow() may have disposed the state already, so dispose() must tolerate
    // being called again. Calling it in the destructor's body means the child widgets still exist,
    // as QWidget deletes them afterwards.
    m_state->dispose();
}

TextSurface *ViewerScreen::surface() const
{
    return m_viewerArea->surface();
}

void ViewerScreen::closeEvent(QCloseEvent *event)
{
    // Closing a widget does not by itself destroy it, so the state is disposed here rather than
    // left to the destructor, which may run much later.
    m_state->dispose();
    event->accept();
}

void ViewerScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The shortcuts, and the keys of a text already shown, work before the
    // user clicks anything.
    if (!QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget())) {
        // Reached only when no widget inside the screen has the focus. isAncestorOf() is false for
        // the screen itself, so a screen that holds the focus passes it on to the surface once a
        // text is showing.
        if (m_viewerStack->currentWidget() == m_viewerArea)
            surface()->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
}

namespace {

// The local file a drag carries, when it carries exactly one.
std::optional<QString> droppedFile(const QMimeData *data)
{
    // The order of the tests matters: the null check guards the calls after it, and the size check
    // guards constFirst(), which must not be used on an empty list. Two files dragged together, or
    // a single web address, give an empty result.
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().constFirst().isLocalFile())
        return std::nullopt;
    return data->urls().constFirst().toLocalFile();
}

// A viewer only reads what is dropped: a move would let the source delete
// the user's file once the drop is accepted.
std::optional<Qt::DropAction> readingAction(Qt::DropActions offered)
{
    // Copy is preferred, then link. An offer of move and link gives link; an offer of move alone
    // gives nothing, and both drag handlers then turn the drag away.
    if (offered & Qt::CopyAction)
        return Qt::CopyAction;
    if (offered & Qt::LinkAction)
        return Qt::LinkAction;
    return std::nullopt;
}

} // namespace

// Returning early leaves the event unaccepted, so Qt delivers no drop for that drag. The test is
// the same as in dropEvent(), which keeps the pointer's feedback true to what a drop would do.
void ViewerScreen::dragEnterEvent(QDragEnterEvent *event)
{
    const std::optional<Qt::DropAction> action = readingAction(event->possibleActions());
    if (!droppedFile(event->mimeData()) || !action)
        return;
    // The action is set explicitly because the one the source proposes may be a move;
    // acceptProposedAction() would agree to that.
    event->setDropAction(*action);
    event->accept();
}

void ViewerScreen::dropEvent(QDropEvent *event)
{
    // Worked out again from this event instead of being remembered from dragEnterEvent(), since
    // the drop brings its own data and its own set of possible actions.
    const std::optional<QString> path = droppedFile(event->mimeData());
    const std::optional<Qt::DropAction> action = readingAction(event->possibleActions());
    if (!path || !action)
        return;
    event->setDropAction(*action);
    event->accept();
    m_state->openPath(*path);
}

// --- Top bar and menus ------------------------------------------------------------------------

QWidget *ViewerScreen::buildTopBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("topBar"));
    // Lets Qt draw the style sheet's background on a plain widget. The rule below selects by
    // object name, so that the background is not inherited as a rule by every child widget of the
    // bar.
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(56);
    bar->setStyleSheet(QStringLiteral("#topBar { background: %1; }").arg(Theme::css(Theme::topBar)));

    auto *logo = new QLabel(bar);
    logo->setFixedSize(32, 32);
    logo->setPixmap(brandLogo(32, 8, devicePixelRatioF()));
    auto *glow = new QGraphicsDropShadowEffect(logo);
    glow->setColor(Theme::logoGlow);
    glow->setBlurRadius(16);
    glow->setOffset(0, 0);
    logo->setGraphicsEffect(glow);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->setContentsMargins(0, 0, 0, 0);
    QLabel *title = label(QStringLiteral("Moorglass"),
                          QStringLiteral("color: %1; font-size: 16px; font-weight: bold; letter-spacing: 0.2px;")
                              .arg(Theme::css(Theme::topBarTitle)),
                          bar);
    QLabel *subtitle = label(QStringLiteral("LARGE FILE VIEWER"),
                             QStringLiteral("color: %1; font-size: 8px; font-weight: 600; letter-spacing: 1.35px;")
                                 .arg(Theme::css(Theme::topBarSubtitle)),
                             bar);
    titles->addStretch();
    titles->addWidget(title);
    titles->addWidget(subtitle);
    titles->addStretch();

    // Cutting a long name in the middle keeps both its beginning and its extension readable.
    // refresh() supplies the name, repeats it in full as the tooltip and hides the chip while no
    // file is open.
    auto *chip = new ElidedLabel(Qt::ElideMiddle, ElidedLabel::Fit::maximumWidth, bar);
    chip->setMaximumWidth(340);
    chip->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: %2; border: 1px solid %3;"
                                       "border-radius: 7px; padding: 6px 10px;")
                            .arg(Theme::css(Theme::fileChipText), Theme::css(Theme::fileChip),
                                 Theme::css(Theme::fileChipBorder)));
    m_fileChip = chip;

    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(0);
    row->addWidget(logo);
    row->addSpacing(10);
    row->addLayout(titles);
    row->addSpacing(26);
    row->addWidget(buildMenu(), 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_fileChip, 0, Qt::AlignVCenter);
    return bar;
}

// Besides returning the menu bar this creates m_commands, which the rest of the window depends on,
// and keeps the bar in m_menuBar for openFirstMenu().
QWidget *ViewerScreen::buildMenu()
{
    auto *bar = new QMenuBar(this);
    // Keeps the bar inside the window's top row on desktops where Qt would otherwise hand it to a
    // global menu outside the window.
    bar->setNativeMenuBar(false);
    bar->setStyleSheet(QStringLiteral(
        "QMenuBar { background: transparent; border: none; padding: 0px; }"
        "QMenuBar::item { color: %1; background: transparent; padding: 0px 12px; min-height: 38px;"
        "  border-radius: 7px; }"
        "QMenuBar::item:selected, QMenuBar::item:pressed { background: %2; }")
                           .arg(Theme::css(Theme::menuBarText), Theme::css(Theme::menuBarHover)));
    bar->setFixedHeight(38);
    m_menuBar = bar;
    // The underlined letters open the menus with Alt and pick entries in them.
    m_commands = std::make_unique<CommandTable>(commands(), this, bar);
    return bar;
}

// The table is built on the first call and shared by every screen. That works because no command
// captures a screen: each receives the window as an argument when it runs. The fixed labels are
// translated at that first call, so a translator has to be installed before the first screen is
// built.
const QList<Command> &ViewerScreen::commands()
{
    static const QList<Command> table = declareCommands();
    return table;
}

QList<Command> ViewerScreen::declareCommands()
{
    using Id = CommandId;
    const Command::Predicate hasSource =
        whenScreen([](const ViewerScreen &screen) { return screen.state()->sourceFile() != nullptr; });
    const Command::Predicate hasFilter =
        whenScreen([](const ViewerScreen &screen) { return screen.state()->filterQuery().has_value(); });
    const QString file = tr("&File");
    const QString search = tr("&Search");
    const QString view = tr("&View");
    const QString help = tr("&Help");
    // The path of the encoding submenu inside View. Its last element is also the label of the
    // encodingMenu entry, so that entry and the encodings listed under the path take the submenu's
    // name from one string.
    const QStringList encodings = {view, tr("&Encoding")};

    return {
        {.id = Id::openFile, .menu = {file}, .label = tr("&Open file\u2026"), .keys = {Qt::CTRL | Qt::Key_O},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->openFile(); })},
        {.id = Id::closeFile, .menu = {file}, .label = tr("&Close file"), .keys = {Qt::CTRL | Qt::Key_W},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->closeFile(true); }), .enabled = hasSource},
        {.id = Id::reload, .menu = {file}, .label = tr("Re&load"), .keys = {Qt::Key_F5},
         .guide = tr("Reload the file after it changed on disk"),
         .run = onScreen([](ViewerScreen &screen) { screen.state()->reload(); }), .enabled = hasSource},
        // Paused shows no check mark: the entry resumes it.
        {.id = Id::follow, .menu = {file}, .label = tr("&Follow end of file"), .keys = {Qt::CTRL | Qt::Key_T},
         .guide = tr("Follow the end of the file; End resumes it after scrolling up"),
         .run = onScreen([](ViewerScreen &screen) { screen.state()->toggleFollowing(); }), .enabled = hasSource,
         .checked = whenScreen(
             [](const ViewerScreen &screen) { return screen.state()->following() == Following::on; })},
        {.id = Id::analyze, .menu = {file}, .label = tr("&Analyze file statistics\u2026"),
         .keys = {Qt::CTRL | Qt::SHIFT | Qt::Key_A},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->analyzeCurrentFile(); }),
         .enabled = whenScreen([](const ViewerScreen &screen) {
             // Needs a file on display and no analysis under way, so a second analysis cannot be
             // started from the menu while the first one runs.
             return screen.state()->displayFile() && !screen.state()->isAnalyzing();
         }),
         .currentLabel = labelOnScreen([](const ViewerScreen &screen) {
             return screen.state()->statistics() ? tr("&Re-analyze file statistics\u2026")
                                                 : tr("&Analyze file statistics\u2026");
         })},
        {.id = Id::saveFiltered, .menu = {file}, .label = tr("&Save filtered view as\u2026"),
         .keys = {Qt::CTRL | Qt::SHIFT | Qt::Key_S}, .guide = tr("Save filtered view"),
         .run = onScreen([](ViewerScreen &screen) { screen.state()->saveFilteredAs(); }), .enabled = hasFilter},
        {.id = Id::exit, .menu = {file}, .label = tr("E&xit"), .keys = {Qt::CTRL | Qt::Key_Q},
         .run = onScreen([](ViewerScreen &screen) { screen.exitNow(); }), .separated = true},

        {.id = Id::focusSearch, .menu = {search}, .label = tr("&Focus search"), .keys = {Qt::CTRL | Qt::Key_F},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->focusSearch(); })},
        {.id = Id::findNext, .menu = {search}, .label = tr("Find &next"), .keys = {Qt::Key_F3},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->search(true); })},
        {.id = Id::findPrevious, .menu = {search}, .label = tr("Find &previous"), .keys = {Qt::SHIFT | Qt::Key_F3},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->search(false); })},
        {.id = Id::goToLine, .menu = {search}, .label = tr("&Go to line\u2026"),
         .keys = {Qt::CTRL | Qt::Key_L, Qt::CTRL | Qt::Key_G}, .guide = tr("Go to line, byte offset or percentage"),
         .run = onScreen([](ViewerScreen &screen) { screen.showGoToField(); })},
        {.id = Id::filterLines, .menu = {search}, .label = tr("Fi&lter matching lines"),
         .keys = {Qt::CTRL | Qt::SHIFT | Qt::Key_F},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->applyFilter(); }),
         .separated = true},
        {.id = Id::filterOut, .menu = {search}, .label = tr("Filter &out matching lines"),
         .keys = {Qt::CTRL | Qt::SHIFT | Qt::Key_H},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->filterOut(); })},
        // Escape closes the go-to field it is typed in; otherwise it clears the
        // filter shown, as the entry says, wherever the keyboard is. The query
        // stays in the search field. An open menu or dialog takes Escape itself.
        {.id = Id::clearFilter, .menu = {search}, .label = tr("&Clear filter"), .keys = {Qt::Key_Escape},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->clearFilter(); }), .enabled = hasFilter,
         .runByKey =
             onScreen([](ViewerScreen &screen) {
                 // The go-to field comes first. With a filter shown and the caret in that field,
                 // the first Escape closes the field and moves the focus to the text, and a second
                 // one clears the filter. With the field open but the focus elsewhere and no
                 // filter, the key does nothing.
                 if (screen.goToField()->hasFocus())
                     screen.hideGoToField();
                 else if (screen.state()->filterQuery())
                     screen.state()->clearFilter();
             }),
         .keysEnabled = whenScreen([](const ViewerScreen &screen) {
             // Wider than the entry's own .enabled condition: Escape must also work while the
             // go-to field is open without a filter, although the menu entry stays disabled then.
             // Because the answer depends on the field's visibility, showGoToField() and
             // hideGoToField() refresh the commands.
             return screen.state()->filterQuery().has_value() || screen.goToField()->isVisible();
         })},
        {.id = Id::backToFiltered, .menu = {search}, .label = tr("&Back to filtered view"),
         .keys = {Qt::ALT | Qt::Key_Left},
         .run = onScreen([](ViewerScreen &screen) { screen.state()->backToFilteredView(); }),
         .enabled = whenScreen([](const ViewerScreen &screen) { return screen.state()->canGoBackToFilteredView(); })},
        // One entry per option serves the menu and the button in the search
        // field. No menu title has their Alt letters, so Alt opens every menu
        // still. Ctrl+Shift+M is the key Match case had before it moved to Alt+C.
        option(Id::matchCase, search, tr("&Match case"), {Qt::ALT | Qt::Key_C, Qt::CTRL | Qt::SHIFT | Qt::Key_M},
               QStringLiteral("Aa"), [](const ViewerScreenState &state) { return state.matchCase(); },
               &ViewerScreenState::setMatchCase, true),
        option(Id::wholeWord, search, tr("&Whole word"), {Qt::ALT | Qt::Key_W}, QStringLiteral("ab"),
               [](const ViewerScreenState &state) { return state.matchOptions().wholeWord; },
               &ViewerScreenState::setWholeWord),
        option(Id::regularExpression, search, tr("&Regular expression"), {Qt::ALT | Qt::Key_R}, QStringLiteral(".*"),
               [](const ViewerScreenState &state) { return state.matchOptions().regularExpression; },
               &ViewerScreenState::setRegularExpression),

        // Plus shares its key with equals on most layouts.
        {.id = Id::zoomIn, .menu = {view}, .label = tr("Zoom &in"),
         .keys = {Qt::CTRL | Qt::Key_Plus, Qt::CTRL | Qt::Key_Equal},
         .run = onScreen([](ViewerScreen &screen) {
             screen.setZoom(ViewerTypography::largerZoom(ViewerTypography::zoomPercent()));
         })},
        {.id = Id::zoomOut, .menu = {view}, .label = tr("Zoom &out"), .keys = {Qt::CTRL | Qt::Key_Minus},
         .run = onScreen([](ViewerScreen &screen) {
             screen.setZoom(ViewerTypography::smallerZoom(ViewerTypography::zoomPercent()));
         })},
        {.id = Id::actualSize, .menu = {view}, .label = tr("&Actual size"), .keys = {Qt::CTRL | Qt::Key_0},
         .run = onScreen([](ViewerScreen &screen) { screen.setZoom(100); })},
        {.id = Id::encodingMenu, .menu = {view}, .label = encodings.last(), .enabled = hasSource, .separated = true},
        encoding(Id::detectEncoding, encodings, tr("&Detect automatically"), std::nullopt),
        encoding(Id::utf8, encodings, tr("UTF-&8"), TextFileEncoding::utf8, true),
        encoding(Id::utf16LittleEndian, encodings, tr("UTF-16 &LE"), TextFileEncoding::utf16LittleEndian),
        encoding(Id::utf16BigEndian, encodings, tr("UTF-16 &BE"), TextFileEncoding::utf16BigEndian),
        encoding(Id::latin1, encodings, tr("&ISO-8859-1"), TextFileEncoding::latin1),
        encoding(Id::windows1252, encodings, tr("&Windows-1252"), TextFileEncoding::windows1252),

        {.id = Id::userGuide, .menu = {help}, .label = tr("&User Guide"), .keys = {Qt::Key_F1},
         .run = onScreen([](ViewerScreen &screen) { showUserGuideDialog(&screen); })},
        {.id = Id::about, .menu = {help}, .label = tr("&About Moorglass Viewer"), .keys = {Qt::SHIFT | Qt::Key_F1},
         .run = onScreen([](ViewerScreen &screen) { showAboutDialog(&screen); }), .separated = true},

        {.id = Id::openMenu, .keys = {Qt::Key_F10}, .guide = tr("Open a menu; arrows move, Esc closes"),
         .run = onScreen([](ViewerScreen &screen) { screen.openFirstMenu(); })},
    };
}


void ViewerScreen::openFirstMenu()
{
    // The bar takes the focus before a menu is activated, so that the arrow keys and Escape go to
    // it. constFirst() on the next line needs the table to have at least one menu.
    m_menuBar->setFocus(Qt::ShortcutFocusReason);
    m_menuBar->setActiveAction(m_commands->menus().constFirst()->menuAction());
}

void ViewerScreen::setZoom(int percent)
{
    // The percentage is kept by ViewerTypography, not by the screen or the surface, so setting it
    // does not redraw anything by itself; the surface has to be told to apply the new sizes.
    ViewerTypography::setZoomPercent(percent);
    surface()->applyTypography();
}

QList<QMenu *> ViewerScreen::menus() const
{
    return m_commands->menus();
}

// Finds an entry by the label a user reads. The part after a tab and the ampersands that mark Alt
// letters are removed before comparing, so "UTF-&8" is found as "UTF-8". An entry that opens a
// submenu is searched but not returned itself, the first match wins, and the result is null when
// nothing matches.
QAction *ViewerScreen::menuAction(const QString &label) const
{
    QList<QMenu *> menus = m_commands->menus();
    // The list grows while it is walked: each submenu found is appended and visited later, after
    // the menus already waiting. Hence an index and a size read anew on each pass, as appending
    // can invalidate iterators. The list is a local copy, so the table's own menus are unaffected.
    for (qsizetype i = 0; i < menus.size(); ++i) {
        for (QAction *action : menus[i]->actions()) {
            if (action->menu())
                menus.append(action->menu());
            else if (QString(action->text().section(QLatin1Char('\t'), 0, 0)).remove(QLatin1Char('&')) == label)
                return action;
        }
    }
    return nullptr;
}

void ViewerScreen::exitNow()
{
    // Ends the program with status 0 at once; disposing first still removes a
    // temporary filter result, which nobody else would ever delete.
    m_state->dispose();
    // exit() stops the event loop without sending the windows a close event, so the disposing done
    // in closeEvent() cannot be counted on here.
    QCoreApplication::exit(0);
}

// --- Tool panel and empty state ---------------------------------------------------------------

QWidget *ViewerScreen::buildToolPanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("toolPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#toolPanel { background: %1; border-bottom: 1px solid %2; }")
                             .arg(Theme::css(Theme::toolPanel), Theme::css(Theme::border)));

    m_searchField = new QLineEdit(panel);
    m_searchField->setPlaceholderText(tr("Find text in the current file\u2026"));
    m_searchField->addAction(Icons::icon(Icons::Shape::search, Theme::mutedText, 21), QLineEdit::LeadingPosition);
    m_searchField->setMinimumHeight(45);
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px 10px; font-size: 14px; }"));
    // Qt calls slots in the order they were connected, so the state already has the new text when
    // refreshMatches() asks it for the query. With the two connections swapped, the query would be
    // read one keystroke late.
    connect(m_searchField, &QLineEdit::textChanged, m_state, &ViewerScreenState::setSearchText);
    // The matches in view follow the query as it is typed.
    connect(m_searchField, &QLineEdit::textChanged, this, &ViewerScreen::refreshMatches);
    connect(m_searchField, &QLineEdit::returnPressed, this, [this] { m_state->search(true); });
    // Needs both the search field, which becomes the buttons' parent, and m_commands, which
    // supplies their actions.
    addOptionButtons();

    m_findIcon = Icons::icon(Icons::Shape::search, Theme::onAccent, 18);
    m_cancelIcon = Icons::icon(Icons::Shape::stop, Theme::onAccent, 18);
    m_findButton = new QPushButton(panel);
    m_findButton->setMinimumSize(104, 45);
    m_findButton->setCursor(Qt::PointingHandCursor);
    m_findButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: %1; color: %2; border: none; border-radius: 9px; font-weight: 600;"
        "  padding: 0px 16px; }"
        "QPushButton:hover { background: %3; }")
                                    .arg(Theme::css(Theme::accent), Theme::css(Theme::onAccent),
                                         Theme::css(Theme::accentHover)));
    // One button starts and cancels. The click asks the state what is running at that moment
    // instead of going by the button's label.
    connect(m_findButton, &QPushButton::clicked, this, [this] {
        if (m_state->isSearching() || m_state->isFiltering())
            m_state->cancelOperation();
        else
            m_state->search(true);
    });

    m_filterButton = new QPushButton(panel);
    m_filterButton->setMinimumSize(112, 45);
    m_filterButton->setCursor(Qt::PointingHandCursor);
    m_filterButton->setIcon(Icons::icon(Icons::Shape::filter, Theme::tintText, 19));
    m_filterButton->setIconSize(QSize(19, 19));
    m_filterButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 9px;"
        "  font-weight: 600; padding: 0px 14px; }"
        "QPushButton:hover { background: %4; }"
        "QPushButton:disabled { color: %5; border-color: %6; }")
                                      .arg(Theme::css(Theme::surface), Theme::css(Theme::tintText),
                                           Theme::css(Theme::secondaryBorder), Theme::css(Theme::secondaryHover),
                                           Theme::css(Theme::disabledText), Theme::css(Theme::inactive)));
    m_filterButton->setToolTip(tr("Shift+click to filter out the matching lines instead"));
    // Lets eventFilter() see the release that causes a click and note whether Shift was held,
    // which the clicked() signal does not tell.
    m_filterButton->installEventFilter(this);
    connect(m_filterButton, &QPushButton::clicked, this, [this] {
        // Reads the flag set by eventFilter() and clears it in one step, so that one Shift+click
        // does not turn a later click into filtering out as well.
        if (std::exchange(m_filterOutClick, false))
            m_state->filterOut();
        else
            m_state->applyFilter();
    });
    // A right click lists the actions added to the button. They are the same objects as the menu
    // entries, so their texts and enabled states agree with the menu.
    m_filterButton->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_filterButton->addActions(
        {m_commands->action(CommandId::filterLines), m_commands->action(CommandId::filterOut)});

    m_filterChip = new QWidget(panel);
    m_filterChip->setObjectName(QStringLiteral("filterChip"));
    m_filterChip->setAttribute(Qt::WA_StyledBackground);
    m_filterChip->setStyleSheet(QStringLiteral("#filterChip { background: %1; border: 1px solid %2; border-radius: 16px; }")
                                    .arg(Theme::css(Theme::tint), Theme::css(Theme::tintBorder)));
    auto *chipIcon = new QLabel(m_filterChip);
    chipIcon->setPixmap(Icons::pixmap(Icons::Shape::filterFilled, Theme::tintText, 15, devicePixelRatioF()));
    m_filterChipText = label(QString(),
                             QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(Theme::css(Theme::tintText)),
                             m_filterChip);
    auto *clear = new QToolButton(m_filterChip);
    clear->setIcon(Icons::icon(Icons::Shape::close, Theme::tintText, 17));
    clear->setIconSize(QSize(17, 17));
    clear->setToolTip(tr("Clear filter"));
    clear->setAutoRaise(true);
    clear->setCursor(Qt::PointingHandCursor);
    connect(clear, &QToolButton::clicked, this, [this] { m_state->clearFilter(); });
    m_backToFiltered = new QToolButton(m_filterChip);
    m_backToFiltered->setText(tr("Back to filtered view"));
    m_backToFiltered->setToolTip(tr("Back to filtered view (Alt+Left)"));
    m_backToFiltered->setAutoRaise(true);
    m_backToFiltered->setCursor(Qt::PointingHandCursor);
    m_backToFiltered->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 12px; font-weight: 600;"
                                                   "  padding: 2px 6px; text-decoration: underline; }")
                                        .arg(Theme::css(Theme::accentText)));
    connect(m_backToFiltered, &QToolButton::clicked, this, [this] { m_state->backToFilteredView(); });
    auto *chipRow = new QHBoxLayout(m_filterChip);
    chipRow->setContentsMargins(10, 2, 4, 2);
    chipRow->setSpacing(6);
    chipRow->addWidget(chipIcon);
    chipRow->addWidget(m_filterChipText);
    chipRow->addWidget(m_backToFiltered);
    chipRow->addWidget(clear);

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(m_searchField, 1);
    row->addSpacing(9);
    row->addWidget(m_findButton);
    row->addSpacing(8);
    row->addWidget(m_filterButton);
    m_goToField = new QLineEdit(panel);
    m_goToField->setPlaceholderText(tr("Go to line, @byte, 0x\u2026 or %"));
    m_goToField->setMinimumHeight(45);
    m_goToField->setFixedWidth(250);
    m_goToField->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px 10px; font-size: 14px; }"));
    // Hidden until showGoToField(). Its visibility is more than looks: the clearFilter command
    // reads it to decide whether Escape is live.
    m_goToField->setVisible(false);
    connect(m_goToField, &QLineEdit::returnPressed, this, &ViewerScreen::goToTyped);
    row->addSpacing(8);
    row->addWidget(m_goToField);

    auto *chipLine = new QHBoxLayout;
    chipLine->setContentsMargins(0, 9, 0, 0);
    chipLine->addWidget(m_filterChip);
    chipLine->addStretch(1);
    // The chip line gets a widget of its own so that hiding it also takes away the 9-pixel margin
    // above the chip. Hiding the chip alone would leave that gap in the panel.
    auto *chipHolder = new QWidget(panel);
    chipHolder->setLayout(chipLine);
    connect(m_state, &ViewerScreenState::changed, chipHolder,
            [this, chipHolder] { chipHolder->setVisible(m_state->filterQuery().has_value()); });

    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(0);
    column->addLayout(row);
    column->addWidget(chipHolder);
    // The constructor calls refresh() directly and not through `changed`, and refresh() does not
    // touch this holder. Its starting visibility therefore has to be set here, or an empty line
    // would show until the first signal.
    chipHolder->setVisible(false);
    return panel;
}

void ViewerScreen::addOptionButtons()
{
    // Buttons of their own rather than the field's action icons: those are
    // drawn too small for a label and never show an option as switched on.
    // The field keeps them at its right end as it resizes.
    for (const CommandId option : {CommandId::matchCase, CommandId::wholeWord, CommandId::regularExpression}) {
        auto *button = new QToolButton(m_searchField);
        // The button takes the menu entry's own action, so its checked and enabled states follow
        // the entry, and a click runs the same command.
        button->setDefaultAction(m_commands->action(option));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // A click leaves the caret in the query.
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedSize(optionButtonSize);
        button->setStyleSheet(QStringLiteral(
            "QToolButton { color: %1; background: transparent; border: 1px solid transparent; border-radius: 6px;"
            "  font-family: 'Consolas', 'DejaVu Sans Mono', monospace; font-size: 13px; font-weight: 600;%2 }"
            "QToolButton:hover { background: %3; }"
            "QToolButton:checked { color: %4; background: %5; border-color: %6; }"
            "QToolButton:disabled { color: %7; }")
                                  .arg(Theme::css(Theme::mutedText),
                                       option == CommandId::wholeWord ? QStringLiteral(" text-decoration: underline;")
                                                                      : QString(),
                                       Theme::css(Theme::optionHover), Theme::css(Theme::accentText),
                                       Theme::css(Theme::optionOn), Theme::css(Theme::optionOnBorder),
                                       Theme::css(Theme::inactive)));
        m_optionButtons.append(button);
    }
    // Keeps typed text from running under the buttons. Three buttons of 30 pixels, each with a
    // 3-pixel gap, plus 8 at the edge reserve 3 * 33 + 8 = 107 pixels. placeOptionButtons() uses
    // the same 3 and 8, so they must be changed together.
    m_searchField->setTextMargins(0, 0, int(m_optionButtons.size()) * (optionButtonSize.width() + 3) + 8, 0);
    // The buttons are in no layout; the resize events seen through this filter are what put them
    // in place, the first time included.
    m_searchField->installEventFilter(this);
}

// Works from the right edge inwards, last button first. In a field 400 pixels wide, right starts
// at 392, so the buttons land at 362, 329 and 296, just right of the text area, which ends at 293.
// At a height of 45 the top is (45 - 28) / 2 = 8, rounded down.
void ViewerScreen::placeOptionButtons()
{
    int right = m_searchField->width() - 8;
    for (qsizetype i = m_optionButtons.size() - 1; i >= 0; --i) {
        right -= optionButtonSize.width();
        m_optionButtons[i]->move(right, (m_searchField->height() - optionButtonSize.height()) / 2);
        right -= 3;
    }
}

// A filter runs before the watched widget handles the event, so the Shift flag is set by the time
// the button emits clicked(). Each release writes the flag anew, so one without Shift clears an
// older value. A resize event arrives after the size has changed, so width() is already the new
// one. Events are passed on to the base class and not swallowed here.
bool ViewerScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The button clicks as the mouse button or the key is let go.
    if (watched == m_filterButton
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease))
        m_filterOutClick = static_cast<QInputEvent *>(event)->modifiers().testFlag(Qt::ShiftModifier);
    if (watched == m_searchField && event->type() == QEvent::Resize)
        placeOptionButtons();
    return QWidget::eventFilter(watched, event);
}

QWidget *ViewerScreen::buildEmptyState()
{
    auto *area = new QWidget(this);
    auto *card = new QWidget(area);
    card->setObjectName(QStringLiteral("emptyCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedWidth(430);
    card->setStyleSheet(QStringLiteral("#emptyCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                            .arg(Theme::css(Theme::surface), Theme::css(Theme::border)));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(Theme::raisedShadow);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 8);
    card->setGraphicsEffect(shadow);

    auto *tile = new QLabel(card);
    tile->setFixedSize(58, 58);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 15px;").arg(Theme::css(Theme::tint)));
    tile->setPixmap(Icons::pixmap(Icons::Shape::fileOpen, Theme::accent, 30, devicePixelRatioF()));

    QLabel *heading = label(tr("Open a large file"),
                            QStringLiteral("font-size: 20px; font-weight: bold; color: %1;")
                                .arg(Theme::css(Theme::windowText)),
                            card);
    QLabel *description = label(tr("Explore text, JSON, CSV, and logs without loading the entire file into memory."),
                                QStringLiteral("color: %1; font-size: 13px;").arg(Theme::css(Theme::mutedText)), card);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    auto *choose = new QPushButton(Icons::icon(Icons::Shape::folder, Theme::onAccent, 18), tr("Choose a file"), card);
    choose->setCursor(Qt::PointingHandCursor);
    choose->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 9px;"
                                         "  padding: 14px 20px; font-weight: 600; }"
                                         "QPushButton:hover { background: %3; }")
                              .arg(Theme::css(Theme::accent), Theme::css(Theme::onAccent),
                                   Theme::css(Theme::accentHover)));
    connect(choose, &QPushButton::clicked, this, [this] { m_state->openFile(); });
    QLabel *note = label(tr("Designed for files larger than 20 GB"),
                         QStringLiteral("color: %1; font-size: 11px;").arg(Theme::css(Theme::faintText)), card);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(34, 34, 34, 34);
    column->setSpacing(0);
    column->addWidget(tile, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(description);
    column->addSpacing(22);
    column->addWidget(choose, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    column->addWidget(note, 0, Qt::AlignHCenter);

    // The grid's single cell fills the page, and the centre alignment keeps the card at its own
    // size in the middle of it as the window grows.
    auto *centre = new QGridLayout(area);
    centre->addWidget(card, 0, 0, Qt::AlignCenter);
    return area;
}

// --- Refresh from the state --------------------------------------------------------------------

void ViewerScreen::refresh()
{
    // Everything is read from the state and nothing is remembered about what changed, so this may
    // run any number of times in a row. That is also why writes with side effects, such as
    // replacing the query text or the icon, are guarded by a comparison.
    const ViewerScreenState &s = *m_state;
    // Governs the search field and the wording of the Find button. The slider further down asks
    // isBusy() instead, so the two need not change at the same moment.
    const bool busy = s.isCancellable();
    const bool sourceIsJson = s.sourceFile() && isJson(s.sourceFile()->path);

    const QString fileName = s.sourceName();
    m_fileChip->setVisible(s.sourceFile() != nullptr);
    if (s.sourceFile()) {
        m_fileChip->setFullText(fileName);
        m_fileChip->setToolTip(fileName);
    }
    // The window system adds the application's name to a file's name, so task
    // bars tell several open viewers apart.
    setWindowTitle(s.sourceFile() ? fileName : QLatin1String(applicationTitle));

    m_commands->refresh();
    m_backToFiltered->setVisible(s.canGoBackToFilteredView());

    // Has to come before the pending focus below, which is granted only once the field is enabled.
    refreshSearchFieldEnabled(!busy);
    // setText() moves the caret to the end and drops the undo history. Without the comparison, a
    // refresh caused by typing in the middle of the query would throw the caret to its end.
    if (m_searchField->text() != s.searchText())
        m_searchField->setText(s.searchText());
    // Carries out a request that focusSearchField() had to put off because the field was disabled.
    // The flag is cleared first, so the focus is taken once and not again on later refreshes.
    if (m_searchFocusPending && m_searchField->isEnabled()) {
        m_searchFocusPending = false;
        m_searchField->setFocus(Qt::ShortcutFocusReason);
        m_searchField->selectAll();
    }
    m_findButton->setText(busy ? tr("Cancel") : tr("Find"));
    const QIcon &findIcon = busy ? m_cancelIcon : m_findIcon;
    // Copies of one icon share a cache key, so equal keys mean the button already has this icon
    // and need not be laid out and painted again for it.
    if (m_findButton->icon().cacheKey() != findIcon.cacheKey())
        m_findButton->setIcon(findIcon);
    m_filterButton->setText(sourceIsJson ? tr("Filter objects") : tr("Filter lines"));
    m_filterButton->setEnabled(!s.isFiltering());
    m_filterChip->setVisible(s.filterQuery().has_value());
    if (const std::optional<QString> chip = s.filterChip())
        m_filterChipText->setText(*chip);

    // Both parts are needed: refreshSurface() dereferences the window without a check of its own,
    // so this test is its precondition. When it fails, the empty state is shown and the surface is
    // told to forget its content.
    const bool showing = s.displayFile() && s.window();
    m_viewerStack->setCurrentWidget(showing ? static_cast<QWidget *>(m_viewerArea) : m_emptyState);
    m_viewerArea->setSliderEnabled(!s.isBusy());
    m_viewerArea->setSliderValue(s.globalPosition());
    if (showing)
        refreshSurface();
    else
        surface()->forgetContent();
    m_statusBar->rebuild(s.statusSnapshot());
}

void ViewerScreen::refreshSearchFieldEnabled(bool enabled)
{
    // Disabled with the keyboard in it, the field hands the keyboard to the
    // next control; it takes it back when the command ends, unless the user
    // has put it elsewhere since, so Enter and typing go on in the query.
    if (!enabled && m_searchField->hasFocus()) {
        // Disabling comes first because that is what makes Qt move the focus on; focusWidget() on
        // the next line then names the widget that received it rather than the search field.
        m_searchField->setEnabled(false);
        m_focusLentBySearchField = QApplication::focusWidget();
        return;
    }
    // Refreshes during a running command also come this way, since the field no longer has the
    // focus, and they leave the remembered widget alone. When the command ends, the field must be
    // enabled before setFocus(), as a disabled widget does not take the focus.
    m_searchField->setEnabled(enabled);
    if (enabled && m_focusLentBySearchField && QApplication::focusWidget() == m_focusLentBySearchField)
        m_searchField->setFocus(Qt::OtherFocusReason);
    // Forgotten even when the focus was not taken back. Otherwise a later refresh could pull the
    // keyboard away from that widget after the user had gone there on purpose.
    if (enabled)
        m_focusLentBySearchField.clear();
}

void ViewerScreen::refreshSurface()
{
    const ViewerScreenState &s = *m_state;
    // Dereferenced without a test: refresh() calls this function only while the state has both a
    // display file and a window.
    const FileWindow &window = *s.window();
    TextSurfaceContent content;
    content.startLine = s.windowStartLine();
    // Every install is new content, though its window and mark be the same as
    // before: it puts the caret back where it starts. A redraw of the same
    // install keeps the user's caret, selection and scroll.
    content.key =
        TextSurface::contentKey(s.windowSerial(), window.start, window.end, s.highlightStart(), s.highlightLength());
    content.markedLine = s.markedLine();
    if (const std::optional<ViewerScreenState::FrontShift> &shift = s.frontShift())
        content.shift = TextShift{shift->serial, shift->units, shift->rows};
    // The text and its source lines are moved out of this local result to avoid copying them. The
    // highlight to draw is taken from it as well, in the positions of the shown text, while the
    // key above is made from the state's own highlight values.
    ShownText shown = s.shownText();
    content.text = std::move(shown.text);
    content.sourceLines = std::move(shown.sourceLines);
    content.highlightStart = shown.highlightStart;
    content.highlightLength = shown.highlightLength;
    surface()->setContent(content);
    refreshMatches();
}

// Keeps one finder for as long as the query, the options and the file's encoding stay the same, so
// repeated refreshes hand the surface the same object. Typing "er" and then "err" makes a new
// finder; a refresh after that with "err" unchanged does not. Without a query or a file the
// surface gets a null finder.
void ViewerScreen::refreshMatches()
{
    const std::optional<std::pair<QString, MatchOptions>> query = m_state->shownMatchQuery();
    const OpenedFilePtr &file = m_state->displayFile();
    if (!query || !file)
        m_matchFinder.reset();
    else if (!m_matchFinder || !m_matchFinder->isFor(query->first, query->second, file->encoding))
        m_matchFinder = std::make_shared<const TextMatchFinder>(query->first, query->second, file->encoding);
    surface()->setMatchFinder(m_matchFinder);
}

// --- Host ---------------------------------------------------------------------------------------

namespace {

// Shows the dialog without blocking the event loop and completes with the
// chosen path; nothing when cancelled or when the window went away.
QCoro::Task<std::optional<QString>> chooseFile(QPointer<QFileDialog> dialog)
{
    // A QCoro task starts running when it is called, so the dialog is open before the caller gets
    // the task back. The finished signal needs the event loop, so it cannot come before the wait
    // below has begun.
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    // The screen owns the dialog and may be destroyed during the wait. The QPointer, held by value
    // in the coroutine, becomes null then, and it has to be tested before the dialog is used
    // again.
    if (!dialog)
        co_return std::nullopt;
    // Deletion is left to the event loop because the coroutine resumes from the dialog's own
    // signal. The dialog therefore still exists for the selectedFiles() calls that follow.
    dialog->deleteLater();
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

} // namespace

namespace {

// The dialog's folder model does not watch: deleting the dialog closes its
// watcher's inotify descriptor, and with a watch still on it that close waits
// 15-21 ms in the kernel, a stalled user-interface thread. A file created in
// the folder meanwhile shows when the folder is read again.
QFileDialog *newFileDialog(QWidget *parent)
{
    auto *dialog = new QFileDialog(parent);
    // A dialog without a folder model of its own, as can be the case when the platform's dialog is
    // used, is returned as it is.
    if (auto *model = dialog->findChild<QFileSystemModel *>())
        model->setOption(QFileSystemModel::DontWatchForChanges);
    return dialog;
}

} // namespace

// Not a coroutine itself: the dialog is set up during the call and the task from chooseFile() is
// passed on. That task also deletes the dialog, so each call makes a new one.
QCoro::Task<std::optional<QString>> ViewerScreen::chooseFileToOpen()
{
    QPointer dialog(newFileDialog(this));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return chooseFile(dialog);
}

// Works like chooseFileToOpen() but in save mode, with the suggested name filled in before the
// dialog opens. By default Qt's dialog asks before an existing file is chosen for overwriting.
QCoro::Task<std::optional<QString>> ViewerScreen::chooseSaveFile(QString suggestedName)
{
    QPointer dialog(newFileDialog(this));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(suggestedName);
    return chooseFile(dialog);
}

QCoro::Task<void> ViewerScreen::waitForRedraw()
{
    // Every widget already shows the state; painting what changed now makes
    // the busy state visible before the work starts, and the yield lets the
    // window system put the frame on screen. Repainting the whole window here
    // cost several milliseconds more and delayed every file's first frame.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Layout requests are delivered first, to all widgets, because a layout that moves something
    // asks for more painting. In the opposite order, this frame could show widgets at their old
    // places. The update request is sent for this window alone.
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

void ViewerScreen::afterNextFrame(std::function<void()> callback)
{
    // Layout of a new window is synchronous here; a zero timer runs after the
    // pending paint events of this turn of the event loop.
    QTimer::singleShot(0, this, std::move(callback));
}

std::optional<ScrollMetrics> ViewerScreen::verticalScroll() const
{
    // While the empty state is on display there is no scroll position to report, and callers must
    // be ready for the empty result. The jump functions below make no such test and go straight to
    // the surface.
    if (m_viewerStack->currentWidget() != m_viewerArea)
        return std::nullopt;
    const TextSurface *text = surface();
    return ScrollMetrics{text->pixels(), text->maxExtent(), text->viewportExtent(), text->isAnimating(),
                         text->scrollDestination()};
}

void ViewerScreen::jumpVerticalTo(double pixels)
{
    surface()->jumpTo(pixels);
}

void ViewerScreen::animateVerticalTo(double pixels, int milliseconds)
{
    surface()->animateTo(pixels, milliseconds);
}

bool ViewerScreen::hasHorizontalScroll() const
{
    // Tells whether the text page is on display, not whether a line is wider than the view.
    return m_viewerStack->currentWidget() == m_viewerArea;
}

void ViewerScreen::jumpHorizontalTo(double pixels)
{
    surface()->jumpHorizontalTo(pixels);
}

void ViewerScreen::revealHighlightHorizontally()
{
    surface()->revealHighlight();
}

void ViewerScreen::showGoToField()
{
    if (!m_state->displayFile()) {
        // Without a file on display the field stays hidden. The request still goes to the state,
        // with an empty input, which leaves the answer to the user to it.
        m_state->goToLine({});
        return;
    }
    // Shown before the commands are refreshed, because the condition that makes Escape live looks
    // at the field's visibility. The old input is kept and selected, so typing replaces it.
    m_goToField->setVisible(true);
    m_commands->refresh();
    m_goToField->setFocus(Qt::ShortcutFocusReason);
    m_goToField->selectAll();
}

void ViewerScreen::hideGoToField()
{
    // Hidden before the refresh, so that Escape goes off again unless a filter is shown. Qt would
    // pass the focus of a hidden field to another control, so it is then given to the text
    // explicitly.
    m_goToField->setVisible(false);
    m_commands->refresh();
    surface()->setFocus(Qt::ShortcutFocusReason);
}

// A refused input stays in the field to be corrected; the status says why.
void ViewerScreen::goToTyped()
{
    const QString input = m_goToField->text();
    // Parsed here only to decide whether the field closes. The state receives the typed text in
    // both cases, so it can also answer input that has no target. Closing comes first, which
    // returns the focus to the text before the jump is requested.
    if (parseGoToInput(input).target)
        hideGoToField();
    else
        m_goToField->selectAll();
    m_state->goToLine(input);
}

// Does nothing while the empty state is on display; the focus then stays where it is.
void ViewerScreen::focusText()
{
    // Outside an active window this only names the widget that gets the
    // keyboard once the window is active again, as after a dialog.
    if (m_viewerStack->currentWidget() == m_viewerArea)
        surface()->setFocus(Qt::OtherFocusReason);
}

void ViewerScreen::focusSearchField()
{
    // A disabled field (search or filter running) takes the focus once it is
    // enabled again.
    if (!m_searchField->isEnabled()) {
        // Remembered as a flag, so several requests made while the field is disabled end in one
        // focus change. The refresh() that finds the field enabled again carries it out, with the
        // same selection of the whole query as below.
        m_searchFocusPending = true;
        return;
    }
    m_searchField->setFocus(Qt::ShortcutFocusReason);
    m_searchField->selectAll();
}
