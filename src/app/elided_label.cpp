/*
 * Keeps the full text and shows a version cut to the available room, recut from the full text so
 * that a label that grows regains what it lost.
 */
#include "elided_label.h"

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, Fit fit, QWidget *parent)
    : QLabel(parent), m_mode(mode), m_fit(fit)
{
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    refresh();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // With Fit::maximumWidth the cut does not depend on the current width.
    if (m_fit == Fit::layoutWidth)
        refresh();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A label cut at its own width may be given less room than its text needs.
    if (m_fit == Fit::layoutWidth)
        return QSize(40, QLabel::minimumSizeHint().height());
    return QLabel::minimumSizeHint();
}

void ElidedLabel::refresh()
{
    const int room = m_fit == Fit::layoutWidth
                         ? width()
                         : maximumWidth() - contentsMargins().left() - contentsMargins().right();
    // Margins wider than the maximum width would make the room negative.
    setText(fontMetrics().elidedText(m_full, m_mode, qMax(0, room)));
}
