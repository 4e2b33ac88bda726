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

    // The top bar: logo, titles, menus and the file's name, light on dark.
    static inline const QColor topBar{0x10, 0x18, 0x27};
    static inline const QColor topBarTitle{Qt::white};
    static inline const QColor topBarSubtitle{0x93, 0xA4, 0xC3};
    static inline const QColor logoGlow{0x25, 0x63, 0xEB, 150};
    static inline const QColor menuBarText{0xE5, 0xE7, 0xEB};
    static inline const QColor menuBarHover{0x1F, 0x2A, 0x3D};
    static inline const QColor fileChip{0x1F, 0x29, 0x37};
    static inline const QColor fileChipBorder{0x33, 0x41, 0x55};
    static inline const QColor fileChipText{0xE2, 0xE8, 0xF0};

    // Surfaces and the lines between them.
    static inline const QColor surface{Qt::white};
    static inline const QColor toolPanel{0xF8, 0xFA, 0xFC};
    static inline const QColor border{0xE2, 0xE8, 0xF0};
    static inline const QColor fieldBorder{0xD5, 0xDD, 0xEA};
    static inline const QColor alternateRow{0xF8, 0xF9, 0xFC};
    static inline const QColor popup{0xF8, 0xF9, 0xFC};
    static inline const QColor popupBorder{0xD8, 0xDE, 0xE8};
    static inline const QColor hoverFill{0xEE, 0xF2, 0xF7};
    static inline const QColor pressedFill{0xE3, 0xE8, 0xF1};
    static inline const QColor scrollHandle{0xC3, 0xCC, 0xD9};
    static inline const QColor scrollHandleHover{0xA3, 0xAF, 0xC2};

    // Text, strongest first.
    static inline const QColor titleText{0x0F, 0x17, 0x2A};
    static inline const QColor windowText{0x11, 0x18, 0x27};
    static inline const QColor strongText{0x1E, 0x29, 0x3B};
    static inline const QColor bodyText{0x47, 0x55, 0x69};
    static inline const QColor mutedText{0x64, 0x74, 0x8B};
    static inline const QColor placeholderText{0x6B, 0x72, 0x80};
    static inline const QColor faintText{0x94, 0xA3, 0xB8};
    static inline const QColor disabledText{0x9C, 0xA3, 0xAF};
    // Switched off: a disabled option's text, a disabled button's border, the slider.
    static inline const QColor inactive{0xCB, 0xD5, 0xE1};

    // The accent: primary buttons, links, and what is on a pale tint of it.
    static inline const QColor accent = seed;
    static inline const QColor accentHover{0x1D, 0x4E, 0xD8};
    static inline const QColor accentPressed{0x1E, 0x40, 0xAF};
    static inline const QColor onAccent{Qt::white};
    static inline const QColor accentText{0x1D, 0x4E, 0xD8};
    static inline const QColor tint{0xE8, 0xF0, 0xFE};
    static inline const QColor tintBorder{0xBF, 0xD3, 0xFB};
    static inline const QColor tintText{0x1E, 0x3A, 0x8A};
    static inline const QColor guideSelection{0xBF, 0xD3, 0xFB};
    static inline const QColor secondaryBorder{0x94, 0xA3, 0xB8};
    static inline const QColor secondaryHover{0xEF, 0xF6, 0xFF};
    static inline const QColor linkHover{0xEE, 0xF3, 0xFE};
    static inline const QColor linkPressed{0xDC, 0xE7, 0xFD};
    // The search options at the end of the search field.
    static inline const QColor optionHover{0xF1, 0xF5, 0xF9};
    static inline const QColor optionOn{0xDB, 0xEA, 0xFE};
    static inline const QColor optionOnBorder{0x93, 0xC5, 0xFD};

    // The position slider beside the text.
    static inline const QColor sliderStrip{0xF1, 0xF5, 0xF9};
    static inline const QColor sliderTrack{0xCB, 0xD5, 0xE1};
    static inline const QColor sliderTrackPassed{0x3B, 0x82, 0xF6};
    static inline const QColor sliderHalo{0x25, 0x63, 0xEB, 40};

    // Shadows, and the veil over a window under a dialog.
    static inline const QColor cardShadow{0x0F, 0x17, 0x2A, 14};
    static inline const QColor raisedShadow{0x0F, 0x17, 0x2A, 40};
    static inline const QColor dialogShadow{0x0F, 0x17, 0x2A, 6};
    static inline const QColor barrier{0x0F, 0x17, 0x2A, 0x73};

    // The status dot: idle, busy, and a failure reported.
    static inline const QColor idle{0x22, 0xA0, 0x6B};
    static inline const QColor busy{0xF5, 0x9E, 0x0B};
    static inline const QColor error{0xDC, 0x26, 0x26};

    // The text, its gutter and notes.
    static inline const QColor textBackground{Qt::white};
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
    // A colour as a style sheet writes it: #RRGGBB, or #AARRGGBB when
    // translucent. Qt reads rgba()'s alpha as a fraction when it is at most 1
    // and truncates fractions; the hex form it reads exactly.
    static QString css(const QColor &color);

    static QFont interfaceFont(qreal pointSize = 10);
    static QFont monospaceFont(qreal pixelSize = 13);
    static QString styleSheet();
};
