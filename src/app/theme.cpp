/*
 * Gives the application one light look, made of a palette, a default font and a style sheet.
 * Theme::apply sets all three on the QApplication, so widgets inherit them unless they bring their
 * own. The fonts and the sheet can also be had singly.
 */
#include "theme.h"

#include <QApplication>
#include <QPalette>

namespace {

QPalette lightPalette()
{
    QPalette palette;
    const QColor text(0x11, 0x18, 0x27);
    palette.setColor(QPalette::Window, Theme::background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xF8, 0xF9, 0xFC));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, Theme::seed);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, Theme::seed);
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x6B, 0x72, 0x80));
    // The calls above set a role for all colour groups at once, so these overrides for disabled
    // widgets have to come after them.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9C, 0xA3, 0xAF));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9C, 0xA3, 0xAF));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9C, 0xA3, 0xAF));
    return palette;
}

} // namespace

QFont Theme::interfaceFont(qreal pointSize)
{
    QFont font;
    // Qt tries the families in this order and takes the first one installed.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("sans-serif")});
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
    // Pixel sizes are whole numbers and the cast cuts the fraction off: 13.9 becomes 13.
    font.setPixelSize(int(pixelSize));
    return font;
}

QString Theme::styleSheet()
{
    // The sheet repeats palette colours as literals, such as #9CA3AF for disabled text and #F8F9FC
    // for the alternate base, so a change in lightPalette needs the same change here.
    return QStringLiteral(R"(
QMenu {
    background: #F8F9FC;
    border: 1px solid #D8DEE8;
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
    background: #E3E8F1;
}
QMenu::item:disabled {
    color: #9CA3AF;
}
QMenu::separator {
    height: 1px;
    background: #D8DEE8;
    margin: 4px 6px;
}
QLineEdit {
    background: white;
    padding: 13px 14px;
    border: 1px solid #D5DDEA;
    border-radius: 9px;
}
)");
}

void Theme::apply(QApplication &application)
{
    application.setPalette(lightPalette());
    application.setFont(interfaceFont());
    application.setStyleSheet(styleSheet());
}
