#pragma once

#include <QColor>
#include <QIcon>

// Small line icons drawn in code, so they stay sharp at any device pixel ratio
// and need no font that may be missing.
namespace Icons {

enum class Shape { search, stop, filter, filterFilled, folder, fileOpen, close, storage, encoding, lines, position };

QIcon icon(Shape shape, const QColor &color, int size);
QPixmap pixmap(Shape shape, const QColor &color, int size, qreal devicePixelRatio = 1.0);

} // namespace Icons
