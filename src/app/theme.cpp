/*
 * Builds the application's look from the Theme colour constants: a palette, two fonts with
 * fallback families and a style sheet. Theme::apply() installs the palette, the interface font and
 * the sheet on the application; the other functions only build and return values. The sheet takes
 * its colours through css(), so palette and sheet draw on the same constants.
 */
#include "theme.h"

#include <QApplication>
#include <QPalette>

namespace {

QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, Theme::background);
    palette.setColor(QPalette::WindowText, Theme::windowText);
    palette.setColor(QPalette::Base, Theme::surface);
    palette.setColor(QPalette::AlternateBase, Theme::alternateRow);
    palette.setColor(QPalette::Text, Theme::windowText);
    palette.setColor(QPalette::Button, Theme::surface);
    palette.setColor(QPalette::ButtonText, Theme::windowText);
    palette.setColor(QPalette::Highlight, Theme::seed);
    palette.setColor(QPalette::HighlightedText, Theme::onAccent);
    palette.setColor(QPalette::Link, Theme::seed);
    palette.setColor(QPalette::ToolTipBase, Theme::surface);
    palette.setColor(QPalette::ToolTipText, Theme::windowText);
    palette.setColor(QPalette::PlaceholderText, Theme::placeholderText);
    // setColor without a group writes the active, inactive and disabled groups alike, so these
    // overrides must come last; placed earlier, windowText would overwrite them.
    palette.setColor(QPalette::Disabled, QPalette::Text, Theme::disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::disabledText);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Theme::disabledText);
    return palette;
}

} // namespace

QFont Theme::interfaceFont(qreal pointSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("sans-serif")});
    // Families are tried in order; the hint counts only when none of them is found.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    return font;
}

QFont Theme::monospaceFont(qreal pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("Menlo"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::TypeWriter);
    // Whole pixels only: a size of 13.5 becomes 13.
    font.setPixelSize(int(pixelSize));
    return font;
}

QString Theme::styleSheet()
{
    // One arg() call fills the six placeholders, matched by number in argument order; %2 serves
    // twice, for the menu border and the separator.
    return QStringLiteral(R"(
QMenu {
    background: %1;
    border: 1px solid %2;
    border-radius: 9px;
    padding: 6px;
}
QMenu::item {
    font-size: 13.5px;
    min-width: 236px;
    min-height: 38px;
    padding: 0px 12px;
    border-radius: 6px;
    background: transparent;
}
QMenu::item:selected, QMenu::item:pressed {
    background: %3;
}
QMenu::item:disabled {
    color: %4;
}
QMenu::separator {
    height: 1px;
    background: %2;
    margin: 4px 6px;
}
QLineEdit {
    background: %5;
    padding: 13px 14px;
    border: 1px solid %6;
    border-radius: 9px;
}
)")
        .arg(css(popup), css(popupBorder), css(pressedFill), css(disabledText), css(surface), css(fieldBorder));
}

QString Theme::css(const QColor &color)
{
    // For example sliderHalo, with alpha 40, gives #282563EB, and the opaque seed gives #2563EB.
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb).toUpper();
}

void Theme::apply(QApplication &application)
{
    application.setPalette(lightPalette());
    application.setFont(interfaceFont());
    application.setStyleSheet(styleSheet());
}
