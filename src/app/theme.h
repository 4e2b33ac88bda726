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
    // The status dot: idle, busy, and a failure reported.
    static inline const QColor idle{0x22, 0xA0, 0x6B};
    static inline const QColor busy{0xF5, 0x9E, 0x0B};
    static inline const QColor error{0xDC, 0x26, 0x26};

    // Applies the theme to the running application.
    static void apply(QApplication &application);

    static QFont interfaceFont(qreal pointSize = 10);
    static QFont monospaceFont(qreal pixelSize = 13);
    static QString styleSheet();
};
