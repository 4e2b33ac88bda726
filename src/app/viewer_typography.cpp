#include "viewer_typography.h"

#include <QFontMetricsF>
#include <QStringList>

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

} // namespace

QFont ViewerTypography::textFont()
{
    return monospaceFont(textPixelSize);
}

QFont ViewerTypography::gutterFont()
{
    return monospaceFont(gutterPixelSize);
}

ViewerLineMetrics ViewerTypography::measure()
{
    // The line height is forced on every line, like a strut: the font's own
    // ascent and descent sit centred in it, which fixes the baseline.
    const QFontMetricsF metrics(textFont());
    const double lineHeight = lineHeightFactor * textPixelSize;
    const double glyphHeight = metrics.ascent() + metrics.descent();
    return {lineHeight, (lineHeight - glyphHeight) / 2 + metrics.ascent()};
}
