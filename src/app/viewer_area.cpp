/*
 * Places the text surface and a strip with the position slider side by side on a painted rounded
 * card. The slider turns pointer positions into values from 0 to 1 and reports a drag as a start,
 * value changes and an end, which ViewerArea connects to its own slider members. Values set by the
 * program take the other way, through setSliderValue(), and emit nothing. The card is painted only
 * where the surface's viewport does not cover it.
 */
#include "viewer_area.h"

#include "surface/text_surface.h"
#include "theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>

namespace {

// The outer radius; shapes inside the card's 1-pixel border use one less, the shadow around it one
// more.
constexpr double cardRadius = 10;

// Rounds the right-hand corners of the strip into the card's shape.
class SliderStrip : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Reaching one radius past the left edge puts the left rounded corners outside the widget,
        // so the clip leaves that side square against the text.
        const QRectF area = QRectF(rect()).adjusted(-cardRadius, 0, 0, 0);
        shape.addRoundedRect(area, cardRadius - 1, cardRadius - 1);
        painter.setClipPath(shape);
        painter.fillRect(rect(), Theme::sliderStrip);
        // Without antialiasing the dividing line fills exactly the pixel column at x = 0.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Theme::border);
        painter.drawLine(0, 0, 0, height());
    }
};

} // namespace

PositionSlider::PositionSlider(QWidget *parent)
    : QWidget(parent)
{
    // A click on the slider leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setMinimumWidth(int(2 * haloRadius));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
}

void PositionSlider::setValue(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

// The thumb's centre stays haloRadius away from both ends, so the halo is not cut off. With a
// height of 100 + 2 * haloRadius, value 0.25 lies at haloRadius + 25.
double PositionSlider::yForValue(double value) const
{
    const double span = std::max(0.0, height() - 2 * haloRadius);
    return haloRadius + value * span;
}

// The inverse of yForValue(): a pointer beyond either end gives 0 or 1, and a widget too short for
// any travel gives 0 instead of dividing by zero.
double PositionSlider::valueAt(double y) const
{
    const double span = height() - 2 * haloRadius;
    if (span <= 0)
        return 0;
    return std::clamp((y - haloRadius) / span, 0.0, 1.0);
}

void PositionSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double x = width() / 2.0;
    const double top = yForValue(0);
    const double bottom = yForValue(1);
    const double thumbY = yForValue(m_value);
    const bool enabled = isEnabled();
    painter.setPen(Qt::NoPen);
    painter.setBrush(enabled ? Theme::sliderTrack : Theme::inactive);
    painter.drawRoundedRect(QRectF(x - trackThickness / 2, top, trackThickness, bottom - top), 1.5, 1.5);
    if (enabled) {
        painter.setBrush(Theme::sliderTrackPassed);
        painter.drawRoundedRect(QRectF(x - trackThickness / 2, top, trackThickness, thumbY - top), 1.5, 1.5);
    }
    // Painted before the thumb, so the translucent halo lies beneath it.
    if (m_dragging) {
        painter.setBrush(Theme::sliderHalo);
        painter.drawEllipse(QPointF(x, thumbY), haloRadius, haloRadius);
    }
    painter.setBrush(enabled ? Theme::accent : Theme::inactive);
    painter.drawEllipse(QPointF(x, thumbY), thumbRadius, thumbRadius);
}

void PositionSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_dragging) {
        event->ignore();
        return;
    }
    m_dragging = true;
    // The start is announced before the value moves; the press itself then jumps to the pointer
    // and reports that value, even when it equals the old one.
    emit dragStarted();
    m_value = valueAt(event->position().y());
    update();
    emit valueDragged(m_value);
}

void PositionSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const double value = valueAt(event->position().y());
    // Sideways movement, or movement beyond an end, leaves the value unchanged and emits nothing.
    if (value == m_value)
        return;
    m_value = value;
    update();
    emit valueDragged(m_value);
}

void PositionSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_value = valueAt(event->position().y());
    // Cleared before the signal: a handler that disables the slider would otherwise make
    // changeEvent() end the same drag again.
    m_dragging = false;
    update();
    emit dragEnded(m_value);
}

void PositionSlider::changeEvent(QEvent *event)
{
    // Disabled mid-drag: the drag ends where it was, so a started drag is
    // always closed by exactly one end.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && m_dragging) {
        m_dragging = false;
        emit dragEnded(m_value);
    }
    QWidget::changeEvent(event);
    update();
}

ViewerArea::ViewerArea(QWidget *parent)
    : QWidget(parent)
    , m_surface(new TextSurface(this))
    , m_slider(new PositionSlider(this))
{
    auto *strip = new SliderStrip(this);
    strip->setFixedWidth(stripWidth);
    auto *stripLayout = new QHBoxLayout(strip);
    // The left margin of 1 keeps the slider off the dividing line that the strip paints.
    stripLayout->setContentsMargins(1, 6, 0, 6);
    stripLayout->addWidget(m_slider, 0, Qt::AlignHCenter);
    m_slider->setParent(strip);

    auto *layout = new QHBoxLayout(this);
    // The card's outer margins plus its 1-pixel border.
    layout->setContentsMargins(15, 13, 15, 11);
    layout->setSpacing(0);
    m_surface->setCornerRadius(cardRadius - 1);
    layout->addWidget(m_surface, 1);
    layout->addWidget(strip);

    connect(m_slider, &PositionSlider::dragStarted, this, &ViewerArea::sliderDragStarted);
    connect(m_slider, &PositionSlider::valueDragged, this, &ViewerArea::sliderValueChanged);
    connect(m_slider, &PositionSlider::dragEnded, this, &ViewerArea::sliderDragEnded);
}

double ViewerArea::sliderValue() const
{
    return m_slider->value();
}

void ViewerArea::setSliderValue(double value)
{
    m_slider->setValue(value);
}

// Disabling during a drag ends that drag through changeEvent(), so the end is reported before this
// call returns.
void ViewerArea::setSliderEnabled(bool enabled)
{
    m_slider->setEnabled(enabled);
}

// The text surface covers the card with opaque paint except in its rounded
// corners; it repaints at every step while a file is followed, and the card
// under it would be painted and covered again each time.
QRegion ViewerArea::coveredBySurface() const
{
    const QWidget *viewport = m_surface->viewport();
    // A hidden viewport covers nothing, so the whole card must be painted.
    if (!viewport->isVisible())
        return {};
    const QRect covered(viewport->mapTo(this, QPoint(0, 0)), viewport->size());
    const int corner = int(std::ceil(cardRadius));
    // Only the left corners are left out, since the right side meets the strip squarely.
    // QRect::bottom() is the last row inside, hence the + 1: with top 13, height 100 and corner 10
    // it is 112, and the lower square starts at 103.
    return QRegion(covered) - QRect(covered.topLeft(), QSize(corner, corner))
           - QRect(covered.left(), covered.bottom() + 1 - corner, corner, corner);
}

void ViewerArea::paintEvent(QPaintEvent *event)
{
    const QRegion exposed = event->region() - coveredBySurface();
    if (exposed.isEmpty())
        return;
    QPainter painter(this);
    painter.setClipRegion(exposed);
    painter.setRenderHint(QPainter::Antialiasing);
    // These insets plus the 1-pixel border must match the layout margins: 14 + 1 = 15, 12 + 1 = 13
    // and 10 + 1 = 11.
    const QRectF card = QRectF(rect()).adjusted(14, 12, -14, -10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::cardShadow);
    painter.drawRoundedRect(card.translated(0, 2).adjusted(-1, -1, 1, 1), cardRadius + 1, cardRadius + 1);
    painter.setPen(Theme::border);
    painter.setBrush(Theme::surface);
    // Half a pixel inward centres the 1-pixel pen on the pixels, so the straight edges are not
    // smeared over two rows.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
}
