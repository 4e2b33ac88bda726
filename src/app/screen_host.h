#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

// Vertical scroll position of the text surface, in pixels.
struct ScrollMetrics
{
    double pixels = 0;
    double maxExtent = 0;
    double viewport = 0;
    // An animation started by a key moves the offset.
    bool animating = false;
    // Where the offset comes to rest: the end of a running animation.
    double destination = 0;
};

// Everything the screen state needs from the window: dialogs, frames, scroll
// positions and focus. The window implements it; tests drive the state through
// a fake, so every command is testable without widgets.
class ScreenHost
{
public:
    virtual ~ScreenHost() = default;

    // The native dialogs; nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> chooseFileToOpen() = 0;
    virtual QCoro::Task<std::optional<QString>> chooseSaveFile(QString suggestedName) = 0;

    // Completes once the screen shows the state as it is now, so a busy state is
    // visible before slow work starts.
    virtual QCoro::Task<void> waitForRedraw() = 0;
    virtual void afterNextFrame(std::function<void()> callback) = 0;

    // None while no text surface is attached.
    virtual std::optional<ScrollMetrics> verticalScroll() const = 0;
    virtual void jumpVerticalTo(double pixels) = 0;
    virtual void animateVerticalTo(double pixels, int milliseconds) = 0;
    virtual bool hasHorizontalScroll() const = 0;
    virtual void jumpHorizontalTo(double pixels) = 0;
    // Scrolls horizontally so that the highlighted match is in view.
    virtual void revealHighlightHorizontally() = 0;

    virtual void focusSearchField() = 0;
    // The text takes the keyboard: new content the user asked for is shown.
    virtual void focusText() = 0;
};
