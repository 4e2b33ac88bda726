/*
 * Paints small icons in a 24 by 24 grid and returns them as transparent pixmaps or as a QIcon.
 * pixmap sets up the image and the painter's scale before it calls draw, which works in grid units
 * and needs to know neither size nor pixel ratio. icon calls pixmap twice to cover normal and
 * double-density screens.
 */
#include "icons.h"

#include <QPainter>
#include <QPainterPath>

namespace Icons {

namespace {

// Draws in a 24 × 24 design grid, scaled to the requested size.
void draw(QPainter &painter, Shape shape, const QColor &color)
{
    // The pen width is in grid units and scales with the shape: 2 pixels at size 24, 4 at size 48.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Shapes are outlines by default; the cases that need a filled shape set a brush themselves.
    painter.setBrush(Qt::NoBrush);
    switch (shape) {
    case Shape::search:
        painter.drawEllipse(QRectF(4, 4, 12, 12));
        painter.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
        break;
    case Shape::stop:
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        break;
    // Both variants share one outline and differ only in the brush, so one can replace the other
    // without a shift.
    case Shape::filter:
    case Shape::filterFilled: {
        QPainterPath funnel;
        funnel.moveTo(4, 5);
        funnel.lineTo(20, 5);
        funnel.lineTo(14, 12.5);
        funnel.lineTo(14, 19);
        funnel.lineTo(10, 17);
        funnel.lineTo(10, 12.5);
        funnel.closeSubpath();
        if (shape == Shape::filterFilled)
            painter.setBrush(color);
        painter.drawPath(funnel);
        break;
    }
    case Shape::folder: {
        QPainterPath folder;
        folder.moveTo(3, 7);
        folder.lineTo(3, 18);
        folder.lineTo(21, 18);
        folder.lineTo(21, 8.5);
        folder.lineTo(11.5, 8.5);
        folder.lineTo(9.5, 6);
        folder.lineTo(4, 6);
        folder.closeSubpath();
        painter.drawPath(folder);
        break;
    }
    case Shape::fileOpen: {
        QPainterPath page;
        page.moveTo(6, 3);
        page.lineTo(14, 3);
        page.lineTo(19, 8);
        page.lineTo(19, 21);
        page.lineTo(6, 21);
        page.closeSubpath();
        painter.drawPath(page);
        painter.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
        painter.drawLine(QPointF(9, 13), QPointF(16, 13));
        painter.drawLine(QPointF(9, 17), QPointF(14, 17));
        break;
    }
    case Shape::close:
        painter.drawLine(QPointF(7, 7), QPointF(17, 17));
        painter.drawLine(QPointF(17, 7), QPointF(7, 17));
        break;
    case Shape::storage:
        painter.drawRoundedRect(QRectF(4, 5, 16, 14), 3, 3);
        painter.drawLine(QPointF(4, 12), QPointF(20, 12));
        // With a round-capped pen, a point comes out as a dot as wide as the pen.
        painter.drawPoint(QPointF(16, 15.5));
        break;
    case Shape::encoding:
        painter.drawPolyline(QPolygonF({QPointF(5, 19), QPointF(9.5, 5), QPointF(14, 19)}));
        painter.drawLine(QPointF(7, 14), QPointF(12, 14));
        painter.drawLine(QPointF(16, 11), QPointF(20, 11));
        painter.drawLine(QPointF(16, 16), QPointF(20, 16));
        break;
    case Shape::lines:
        // The last line stops at 14 instead of 19, like the end of a paragraph.
        for (int y : {6, 12, 18})
            painter.drawLine(QPointF(5, y), QPointF(y == 18 ? 14 : 19, y));
        break;
    case Shape::position:
        painter.drawLine(QPointF(12, 4), QPointF(12, 20));
        painter.drawPolyline(QPolygonF({QPointF(8, 8), QPointF(12, 4), QPointF(16, 8)}));
        painter.drawPolyline(QPolygonF({QPointF(8, 16), QPointF(12, 20), QPointF(16, 16)}));
        break;
    }
}

} // namespace

// size is in logical pixels: 16 at a ratio of 1.5 gives an image of 24 device pixels.
QPixmap pixmap(Shape shape, const QColor &color, int size, qreal devicePixelRatio)
{
    QPixmap image(QSize(size, size) * devicePixelRatio);
    // Set before painting starts, so the painter counts in logical pixels and the scale below
    // needs size alone: 18 gives 0.75.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, so it must be cleared before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    draw(painter, shape, color);
    return image;
}

// Qt picks the better match of the two images for the screen and scales it if needed.
QIcon icon(Shape shape, const QColor &color, int size)
{
    QIcon result;
    result.addPixmap(pixmap(shape, color, size, 1.0));
    result.addPixmap(pixmap(shape, color, size, 2.0));
    return result;
}

} // namespace Icons
