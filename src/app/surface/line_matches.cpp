/*
 * Finds the query's matches line by line on demand and keeps them by line index. The index alone
 * is the key, so clear() must be called when the text changes; a new finder empties the store
 * itself.
 */
#include "surface/line_matches.h"

#include "reported_command.h"

#include <exception>
#include <utility>

LineMatches::LineMatches(std::function<void(const QString &text)> failed)
    : m_failed(std::move(failed))
{
}

bool LineMatches::setFinder(std::shared_ptr<const TextMatchFinder> finder)
{
    if (finder == m_finder)
        return false;
    m_finder = std::move(finder);
    m_lines.clear();
    m_failureReported = false;
    return true;
}

const QList<TextRange> &LineMatches::of(qsizetype lineIndex, QStringView text, qsizetype start, qsizetype end)
{
    auto found = m_lines.find(lineIndex);
    if (found != m_lines.end())
        return *found;
    QList<TextRange> matches;
    if (m_finder) {
        // Painting calls this: a failure of the engine must not leave the event handler.
        try {
            // The finder sees only the line, so its offsets are shifted afterwards: with start
            // 100, a match (4, 9) becomes (104, 109).
            matches = m_finder->matchesInLine(text.sliced(start, end - start));
        } catch (...) {
            matches.clear();
            if (!std::exchange(m_failureReported, true))
                m_failed(errorText(std::current_exception()));
        }
        for (TextRange &match : matches)
            match = {start + match.first, start + match.second};
    }
    // An empty result is stored too, so a failed line is not searched again.
    return *m_lines.insert(lineIndex, std::move(matches));
}
