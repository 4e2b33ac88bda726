#include "status_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>

namespace {

constexpr int barHeight = 34;

QString symbolFor(StatusMetric::Symbol symbol)
{
    switch (symbol) {
    case StatusMetric::Symbol::storage:
        return QStringLiteral("\u25A4");
    case StatusMetric::Symbol::filter:
        return QStringLiteral("\u25BD");
    case StatusMetric::Symbol::encoding:
        return QStringLiteral("\u2328");
    case StatusMetric::Symbol::count:
        return QStringLiteral("\u2261");
    case StatusMetric::Symbol::source:
        return QStringLiteral("\u25A4");
    case StatusMetric::Symbol::position:
        break;
    }
    return QStringLiteral("\u2195");
}

// One line, cut with an ellipsis when the row is too narrow.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    void setFullText(const QString &text)
    {
        m_full = text;
        refresh();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        refresh();
    }

    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

private:
    void refresh() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, width()))); }

    QString m_full;
};

} // namespace

StatusBar::StatusBar(const ViewerScreenState *state, QWidget *parent)
    : QWidget(parent), m_state(state), m_dot(new QWidget(this)), m_text(new ElidedLabel(this)),
      m_progress(new QProgressBar(this)), m_metrics(new QWidget(this)), m_metricsLayout(new QHBoxLayout(m_metrics))
{
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(barHeight);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#statusBar { background: white; border-top: 1px solid #E2E8F0; }"
                                 "QLabel { color: #475569; font-size: 12px; }"));
    m_dot->setFixedSize(8, 8);
    m_progress->setFixedWidth(105);
    m_progress->setFixedHeight(6);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 1000);
    m_metricsLayout->setContentsMargins(0, 0, 0, 0);
    m_metricsLayout->setSpacing(10);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    row->addWidget(m_dot);
    row->addWidget(m_text, 1);
    row->addWidget(m_progress);
    row->addWidget(m_metrics);
    rebuild();
}

QString StatusBar::statusText() const
{
    return m_fullText;
}

void StatusBar::rebuild()
{
    const StatusBarContent content = m_state->statusBarContent();
    m_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                             .arg(content.busy ? QStringLiteral("#F59E0B") : QStringLiteral("#22A06B")));
    while (QLayoutItem *item = m_metricsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < content.metrics.size(); ++i) {
        if (i > 0) {
            auto *divider = new QFrame(m_metrics);
            divider->setFrameShape(QFrame::VLine);
            divider->setFixedHeight(14);
            divider->setStyleSheet(QStringLiteral("color: #E2E8F0;"));
            m_metricsLayout->addWidget(divider);
            divider->show();
        }
        const StatusMetric &metric = content.metrics[i];
        auto *label = new QLabel(symbolFor(metric.symbol) + QStringLiteral("  ") + metric.text, m_metrics);
        if (metric.emphasized)
            label->setStyleSheet(QStringLiteral("font-weight: 600; color: #1E293B;"));
        m_metricsLayout->addWidget(label);
        label->show();
    }
    m_metrics->setVisible(!content.metrics.isEmpty());
    refreshProgress();
}

void StatusBar::refreshProgress()
{
    const StatusBarContent content = m_state->statusBarContent();
    m_fullText = content.text;
    static_cast<ElidedLabel *>(m_text)->setFullText(content.text);
    m_progress->setVisible(content.showProgress);
    if (content.progress) {
        m_progress->setRange(0, 1000);
        m_progress->setValue(int(*content.progress * 1000));
    } else {
        m_progress->setRange(0, 0); // moves without a value
    }
}
