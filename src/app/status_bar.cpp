/*
 * Shows a state snapshot as a row of dot, text, progress bar and metrics. Both rebuild() and
 * refreshProgress() derive what they show from statusBarContent(), so the widgets hold no rules of
 * their own about what to say. rebuild() sets the dot, updates the metrics only if they differ
 * from those last shown, and ends in refreshProgress(), which can also be called alone for
 * frequent progress changes. Labels and dividers are created on demand and then hidden or shown,
 * never removed.
 */
#include "status_bar.h"

#include "elided_label.h"
#include "theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QResizeEvent>

namespace {

constexpr int barHeight = 34;

QString symbolFor(StatusMetric::Symbol symbol)
{
    // There is no default case, so a compiler can warn when a new symbol is not handled. position
    // leaves the switch for the return below, which also gives the function a value on every path.
    switch (symbol) {
    case StatusMetric::Symbol::storage:
        return QStringLiteral("\u25A4");
    case StatusMetric::Symbol::filter:
        return QStringLiteral("\u25BD");
    case StatusMetric::Symbol::encoding:
        return QStringLiteral("\u2328");
    case StatusMetric::Symbol::binary:
        return QStringLiteral("\u26A0");
    case StatusMetric::Symbol::count:
        return QStringLiteral("\u2261");
    case StatusMetric::Symbol::source:
        return QStringLiteral("\u25A4");
    case StatusMetric::Symbol::caret:
        return QStringLiteral("\u2038");
    case StatusMetric::Symbol::change:
        return QStringLiteral("\u21BB");
    case StatusMetric::Symbol::following:
        return QStringLiteral("\u2193");
    case StatusMetric::Symbol::position:
        break;
    }
    return QStringLiteral("\u2195");
}


// Qt does not evaluate property selectors again when a dynamic property changes, so the label must
// be unpolished and polished for the style sheet to take effect. That is costly, hence the early
// return; a property never set reads as false, so a new plain label is not re-polished either.
void setEmphasized(QLabel *label, bool emphasized)
{
    if (label->property("emphasized").toBool() == emphasized)
        return;
    label->setProperty("emphasized", emphasized);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// Works like setEmphasized(), for the selector that colours a failure's text.
void setFailed(QLabel *label, bool failed)
{
    if (label->property("failed").toBool() == failed)
        return;
    label->setProperty("failed", failed);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

} // namespace

// The busy or idle dot, painted directly: a style sheet per colour change
// re-polished the widget on every state change.
class StatusDot : public QWidget
{
public:
    using QWidget::QWidget;

    QColor color() const { return m_color; }

    void setColor(const QColor &color)
    {
        // Setting the same colour again must not cause a repaint, as rebuild() sets it on every
        // call.
        if (color == m_color)
            return;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color;
};

StatusBar::StatusBar(QWidget *parent)
    : QWidget(parent), m_dot(new StatusDot(this)),
      m_text(new ElidedLabel(Qt::ElideRight, ElidedLabel::Fit::layoutWidth, this)),
      m_progress(new QProgressBar(this)), m_metrics(new QWidget(this)), m_metricsLayout(new QHBoxLayout(m_metrics))
{
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(barHeight);
    // A QWidget subclass paints no style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The selectors match the dynamic properties set by setEmphasized() and setFailed() and the
    // object names given in this class; renaming one side alone silently loses the style. %2
    // serves both the top border and the dividers.
    setStyleSheet(QStringLiteral("#statusBar { background: %1; border-top: 1px solid %2; }"
                                 "QLabel { color: %3; font-size: 12px; }"
                                 "QLabel[emphasized=\"true\"] { font-weight: 600; color: %4; }"
                                 "QLabel[failed=\"true\"] { color: %5; }"
                                 "#metricDivider { color: %2; }")
                      .arg(Theme::css(Theme::surface), Theme::css(Theme::border), Theme::css(Theme::bodyText),
                           Theme::css(Theme::strongText), Theme::css(Theme::error)));
    m_dot->setFixedSize(8, 8);
    m_progress->setFixedWidth(105);
    m_progress->setFixedHeight(6);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 1000);
    m_metricsLayout->setContentsMargins(0, 0, 0, 0);
    m_metricsLayout->setSpacing(10);
    m_metrics->setObjectName(QStringLiteral("statusMetrics"));
    // Hidden here explicitly: the first rebuild() below finds no metrics, which equals the empty
    // m_shownMetrics, so showMetrics() does not run.
    m_metrics->setVisible(false);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    row->addWidget(m_dot);
    // The stretch gives the text all the spare width, which keeps the progress bar and the metrics
    // at the right.
    row->addWidget(m_text, 1);
    row->addWidget(m_progress);
    row->addWidget(m_metrics);
    rebuild(StatusSnapshot{});
}

QString StatusBar::statusText() const
{
    return m_text->fullText();
}

QColor StatusBar::dotColor() const
{
    return m_dot->color();
}

void StatusBar::rebuild(const StatusSnapshot &state)
{
    const StatusBarContent content = statusBarContent(state);
    // Busy wins over failed: a failure's colour shows only once nothing runs.
    m_dot->setColor(content.busy ? Theme::busy : content.failed ? Theme::error : Theme::idle);
    // Most state changes leave the metrics as they are; re-creating and
    // re-styling their labels on each one cost milliseconds of every busy turn.
    if (content.metrics != m_shownMetrics)
        showMetrics(content.metrics);
    refreshProgress(state);
}

void StatusBar::showMetrics(const QList<StatusMetric> &metrics)
{
    // Every label but the first is preceded by a divider, so there is always one divider fewer
    // than labels, and m_dividers[i - 1] stands before m_metricLabels[i].
    while (m_metricLabels.size() < metrics.size()) {
        if (!m_metricLabels.isEmpty()) {
            auto *divider = new QFrame(m_metrics);
            divider->setObjectName(QStringLiteral("metricDivider"));
            divider->setFrameShape(QFrame::VLine);
            divider->setFixedHeight(14);
            m_metricsLayout->addWidget(divider);
            m_dividers.append(divider);
        }
        auto *label = new QLabel(m_metrics);
        m_metricsLayout->addWidget(label);
        m_metricLabels.append(label);
    }
    for (qsizetype i = 0; i < m_metricLabels.size(); ++i) {
        QLabel *label = m_metricLabels[i];
        // With five labels and three metrics, labels 3 and 4 and dividers 2 and 3 are hidden,
        // while their old text stays until they are needed again.
        const bool shown = i < metrics.size();
        if (shown) {
            label->setText(symbolFor(metrics[i].symbol) + QStringLiteral("  ") + metrics[i].text);
            setEmphasized(label, metrics[i].emphasized);
        }
        label->setVisible(shown);
        if (i > 0)
            m_dividers[i - 1]->setVisible(shown);
    }
    m_metrics->setVisible(!metrics.isEmpty());
    // Remembered for the comparison in rebuild(); without it the labels would be set again on each
    // state change.
    m_shownMetrics = metrics;
}

void StatusBar::refreshProgress(const StatusSnapshot &state)
{
    const StatusBarContent content = statusBarContent(state);
    m_text->setFullText(content.text);
    setFailed(m_text, content.failed);
    m_progress->setVisible(content.showProgress);
    if (content.progress) {
        // The range is set again because the branch below may have left it at 0 to 0. A progress
        // of 0.4567 becomes 456 of 1000 steps.
        m_progress->setRange(0, 1000);
        m_progress->setValue(int(*content.progress * 1000));
    } else {
        m_progress->setRange(0, 0); // moves without a value
    }
}
