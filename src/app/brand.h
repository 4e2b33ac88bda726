#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The Moorglass name and logo, the logo bundled as a resource of the app library.

inline constexpr char applicationTitle[] = "Moorglass Viewer";

// The resource path of the 512 × 512 logo image; the resource is registered before the path is returned.
QString brandLogoPath();

// The logo as the window icon.
QIcon brandIcon();

// The logo scaled to size × size logical pixels for a screen of the given pixel ratio, its corners cut to
// cornerRadius (0: square).
QPixmap brandLogo(int size, int cornerRadius = 0, qreal devicePixelRatio = 1.0);
