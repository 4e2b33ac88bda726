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

    // The text, its gutter and notes.
    static inline const QColor text{0x1E, 0x29, 0x3B};
    static inline const QColor highlightText{0x11, 0x18, 0x27};
    static inline const QColor highlightBackground{0xFF, 0xDF, 0x70};
    static inline const QColor matchBackground{0xFE, 0xF0, 0xB8};
    static inline const QColor selectionBackground{59, 130, 246, 90};
    static inline const QColor markedLineBackground{0xDB, 0xEA, 0xFE};
    static inline const QColor markedLineEdge{0x25, 0x63, 0xEB};
    static inline const QColor gutterBackground{0xF8, 0xFA, 0xFC};
    static inline const QColor gutterBorder{0xE2, 0xE8, 0xF0};
    static inline const QColor lineNumber{0x94, 0xA3, 0xB8};
    static inline const QColor sourceLineNumber{0x52, 0x72, 0xA3};
    static inline const QColor noteText{0x64, 0x74, 0x8B};
    static inline const QColor noteBackground{248, 250, 252, 240};
    static inline const QColor noteBorder{0xE2, 0xE8, 0xF0};

    // Applies the theme to the running application.
    static void apply(QApplication &application);

    static QFont interfaceFont(qreal pointSize = 10);
    static QFont monospaceFont(qreal pixelSize = 13);
    static QString styleSheet();
};
