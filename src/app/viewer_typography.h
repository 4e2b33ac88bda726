#pragma once

#include <QFont>

// Height and baseline of one text line in the viewer style. Every line of the
// text surface is exactly lineHeight tall, so a line index and a vertical
// pixel position convert into each other by multiplication.
struct ViewerLineMetrics
{
    double lineHeight = 0;
    double baseline = 0;
};

class ViewerTypography
{
public:
    static constexpr int textPixelSize = 13;
    static constexpr double lineHeightFactor = 1.35;
    static constexpr int gutterPixelSize = 11;

    static QFont textFont();
    static QFont gutterFont();
    static ViewerLineMetrics measure();
};
