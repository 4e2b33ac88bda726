/*
 * Derives the fonts and line metrics from fixed base pixel sizes and one zoom percentage. Each
 * request computes its answer from the zoom of that moment. Fonts and metrics obtained before
 * setZoomPercent therefore keep the old size and have to be fetched again to follow it.
 */
#include "viewer_typography.h"

#include <QFontMetricsF>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

QFont monospaceFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("Menlo"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(pixelSize);
    return font;
}

int currentZoomPercent = 100;

constexpr int zoomSteps[] = {50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};

int zoomed(int pixelSize)
{
    // At 110 percent, 13 pixels give 14.3 and round to 14; the floor of 1 keeps the size valid for
    // setPixelSize.
    return std::max(1, int(std::lround(pixelSize * currentZoomPercent / 100.0)));
}

} // namespace

int ViewerTypography::zoomPercent()
{
    return currentZoomPercent;
}

void ViewerTypography::setZoomPercent(int percent)
{
    currentZoomPercent = std::clamp(percent, minimumZoomPercent, maximumZoomPercent);
}

int ViewerTypography::largerZoom(int percent)
{
    const auto *next = std::upper_bound(std::begin(zoomSteps), std::end(zoomSteps), percent);
    return next == std::end(zoomSteps) ? maximumZoomPercent : *next;
}

int ViewerTypography::smallerZoom(int percent)
{
    // For 105 the first step not below it is 110, so the one before, 100, is the next size down.
    const auto *next = std::lower_bound(std::begin(zoomSteps), std::end(zoomSteps), percent);
    return next == std::begin(zoomSteps) ? minimumZoomPercent : *(next - 1);
}

QFont ViewerTypography::textFont()
{
    return monospaceFont(zoomed(textPixelSize));
}

QFont ViewerTypography::gutterFont()
{
    return monospaceFont(zoomed(gutterPixelSize));
}

ViewerLineMetrics ViewerTypography::measure()
{
    // The line height is forced on every line, like a strut: the font's own
    // ascent and descent sit centred in it, which fixes the baseline.
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    // Taken from the already rounded pixel size, so it matches the font: 14 pixels give 18.9.
    const double lineHeight = lineHeightFactor * font.pixelSize();
    const double glyphHeight = metrics.ascent() + metrics.descent();
    return {lineHeight, (lineHeight - glyphHeight) / 2 + metrics.ascent()};
}
