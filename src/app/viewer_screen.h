#pragma once

#include "screen_host.h"

#include <QWidget>

class QAction;
class QPlainTextEdit;
class StatusBar;
class ViewerScreenState;

// The one window: hosts the screen state and shows it. Every label and enabled
// state is refreshed from the state in one slot; nothing is cached here.
class ViewerScreen : public QWidget, public ScreenHost
{
    Q_OBJECT

public:
    explicit ViewerScreen(QWidget *parent = nullptr);
    ~ViewerScreen() override;

    ViewerScreenState *state() const { return m_state; }

    QCoro::Task<std::optional<QString>> chooseFileToOpen() override;
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString suggestedName) override;
    QCoro::Task<void> waitForRedraw() override;
    void afterNextFrame(std::function<void()> callback) override;
    std::optional<ScrollMetrics> verticalScroll() const override;
    void jumpVerticalTo(double pixels) override;
    void animateVerticalTo(double pixels, int milliseconds) override;
    bool hasHorizontalScroll() const override;
    void jumpHorizontalTo(double pixels) override;
    void focusSearchField() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();

    ViewerScreenState *m_state;
    QPlainTextEdit *m_text;
    StatusBar *m_statusBar;
    QAction *m_close;
    QAction *m_analyze;
};
