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
    // Space around the text inside the text surface's scrolled area: the
    // first line starts this far below the top of the content.
    static constexpr double textPadding = 12;

    static constexpr int minimumZoomPercent = 50;
    static constexpr int maximumZoomPercent = 300;

    // The text size of this run in percent of the viewer style; the text,
    // the gutter and the line arithmetic of paging all follow it. It is not
    // kept between runs. One value for the process: there is one window.
    static int zoomPercent();
    static void setZoomPercent(int percent);
    // The next size up or down on the usual zoom steps, within the limits.
    static int largerZoom(int percent);
    static int smallerZoom(int percent);

    static QFont textFont();
    static QFont gutterFont();
    static ViewerLineMetrics measure();
};
