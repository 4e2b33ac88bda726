#include "viewer_screen.h"

#include "status_bar.h"
#include "viewer_screen_state.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QFileDialog>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

ViewerScreen::ViewerScreen(QWidget *parent)
    : QWidget(parent), m_state(new ViewerScreenState(this, {}, this)),
      m_text(new QPlainTextEdit(this)), m_statusBar(new StatusBar(m_state, this))
{
    resize(1200, 800);
    auto *menuBar = new QMenuBar(this);
    QMenu *file = menuBar->addMenu(tr("File"));
    file->addAction(tr("Open file\u2026"), this, [this] { m_state->openFile(); });
    m_close = file->addAction(tr("Close file"), this, [this] { m_state->closeFile(true); });
    m_analyze = file->addAction(QString(), this, [this] { m_state->analyzeCurrentFile(); });
    file->addSeparator();
    file->addAction(tr("Exit"), this, [] { std::exit(0); });

    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(menuBar);
    column->addWidget(m_text, 1);
    column->addWidget(m_statusBar);

    connect(m_state, &ViewerScreenState::changed, this, &ViewerScreen::refresh);
    connect(m_state, &ViewerScreenState::progressChanged, m_statusBar, &StatusBar::refreshProgress);
    refresh();
}

ViewerScreen::~ViewerScreen()
{
    m_state->dispose();
}

void ViewerScreen::closeEvent(QCloseEvent *event)
{
    m_state->dispose();
    event->accept();
}

void ViewerScreen::refresh()
{
    const QString text = m_state->window() ? m_state->window()->text : QString();
    if (m_text->toPlainText() != text)
        m_text->setPlainText(text);
    m_close->setEnabled(m_state->sourceFile() != nullptr);
    m_analyze->setText(m_state->statistics() ? tr("Re-analyze file statistics\u2026")
                                             : tr("Analyze file statistics\u2026"));
    m_analyze->setEnabled(m_state->displayFile() && !m_state->isAnalyzing());
    m_statusBar->rebuild();
}

QCoro::Task<std::optional<QString>> ViewerScreen::chooseFileToOpen()
{
    QPointer dialog(new QFileDialog(this));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    dialog->deleteLater();
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

QCoro::Task<std::optional<QString>> ViewerScreen::chooseSaveFile(QString suggestedName)
{
    QPointer dialog(new QFileDialog(this));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(suggestedName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    dialog->deleteLater();
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

QCoro::Task<void> ViewerScreen::waitForRedraw()
{
    // The state has already refreshed every widget; painting now makes the
    // busy state visible before the work starts, and the yield lets the
    // window system show the frame.
    repaint();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

void ViewerScreen::afterNextFrame(std::function<void()> callback)
{
    QTimer::singleShot(0, this, std::move(callback));
}

std::optional<ScrollMetrics> ViewerScreen::verticalScroll() const
{
    return std::nullopt;
}

void ViewerScreen::jumpVerticalTo(double) {}

void ViewerScreen::animateVerticalTo(double, int) {}

bool ViewerScreen::hasHorizontalScroll() const
{
    return false;
}

void ViewerScreen::jumpHorizontalTo(double) {}

void ViewerScreen::focusSearchField() {}
