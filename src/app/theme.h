#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

// The application's look: palette from the seed colour, the interface and text
// fonts with their fallbacks, and the style sheet of menus and input fields.
class Theme
{
public:
    static inline const QColor seed{0x25, 0x63, 0xEB};
    static inline const QColor background{0xF3, 0xF6, 0xFA};

    // Applies the theme to the running application.
    static void apply(QApplication &application);

    static QFont interfaceFont(qreal pointSize = 10);
    static QFont monospaceFont(qreal pixelSize = 13);
    static QString styleSheet();
};
