#include "command_table.h"

#include "help_dialogs.h"
#include "viewer_screen.h"
#include "viewer_screen_state.h"
#include "viewer_typography.h"

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include <algorithm>
#include <optional>

namespace {

using Predicate = Command::Predicate;

QString plainLabel(const QString &label)
{
    return QString(label).remove(QLatin1Char('&'));
}

QString entryText(const QString &label, const QList<QKeySequence> &keys)
{
    return keys.isEmpty() ? label : label + QLatin1Char('\t') + keys.constFirst().toString(QKeySequence::PortableText);
}

// The key with Meta for Ctrl, if it has Ctrl.
std::optional<QKeySequence> metaTwin(const QKeySequence &key)
{
    const QKeyCombination combination = key[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (!modifiers.testFlag(Qt::ControlModifier))
        return std::nullopt;
    return QKeySequence(QKeyCombination((modifiers & ~Qt::ControlModifier) | Qt::MetaModifier, combination.key()));
}

Command option(CommandId id, const QString &menu, const QString &label, QList<QKeySequence> keys,
               const QString &buttonText, bool (*isOn)(const ViewerScreenState &),
               void (ViewerScreenState::*set)(bool), bool separated = false)
{
    return {.id = id,
            .menu = {menu},
            .label = label,
            .keys = std::move(keys),
            .run = [isOn, set](ViewerScreen &screen) { (screen.state()->*set)(!isOn(*screen.state())); },
            .checked = [isOn](const ViewerScreen &screen) { return isOn(*screen.state()); },
            .buttonText = buttonText,
            .separated = separated};
}

Command encoding(CommandId id, const QStringList &menu, const QString &label, std::optional<TextFileEncoding> choice,
                 bool separated = false)
{
    return {.id = id,
            .menu = menu,
            .label = label,
            .run = [choice](ViewerScreen &screen) { screen.state()->chooseEncoding(choice); },
            .checked = [choice](const ViewerScreen &screen) { return screen.state()->encodingChoice() == choice; },
            .separated = separated};
}

} // namespace

const QList<Command> &CommandTable::commands()
{
    static const QList<Command> table = declare();
    return table;
}

QList<Command> CommandTable::declare()
{
    using Id = CommandId;
    const Predicate hasSource = [](const ViewerScreen &screen) { return screen.state()->sourceFile() != nullptr; };
    const Predicate hasFilter = [](const ViewerScreen &screen) { return screen.state()->filterQuery().has_value(); };
    const QString file = tr("&File");
    const QString search = tr("&Search");
    const QString view = tr("&View");
    const QString help = tr("&Help");
    const QStringList encodings = {view, tr("&Encoding")};

    return {
        {.id = Id::openFile, .menu = {file}, .label = tr("&Open file\u2026"), .keys = {Qt::CTRL | Qt::Key_O},
         .run = [](ViewerScreen &screen) { screen.state()->openFile(); }},
        {.id = Id::closeFile, .menu = {file}, .label = tr("&Close file"), .keys = {Qt::CTRL | Qt::Key_W},
         .run = [](ViewerScreen &screen) { screen.state()->closeFile(true); }, .enabled = hasSource},
        {.id = Id::reload, .menu = {file}, .label = tr("Re&load"), .keys = {Qt::Key_F5},
         .guide = tr("Reload the file after it changed on disk"),
         .run = [](ViewerScreen &screen) { screen.state()->reload(); }, .enabled = hasSource},
        // Paused shows no check mark: the entry resumes it.
        {.id = Id::follow, .menu = {file}, .label = tr("&Follow end of file"), .keys = {Qt::CTRL | Qt::Key_T},
         .guide = tr("Follow the end of the file; End resumes it after scrolling up"),
         .run = [](ViewerScreen &screen) { screen.state()->toggleFollowing(); }, .enabled = hasSource,
         .checked = [](const ViewerScreen &screen) { return screen.state()->following() == Following::on; }},
        {.id = Id::analyze, .menu = {file}, .label = tr("&Analyze file statistics\u2026"),
         .keys = {Qt::CTRL | Qt::SHIFT | Qt::Key_A},
         .run = [](ViewerScreen &screen) { screen.state()->analyzeCurrentFile(); },
         .enabled = [](const ViewerScreen &screen) {
             return screen.state()->displayFile() && !screen.state()->isAnalyzing();
         },
         .currentLabel = [](const ViewerScreen &screen) {
             return screen.state()->statistics() ? tr("&Re-analyze file statistics\u2026")
                                                 : tr("&Analyze file statistics\u2026");
         }},
        {.id = Id::saveFiltered, .menu = {file}, .label = tr("&Save filtered view as\u2026"),
         .keys = {Qt::CTRL | Qt::SHIFT | Qt::Key_S}, .guide = tr("Save filtered view"),
         .run = [](ViewerScreen &screen) { screen.state()->saveFilteredAs(); }, .enabled = hasFilter},
        {.id = Id::exit, .menu = {file}, .label = tr("E&xit"), .keys = {Qt::CTRL | Qt::Key_Q},
         .run = [](ViewerScreen &screen) { screen.exitNow(); }, .separated = true},

        {.id = Id::focusSearch, .menu = {search}, .label = tr("&Focus search"), .keys = {Qt::CTRL | Qt::Key_F},
         .run = [](ViewerScreen &screen) { screen.state()->focusSearch(); }},
        {.id = Id::findNext, .menu = {search}, .label = tr("Find &next"), .keys = {Qt::Key_F3},
         .run = [](ViewerScreen &screen) { screen.state()->search(true); }},
        {.id = Id::findPrevious, .menu = {search}, .label = tr("Find &previous"), .keys = {Qt::SHIFT | Qt::Key_F3},
         .run = [](ViewerScreen &screen) { screen.state()->search(false); }},
        {.id = Id::goToLine, .menu = {search}, .label = tr("&Go to line\u2026"),
         .keys = {Qt::CTRL | Qt::Key_L, Qt::CTRL | Qt::Key_G}, .guide = tr("Go to line, byte offset or percentage"),
         .run = [](ViewerScreen &screen) { screen.showGoToField(); }},
        {.id = Id::filterLines, .menu = {search}, .label = tr("Fi&lter matching lines"),
         .keys = {Qt::CTRL | Qt::SHIFT | Qt::Key_F}, .run = [](ViewerScreen &screen) { screen.state()->applyFilter(); },
         .separated = true},
        {.id = Id::filterOut, .menu = {search}, .label = tr("Filter &out matching lines"),
         .keys = {Qt::CTRL | Qt::SHIFT | Qt::Key_H}, .run = [](ViewerScreen &screen) { screen.state()->filterOut(); }},
        // Escape closes the go-to field it is typed in; otherwise it clears the
        // filter shown, as the entry says, wherever the keyboard is. The query
        // stays in the search field. An open menu or dialog takes Escape itself.
        {.id = Id::clearFilter, .menu = {search}, .label = tr("&Clear filter"), .keys = {Qt::Key_Escape},
         .run = [](ViewerScreen &screen) { screen.state()->clearFilter(); }, .enabled = hasFilter,
         .runByKey =
             [](ViewerScreen &screen) {
                 if (screen.goToField()->hasFocus())
                     screen.hideGoToField();
                 else if (screen.state()->filterQuery())
                     screen.state()->clearFilter();
             },
         .keysEnabled = [](const ViewerScreen &screen) {
             return screen.state()->filterQuery().has_value() || screen.goToField()->isVisible();
         }},
        {.id = Id::backToFiltered, .menu = {search}, .label = tr("&Back to filtered view"),
         .keys = {Qt::ALT | Qt::Key_Left}, .run = [](ViewerScreen &screen) { screen.state()->backToFilteredView(); },
         .enabled = [](const ViewerScreen &screen) { return screen.state()->canGoBackToFilteredView(); }},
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
         .run = [](ViewerScreen &screen) {
             screen.setZoom(ViewerTypography::largerZoom(ViewerTypography::zoomPercent()));
         }},
        {.id = Id::zoomOut, .menu = {view}, .label = tr("Zoom &out"), .keys = {Qt::CTRL | Qt::Key_Minus},
         .run = [](ViewerScreen &screen) {
             screen.setZoom(ViewerTypography::smallerZoom(ViewerTypography::zoomPercent()));
         }},
        {.id = Id::actualSize, .menu = {view}, .label = tr("&Actual size"), .keys = {Qt::CTRL | Qt::Key_0},
         .run = [](ViewerScreen &screen) { screen.setZoom(100); }},
        {.id = Id::encodingMenu, .menu = {view}, .label = encodings.last(), .enabled = hasSource, .separated = true},
        encoding(Id::detectEncoding, encodings, tr("&Detect automatically"), std::nullopt),
        encoding(Id::utf8, encodings, tr("UTF-&8"), TextFileEncoding::utf8, true),
        encoding(Id::utf16LittleEndian, encodings, tr("UTF-16 &LE"), TextFileEncoding::utf16LittleEndian),
        encoding(Id::utf16BigEndian, encodings, tr("UTF-16 &BE"), TextFileEncoding::utf16BigEndian),
        encoding(Id::latin1, encodings, tr("&ISO-8859-1"), TextFileEncoding::latin1),
        encoding(Id::windows1252, encodings, tr("&Windows-1252"), TextFileEncoding::windows1252),

        {.id = Id::userGuide, .menu = {help}, .label = tr("&User Guide"), .keys = {Qt::Key_F1},
         .run = [](ViewerScreen &screen) { showUserGuideDialog(&screen); }},
        {.id = Id::about, .menu = {help}, .label = tr("&About Moorglass Viewer"), .keys = {Qt::SHIFT | Qt::Key_F1},
         .run = [](ViewerScreen &screen) { showAboutDialog(&screen); }, .separated = true},

        {.id = Id::openMenu, .keys = {Qt::Key_F10}, .guide = tr("Open a menu; arrows move, Esc closes"),
         .run = [](ViewerScreen &screen) { screen.openFirstMenu(); }},
    };
}

const Command &CommandTable::command(CommandId id)
{
    const QList<Command> &table = commands();
    return *std::find_if(table.cbegin(), table.cend(), [id](const Command &command) { return command.id == id; });
}

QStringList CommandTable::keyNames(const Command &command)
{
    QStringList names;
    for (const QKeySequence &key : command.keys)
        names.append(key.toString(QKeySequence::PortableText));
    return names;
}

QString CommandTable::guideText(const Command &command)
{
    if (!command.guide.isEmpty())
        return command.guide;
    QString text = plainLabel(command.label);
    if (text.endsWith(QChar(0x2026)))
        text.chop(1);
    return text;
}

QStringList CommandTable::menuKeyNames()
{
    QStringList names;
    for (const Command &command : commands()) {
        if (command.menu.isEmpty())
            continue;
        const QString name = QKeySequence::mnemonic(command.menu.constFirst()).toString(QKeySequence::PortableText);
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

QString CommandTable::alternatives(const QStringList &names)
{
    if (names.size() < 2)
        return names.join(QString());
    return names.first(names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + names.last();
}

CommandTable::CommandTable(ViewerScreen *screen, QMenuBar *bar) : m_screen(screen)
{
    for (const Command &command : commands()) {
        addEntry(command, bar);
        bindKeys(command);
    }
}

void CommandTable::addEntry(const Command &command, QMenuBar *bar)
{
    if (command.menu.isEmpty())
        return;
    const QString path = command.menu.join(QLatin1Char('/'));
    QMenu *menu = m_menuByPath.value(path);
    if (!menu) {
        menu = bar->addMenu(command.menu.constFirst());
        m_menus.append(menu);
        m_menuByPath.insert(path, menu);
    }
    if (command.separated)
        menu->addSeparator();
    if (!command.run) {
        QMenu *submenu = menu->addMenu(command.label);
        m_menuByPath.insert(path + QLatin1Char('/') + command.label, submenu);
        m_actions.insert(command.id, submenu->menuAction());
        return;
    }
    QAction *action = menu->addAction(entryText(command.label, command.keys));
    QObject::connect(action, &QAction::triggered, m_screen, [screen = m_screen, &command] { command.run(*screen); });
    if (command.checked) {
        action->setCheckable(true);
        if (command.menu.size() > 1) {
            auto *choice = menu->findChild<QActionGroup *>();
            (choice ? choice : new QActionGroup(menu))->addAction(action);
        }
    }
    if (!command.buttonText.isEmpty()) {
        action->setIconText(command.buttonText);
        action->setToolTip(plainLabel(command.label) + QStringLiteral(" (") + keyNames(command).constFirst()
                           + QLatin1Char(')'));
    }
    m_actions.insert(command.id, action);
}

void CommandTable::bindKeys(const Command &command)
{
    const Command::Run &run = command.runByKey ? command.runByKey : command.run;
    for (const QKeySequence &key : command.keys) {
        for (const std::optional<QKeySequence> &binding : {std::optional(key), metaTwin(key)}) {
            if (!binding)
                continue;
            // Fires on exactly its modifiers, on key repeat too.
            auto *shortcut = new QShortcut(*binding, m_screen, m_screen, [screen = m_screen, &run] { run(*screen); },
                                           Qt::WindowShortcut);
            shortcut->setAutoRepeat(true);
            if (command.keysEnabled)
                m_switchedKeys.append({shortcut, command.keysEnabled});
        }
    }
}

void CommandTable::refresh()
{
    for (const Command &command : commands()) {
        QAction *action = m_actions.value(command.id);
        if (!action)
            continue;
        if (command.enabled) {
            // A submenu's own widget, so its entry follows it.
            if (auto *submenu = action->menu<QMenu *>())
                submenu->setEnabled(command.enabled(*m_screen));
            else
                action->setEnabled(command.enabled(*m_screen));
        }
        if (command.checked)
            action->setChecked(command.checked(*m_screen));
        if (command.currentLabel)
            action->setText(entryText(command.currentLabel(*m_screen), command.keys));
    }
    for (const auto &[shortcut, enabled] : m_switchedKeys)
        shortcut->setEnabled(enabled(*m_screen));
}
