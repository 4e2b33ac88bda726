#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QShortcut;
class QWidget;

// The viewer window's commands, by which the window and its guide name them.
enum class CommandId {
    openFile,
    closeFile,
    reload,
    follow,
    analyze,
    saveFiltered,
    exit,
    focusSearch,
    findNext,
    findPrevious,
    goToLine,
    filterLines,
    filterOut,
    clearFilter,
    backToFiltered,
    matchCase,
    wholeWord,
    regularExpression,
    zoomIn,
    zoomOut,
    actualSize,
    encodingMenu,
    detectEncoding,
    utf8,
    utf16LittleEndian,
    utf16BigEndian,
    latin1,
    windows1252,
    userGuide,
    about,
    openMenu,
};

// One command of a window: its menu entry, its keys, when it can be chosen
// and what it does, declared once for the menus, the keys and the user guide.
// Its handlers get the window the table is built on.
struct Command
{
    using Run = std::function<void(QWidget &window)>;
    using Predicate = std::function<bool(const QWidget &window)>;

    CommandId id = {};
    // The titles of its menu and submenu, with the letters that open them;
    // none for a key without an entry.
    QStringList menu = {};
    // With its underlined letter. An entry without run is a submenu.
    QString label = {};
    // The first is the one the entry shows. Each Ctrl key answers with Meta too.
    QList<QKeySequence> keys = {};
    // How the user guide names it, where the label does not say it.
    QString guide = {};
    Run run = {};
    // Of the entry only: the keys work whatever the state, and a command that
    // cannot run then does nothing or says why.
    Predicate enabled = {};
    // Set for an entry with a check mark. A submenu's checked entries are one
    // choice.
    Predicate checked = {};
    // The label, where it follows the state.
    std::function<QString(const QWidget &window)> currentLabel = {};
    // For keys that do more than the entry, and leave the key to the widget
    // with the keyboard while there is nothing for them to do.
    Run runByKey = {};
    Predicate keysEnabled = {};
    // The text of the entry's button in the search field, if it has one.
    QString buttonText = {};
    // A line above it in its menu.
    bool separated = false;
};

// A window's commands, as ActionManager keeps Qt Creator's: the menus, their
// entries' states and the window's keys are built from one declaration per
// command. The keys are the window's own, so they work from every widget in
// it alike.
class CommandTable
{
public:
    // The command of commands with this id, which must be one of them.
    static const Command &command(const QList<Command> &commands, CommandId id);
    // Its keys' names as the menus and the guide show them, "Ctrl+L" and "Ctrl+G".
    static QStringList keyNames(const Command &command);
    // The wording of the guide: its own, or the label without its underlined
    // letter and ellipsis.
    static QString guideText(const Command &command);
    // Alt and the underlined letter of each menu title, in menu order.
    static QStringList menuKeyNames(const QList<Command> &commands);
    // "a", "a or b", "a, b or c".
    static QString alternatives(const QStringList &names);

    // Fills the bar with the menus of commands, in menu order, and binds their
    // keys on the window; commands outlive the table.
    CommandTable(const QList<Command> &commands, QWidget *window, QMenuBar *bar);

    QList<QMenu *> menus() const { return m_menus; }
    QAction *action(CommandId id) const { return m_actions.value(id); }
    // Sets every entry's label, enabled and checked state and every key's
    // enabled state from the window.
    void refresh();

private:
    void addEntry(const Command &command, QMenuBar *bar);
    void bindKeys(const Command &command);

    const QList<Command> &m_commands;
    QWidget *m_window;
    QList<QMenu *> m_menus;
    QHash<QString, QMenu *> m_menuByPath;
    QHash<CommandId, QAction *> m_actions;
    QList<std::pair<QShortcut *, Command::Predicate>> m_switchedKeys;
};
