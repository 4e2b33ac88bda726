#include "shown_content.h"

#include "screen_host.h"

#include <algorithm>

namespace {

// Without a view, the window's middle stands for where it is.
double positionForWindow(const OpenedFile &file, const FileWindow &window)
{
    if (file.length == 0 || window.isStart)
        return 0.0;
    if (window.isEnd)
        return 1.0;
    return std::clamp((double(window.start) + double(window.end)) / 2.0 / double(file.length), 0.0, 1.0);
}

} // namespace

void ShownContent::install(const NewContent &content)
{
    switch (content.change) {
    case NewContent::Change::document: {
        ++m_contentGeneration;
        if (content.source)
            m_sourceFile = content.source;
        m_document = content.document;
        m_displayFile = m_document->file();
        m_statistics = content.statistics;
        // A file reopened in another encoding may start in its middle; its
        // line number comes with the count.
        const FileWindow &window = content.window;
        installWindow(content, content.startLine > 0                       ? content.startLine
                               : window.text.isEmpty() || !window.isStart ? 0
                                                                          : 1);
        break;
    }
    case NewContent::Change::growth:
        m_document = content.document;
        m_sourceFile = m_document->file();
        m_displayFile = m_document->file();
        m_statistics = content.statistics;
        installWindow(content, content.startLine);
        break;
    case NewContent::Change::window:
        installWindow(content, content.startLine);
        break;
    }
    emit replaced(content);
}

void ShownContent::installWindow(const NewContent &content, qint64 startLine)
{
    m_window = content.window;
    m_joined = JoinedWindow(content.window);
    ++m_windowSerial;
    m_frontShift.reset();
    m_startLine = startLine;
    m_markedLine = content.markedLine;
    m_selection.reset();
    m_highlightStart = content.highlight ? std::optional(content.highlight->start) : std::nullopt;
    m_highlightLength = content.highlight ? std::optional(content.highlight->length) : std::nullopt;
    // A search's window is where its next search continues from, so it is no
    // new content.
    if (!content.highlight)
        ++m_contentVersion;
}

void ShownContent::join(const JoinedWindow &joined, const JoinedWindow::FrontChange &front, qsizetype shownUnits)
{
    m_joined = joined;
    m_window = joined.window();
    ++m_windowSerial;
    if (m_window->isStart)
        m_startLine = m_window->text.isEmpty() ? 0 : 1;
    else if (m_startLine > 0)
        m_startLine = qMax<qint64>(1, m_startLine - front.lineFeeds);
    if (m_highlightStart && *m_highlightStart + front.units >= 0) {
        *m_highlightStart += front.units;
    } else {
        m_highlightStart.reset();
        m_highlightLength.reset();
    }
    if (m_markedLine && *m_markedLine + front.rows >= 0)
        *m_markedLine += front.rows;
    else
        m_markedLine.reset();
    m_frontShift = FrontShift{m_windowSerial, shownUnits, front.rows};
}

void ShownContent::setCounted(FileStatistics statistics, qint64 startLine)
{
    m_statistics = std::move(statistics);
    m_startLine = startLine;
}

void ShownContent::dropHighlight()
{
    m_highlightStart.reset();
    m_highlightLength.reset();
}

bool ShownContent::setSelection(std::optional<TextSelection> selection, bool byUser)
{
    // New content puts the caret back at its start: no selection of the user's,
    // and a search must still start at the top of the view. A line gone to
    // takes the caret instead, and that is where the user stands.
    if (!byUser && !m_selection && !m_markedLine)
        return false;
    m_selection = selection;
    if (byUser)
        ++m_selectionVersion;
    return true;
}

void ShownContent::clear(bool resetVersions)
{
    ++m_contentGeneration;
    m_sourceFile.reset();
    m_displayFile.reset();
    m_document.reset();
    m_window.reset();
    m_statistics.reset();
    m_markedLine.reset();
    m_selection.reset();
    m_highlightStart.reset();
    m_highlightLength.reset();
    if (resetVersions) {
        m_selectionVersion = 0;
        m_contentVersion = 0;
        m_startLine = 1;
    }
    emit cleared();
}

double ShownContent::viewPosition(const std::optional<ScrollMetrics> &scroll) const
{
    if (!m_displayFile || !m_window)
        return 0.0;
    const qint64 data = m_displayFile->length - m_displayFile->bomLength;
    if (data <= 0)
        return 0.0;
    if (!scroll)
        return positionForWindow(*m_displayFile, *m_window);
    // Across the window's bytes as the view moves from its top to its bottom.
    double fraction = 1.0;
    if (scroll->maxExtent > 0)
        fraction = std::clamp(scroll->pixels / scroll->maxExtent, 0.0, 1.0);
    const double start = double(m_window->start - m_displayFile->bomLength);
    const double shown = double(m_window->end - m_window->start);
    return std::clamp((start + fraction * shown) / double(data), 0.0, 1.0);
}

std::optional<CaretPosition> ShownContent::caretPosition() const
{
    if (!m_statistics || !m_window || !m_selection)
        return std::nullopt;
    return m_document->caretPosition(*m_window, m_startLine, m_selection->extent);
}
