#include "theme.h"

#include "viewer_screen.h"

#include <QApplication>
#include <QPalette>
#include <QSettings>

namespace {

QPalette lightPalette()
{
    QPalette palette;
    const QColor text(0x11, 0x18, 0x27);
    palette.setColor(QPalette::Window, HeronmillApp::background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xF8, 0xF9, 0xFC));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, HeronmillApp::seed);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, HeronmillApp::seed);
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x6B, 0x72, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9C, 0xA3, 0xAF));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9C, 0xA3, 0xAF));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9C, 0xA3, 0xAF));
    return palette;
}

} // namespace

QFont HeronmillApp::interfaceFont(qreal pointSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    return font;
}

QFont HeronmillApp::monospaceFont(qreal pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("Menlo"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(int(pixelSize));
    return font;
}

QString HeronmillApp::styleSheet()
{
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

void HeronmillApp::apply(QApplication &application)
{
    application.setApplicationName(QLatin1String(title));
    application.setApplicationDisplayName(QLatin1String(title));
    application.setPalette(lightPalette());
    application.setFont(interfaceFont());
    application.setStyleSheet(styleSheet());
    // Nothing persists between runs, though Qt's file dialog saves its folder
    // history on closing, synchronously. Settings files are pointed beneath the
    // program's own file, where no folder can be made, so they are neither read
    // nor written. (The registry and macOS preferences ignore these paths.)
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QCoreApplication::applicationFilePath());
    }
}

QWidget *HeronmillApp::build()
{
    auto *screen = new ViewerScreen;
    screen->setWindowTitle(QLatin1String(title));
    return screen;
}
