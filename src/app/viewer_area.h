#pragma once

#include <QWidget>

class TextSurface;

// The vertical position slider: 0 at the top (start of file), 1 at the bottom
// (end of file). Painted here so that the thumb, track and pressed halo have
// exactly the viewer's sizes, and so that a click anywhere on the track
// starts a drag at that point.
class PositionSlider : public QWidget
{
    Q_OBJECT

public:
    static constexpr double trackThickness = 3;
    static constexpr double thumbRadius = 7;
    static constexpr double haloRadius = 14;

    explicit PositionSlider(QWidget *parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    bool isDragging() const { return m_dragging; }
    // The pointer height that stands for a value, in this widget's coordinates.
    double yForValue(double value) const;

signals:
    void dragStarted();
    void valueDragged(double value);
    void dragEnded(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    double valueAt(double y) const;

    double m_value = 0;
    bool m_dragging = false;
};

// The central card of the screen: the text surface and, at its right, the
// strip with the position slider.
class ViewerArea : public QWidget
{
    Q_OBJECT

public:
    static constexpr int stripWidth = 32;

    explicit ViewerArea(QWidget *parent = nullptr);

    TextSurface *surface() const { return m_surface; }
    PositionSlider *slider() const { return m_slider; }
    double sliderValue() const;
    // A program update: emits nothing.
    void setSliderValue(double value);
    void setSliderEnabled(bool enabled);

signals:
    void sliderDragStarted();
    void sliderValueChanged(double value);
    void sliderDragEnded(double finalValue);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRegion coveredBySurface() const;

    TextSurface *m_surface = nullptr;
    PositionSlider *m_slider = nullptr;
};
