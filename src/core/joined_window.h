#pragma once

#include "models.h"

#include <vector>

// Adjacent display windows of one file shown as one text, so that the view
// scrolls from one window into the next without a jump, whatever the windows'
// size. The windows are kept apart, so that whole windows are dropped from the
// far end and the text stays bounded.
class JoinedWindow
{
public:
    // What the front of the text gained (positive) or lost (negative): code
    // units, line breaks as the surface counts rows, and line feeds as the
    // file's lines are counted.
    struct FrontChange
    {
        qsizetype units = 0;
        qsizetype rows = 0;
        qint64 lineFeeds = 0;
    };

    JoinedWindow() = default;
    explicit JoinedWindow(const FileWindow &window);

    const FileWindow &window() const { return m_window; }

    // Joins a window that starts where this one ends; false, changing nothing,
    // when it does not.
    bool append(const FileWindow &next);
    // Joins a window that ends where this one starts.
    std::optional<FrontChange> prepend(const FileWindow &previous);
    // Drops the first windows while the others hold at least keepBytes.
    FrontChange dropFront(qint64 keepBytes);
    // Drops the last windows while the others hold at least keepBytes.
    void dropBack(qint64 keepBytes);

private:
    struct Part
    {
        qint64 start = 0;
        qint64 end = 0;
        qsizetype length = 0;
        bool replacedInvalid = false;
    };

    void rebuildFlags();

    FileWindow m_window;
    std::vector<Part> m_parts;
};
