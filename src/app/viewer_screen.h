#pragma once

#include "elided_label.h"
#include "models.h"
#include "screen_host.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <memory>

class CommandTable;
struct Command;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class StatusBar;
class TextMatchFinder;
class TextSurface;
class ViewerArea;
class ViewerScreenState;

// The one window: top bar with the menus and the file name, tool panel, the
// viewer area or the empty state, and the status bar. It hosts the screen state
// and refreshes every label and enabled state from it in one slot; nothing is
// cached here.
class ViewerScreen : public QWidget, public ScreenHost
{
    Q_OBJECT

public:
    explicit ViewerScreen(QWidget *parent = nullptr);
    ~ViewerScreen() override;

    // The window's commands in menu order, built once: the menus, the keys and
    // the user guide's key list are made from them.
    static const QList<Command> &commands();

    ViewerScreenState *state() const { return m_state; }
    TextSurface *surface() const;
    QLineEdit *searchField() const { return m_searchField; }
    // Match case, whole word and regular expression, at the end of the field.
    QList<QToolButton *> optionButtons() const { return m_optionButtons; }
    QPushButton *findButton() const { return m_findButton; }
    QPushButton *filterButton() const { return m_filterButton; }
    QWidget *filterChip() const { return m_filterChip; }
    QLabel *filterChipText() const { return m_filterChipText; }
    QToolButton *backToFilteredButton() const { return m_backToFiltered; }
    QLineEdit *goToField() const { return m_goToField; }
    QLabel *fileChip() const { return m_fileChip; }
    QWidget *emptyState() const { return m_emptyState; }
    StatusBar *statusBar() const { return m_statusBar; }
    QList<QMenu *> menus() const;
    QMenuBar *menuBar() const { return m_menuBar; }
    // The entry of a menu by its label without the shortcut column.
    QAction *menuAction(const QString &label) const;

    QCoro::Task<std::optional<QString>> chooseFileToOpen() override;
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString suggestedName) override;
    QCoro::Task<void> waitForRedraw() override;
    void afterNextFrame(std::function<void()> callback) override;
    std::optional<ScrollMetrics> verticalScroll() const override;
    void jumpVerticalTo(double pixels) override;
    void animateVerticalTo(double pixels, int milliseconds) override;
    bool hasHorizontalScroll() const override;
    void jumpHorizontalTo(double pixels) override;
    void revealHighlightHorizontally() override;
    void focusSearchField() override;
    void focusText() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // A member, so that the handlers may call the window's own steps.
    static QList<Command> declareCommands();
    QWidget *buildTopBar();
    QWidget *buildMenu();
    QWidget *buildToolPanel();
    void addOptionButtons();
    void placeOptionButtons();
    QWidget *buildEmptyState();
    void openFirstMenu();
    void showGoToField();
    void hideGoToField();
    void goToTyped();
    void setZoom(int percent);
    void refresh();
    void refreshSearchFieldEnabled(bool enabled);
    void refreshSurface();
    void refreshMatches();
    void exitNow();

    ViewerScreenState *m_state;
    ElidedLabel *m_fileChip = nullptr;
    QLineEdit *m_searchField = nullptr;
    QPushButton *m_findButton = nullptr;
    // Drawn once: the button switches between them with every search.
    QIcon m_findIcon;
    QIcon m_cancelIcon;
    QPushButton *m_filterButton = nullptr;
    // Shift held as the filter button was let go: the click hides the matches.
    bool m_filterOutClick = false;
    QList<QToolButton *> m_optionButtons;
    QWidget *m_filterChip = nullptr;
    QLabel *m_filterChipText = nullptr;
    QToolButton *m_backToFiltered = nullptr;
    QLineEdit *m_goToField = nullptr;
    QStackedWidget *m_viewerStack = nullptr;
    QWidget *m_emptyState = nullptr;
    ViewerArea *m_viewerArea = nullptr;
    StatusBar *m_statusBar = nullptr;
    QMenuBar *m_menuBar = nullptr;
    std::unique_ptr<CommandTable> m_commands;
    // Kept while the query, its options and the encoding stay, so the surface
    // keeps the matches it found.
    std::shared_ptr<const TextMatchFinder> m_matchFinder;
    bool m_searchFocusPending = false;
    // Where the keyboard went when the search field was disabled with it.
    QPointer<QWidget> m_focusLentBySearchField;
};
