#pragma once

#include "screen_host.h"

#include <QStringList>
#include <QTimer>

// A window without widgets: dialog answers are queued by the test, frames pass
// on the next turn of the event loop, and scroll jumps are recorded.
class FakeScreenHost : public ScreenHost
{
public:
    // Each open dialog takes the next answer; an empty optional is a cancel.
    QList<std::optional<QString>> openAnswers;
    QList<std::optional<QString>> saveAnswers;
    QStringList suggestedSaveNames;
    int redraws = 0;
    std::optional<ScrollMetrics> scroll;
    QList<double> verticalJumps;
    QList<std::pair<double, int>> verticalAnimations;
    int searchFocusRequests = 0;
    int textFocusRequests = 0;
    // Callbacks waiting for their frame; none once the program's jumps settled.
    int pendingFrames = 0;

    QCoro::Task<std::optional<QString>> chooseFileToOpen() override
    {
        co_return openAnswers.isEmpty() ? std::nullopt : openAnswers.takeFirst();
    }

    QCoro::Task<std::optional<QString>> chooseSaveFile(QString suggestedName) override
    {
        suggestedSaveNames.append(suggestedName);
        co_return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.takeFirst();
    }

    QCoro::Task<void> waitForRedraw() override
    {
        ++redraws;
        co_return;
    }

    void afterNextFrame(std::function<void()> callback) override
    {
        ++pendingFrames;
        QTimer::singleShot(0, [this, callback = std::move(callback)] {
            callback();
            --pendingFrames;
        });
    }

    std::optional<ScrollMetrics> verticalScroll() const override
    {
        std::optional<ScrollMetrics> metrics = scroll;
        if (metrics)
            metrics->destination = metrics->pixels;
        return metrics;
    }

    void jumpVerticalTo(double pixels) override
    {
        verticalJumps.append(pixels);
        if (scroll)
            scroll->pixels = pixels;
    }

    void animateVerticalTo(double pixels, int milliseconds) override
    {
        verticalAnimations.append({pixels, milliseconds});
        if (scroll)
            scroll->pixels = pixels;
    }

    bool hasHorizontalScroll() const override { return scroll.has_value(); }
    void jumpHorizontalTo(double) override {}
    void revealHighlightHorizontally() override {}
    void focusSearchField() override { ++searchFocusRequests; }
    void focusText() override { ++textFocusRequests; }
};
