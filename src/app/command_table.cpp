/*
 * Builds a window's menus and keyboard shortcuts from one list of commands and keeps them in step
 * with the window's state. The constructor gives each command its menu entry and its keys, and
 * refresh() later asks the commands' callbacks what is enabled, checked or relabelled. The
 * handlers hold references into m_commands, so those elements must stay in place for as long as
 * the actions and shortcuts can fire.
 */
#include "command_table.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace {

QString plainLabel(const QString &label)
{
    return QString(label).remove(QLatin1Char('&'));
}

// A menu shows the text after the tab in its shortcut column without registering a key, so it does
// not clash with the QShortcut made in bindKeys. Only the first key is shown.
QString entryText(const QString &label, const QList<QKeySequence> &keys)
{
    return keys.isEmpty() ? label : label + QLatin1Char('\t') + keys.constFirst().toString(QKeySequence::PortableText);
}

// The key with Meta for Ctrl, if it has Ctrl.
std::optional<QKeySequence> metaTwin(const QKeySequence &key)
{
    // Only the first combination is read, so keys are taken to be single ones: Ctrl+Shift+F gives
    // Meta+Shift+F, F3 gives nothing.
    const QKeyCombination combination = key[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (!modifiers.testFlag(Qt::ControlModifier))
        return std::nullopt;
    return QKeySequence(QKeyCombination((modifiers & ~Qt::ControlModifier) | Qt::MetaModifier, combination.key()));
}

} // namespace

const Command &CommandTable::command(const QList<Command> &commands, CommandId id)
{
    // The id must be in the list, as the end iterator is not checked for. The result refers into
    // the caller's list.
    return *std::find_if(commands.cbegin(), commands.cend(), [id](const Command &command) { return command.id == id; });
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

QStringList CommandTable::menuKeyNames(const QList<Command> &commands)
{
    QStringList names;
    for (const Command &command : commands) {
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

CommandTable::CommandTable(const QList<Command> &commands, QWidget *window, QMenuBar *bar)
    : m_commands(commands), m_window(window)
{
    for (const Command &command : m_commands) {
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
    // Only top-level menus are created here. A submenu's entries rely on its own command coming
    // earlier in the list, which stores its path below: "&Encoding" in "&View" becomes
    // "&View/&Encoding".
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
    QObject::connect(action, &QAction::triggered, m_window, [window = m_window, &command] { command.run(*window); });
    if (command.checked) {
        action->setCheckable(true);
        // Checkable entries inside a submenu exclude one another through one group, a child of the
        // menu that later entries find again. Those directly in a top-level menu toggle
        // independently.
        if (command.menu.size() > 1) {
            auto *choice = menu->findChild<QActionGroup *>();
            (choice ? choice : new QActionGroup(menu))->addAction(action);
        }
    }
    if (!command.buttonText.isEmpty()) {
        action->setIconText(command.buttonText);
        // A command with a button text must have at least one key, as the first is taken
        // unchecked.
        action->setToolTip(plainLabel(command.label) + QStringLiteral(" (") + keyNames(command).constFirst()
                           + QLatin1Char(')'));
    }
    m_actions.insert(command.id, action);
}

void CommandTable::bindKeys(const Command &command)
{
    // A command with keys needs one of these two set. The lambda below keeps this reference after
    // the function returns, so it must name a member of the command and not a temporary.
    const Command::Run &run = command.runByKey ? command.runByKey : command.run;
    for (const QKeySequence &key : command.keys) {
        for (const std::optional<QKeySequence> &binding : {std::optional(key), metaTwin(key)}) {
            if (!binding)
                continue;
            // Fires on exactly its modifiers, on key repeat too.
            auto *shortcut = new QShortcut(*binding, m_window, m_window, [window = m_window, &run] { run(*window); },
                                           Qt::WindowShortcut);
            shortcut->setAutoRepeat(true);
            // Keys follow keysEnabled alone: a command without it keeps its keys working even
            // while its menu entry is disabled.
            if (command.keysEnabled)
                m_switchedKeys.append({shortcut, command.keysEnabled});
        }
    }
}

void CommandTable::refresh()
{
    for (const Command &command : m_commands) {
        QAction *action = m_actions.value(command.id);
        if (!action)
            continue;
        if (command.enabled) {
            // A submenu's own widget, so its entry follows it.
            if (auto *submenu = action->menu<QMenu *>())
                submenu->setEnabled(command.enabled(*m_window));
            else
                action->setEnabled(command.enabled(*m_window));
        }
        // setChecked() does not emit triggered, so updating the mark does not run the command.
        if (command.checked)
            action->setChecked(command.checked(*m_window));
        // setText() replaces the whole text, so the tab and key name are added again.
        if (command.currentLabel)
            action->setText(entryText(command.currentLabel(*m_window), command.keys));
    }
    for (const auto &[shortcut, enabled] : m_switchedKeys)
        shortcut->setEnabled(enabled(*m_window));
}
