/*
 * Loads the bundled logo and renders it at a screen's pixel ratio with rounded corners. The icon
 * and the pixmap both go through the path function, so the resource is registered before either
 * reads it.
 */
#include "brand.h"

#include <QPainter>
#include <QPainterPath>

// A static library's resources are only linked in when something references them, so the logo's
// resource is registered explicitly, once, before its first use.
static void registerBrandResource()
{
    // The static's initializer runs once, however often this is called. Q_INIT_RESOURCE cannot be
    // used inside a namespace.
    static const bool registered = [] {
        Q_INIT_RESOURCE(brand);
        return true;
    }();
    Q_UNUSED(registered);
}

QString brandLogoPath()
{
    registerBrandResource();
    return QStringLiteral(":/brand/moorglass-icon.png");
}

QIcon brandIcon()
{
    return QIcon(brandLogoPath());
}

QPixmap brandLogo(int size, int cornerRadius, qreal devicePixelRatio)
{
    const int pixels = qRound(size * devicePixelRatio);
    const QPixmap source = QPixmap(brandLogoPath()).scaled(pixels, pixels, Qt::IgnoreAspectRatio,
                                                           Qt::SmoothTransformation);
    QPixmap logo(pixels, pixels);
    logo.fill(Qt::transparent);
    {
        QPainter painter(&logo);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, pixels, pixels), cornerRadius * devicePixelRatio,
                            cornerRadius * devicePixelRatio);
        painter.setClipPath(clip);
        painter.drawPixmap(0, 0, source);
    }
    // Set after painting, which works in device pixels: size 24 at ratio 1.5 is drawn as 36
    // pixels.
    logo.setDevicePixelRatio(devicePixelRatio);
    return logo;
}
