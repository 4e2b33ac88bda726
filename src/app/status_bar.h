#pragma once

#include "status_bar_content.h"

#include <QColor>
#include <QWidget>

class ElidedLabel;
class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class StatusDot;

// The row at the bottom of the screen: busy dot, status or counting text,
// progress bar while busy, and the metrics of the displayed file.
class StatusBar : public QWidget
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    // Everything, from the screen's state.
    void rebuild(const StatusSnapshot &state);
    // Only the text and the progress bar, which follow the progress observable.
    void refreshProgress(const StatusSnapshot &state);

    QString statusText() const;
    // Idle, busy or failed, in the theme's colours.
    QColor dotColor() const;

private:
    void showMetrics(const QList<StatusMetric> &metrics);

    StatusDot *m_dot;
    ElidedLabel *m_text;
    QProgressBar *m_progress;
    QWidget *m_metrics;
    QHBoxLayout *m_metricsLayout;
    // Kept and reused; those beyond the current metrics are hidden.
    QList<QLabel *> m_metricLabels;
    QList<QFrame *> m_dividers;
    QList<StatusMetric> m_shownMetrics;
};
