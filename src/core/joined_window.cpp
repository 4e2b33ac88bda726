/*
 * Keeps one joined text beside a list of parts that record each window's byte range and text
 * length. Byte positions decide which parts may join or go, and the stored lengths say how many
 * code units to cut. Changes to the list end in rebuildFlags().
 */
#include "joined_window.h"

#include "text_lines.h"

namespace {

JoinedWindow::FrontChange changeOf(QStringView front, int sign)
{
    return {sign * front.size(), sign * lineBreakCount(front), sign * qint64(front.count(QLatin1Char('\n')))};
}

} // namespace

JoinedWindow::JoinedWindow(const FileWindow &window)
    : m_window(window), m_parts{{window.start, window.end, window.text.size(), window.replacedInvalid}}
{
}

bool JoinedWindow::append(const FileWindow &next)
{
    // An empty byte range is refused too, as is anything joined to a default-constructed object,
    // which has no parts.
    if (m_parts.empty() || next.start != m_window.end || next.end <= next.start)
        return false;
    m_window.text += next.text;
    m_window.end = next.end;
    m_window.isEnd = next.isEnd;
    m_parts.push_back({next.start, next.end, next.text.size(), next.replacedInvalid});
    rebuildFlags();
    return true;
}

std::optional<JoinedWindow::FrontChange> JoinedWindow::prepend(const FileWindow &previous)
{
    if (m_parts.empty() || previous.end != m_window.start || previous.end <= previous.start)
        return std::nullopt;
    m_window.text.prepend(previous.text);
    m_window.start = previous.start;
    m_window.isStart = previous.isStart;
    m_parts.insert(m_parts.begin(), {previous.start, previous.end, previous.text.size(), previous.replacedInvalid});
    rebuildFlags();
    return changeOf(previous.text, 1);
}

JoinedWindow::FrontChange JoinedWindow::dropFront(qint64 keepBytes)
{
    qsizetype dropped = 0;
    size_t count = 0;
    // The last part always stays. With parts 0–100, 100–200 and 200–300 and keepBytes 150, the
    // first goes (200 bytes remain) and the second stays (100 would remain).
    while (count + 1 < m_parts.size() && m_window.end - m_parts[count + 1].start >= keepBytes)
        dropped += m_parts[count++].length;
    if (count == 0)
        return {};
    // Counted before the removal, while the dropped text still exists.
    const FrontChange change = changeOf(QStringView(m_window.text).first(dropped), -1);
    m_window.text.remove(0, dropped);
    m_parts.erase(m_parts.begin(), m_parts.begin() + qsizetype(count));
    m_window.start = m_parts.front().start;
    m_window.isStart = false;
    rebuildFlags();
    return change;
}

void JoinedWindow::dropBack(qint64 keepBytes)
{
    qsizetype dropped = 0;
    while (m_parts.size() > 1 && m_parts[m_parts.size() - 2].end - m_window.start >= keepBytes) {
        dropped += m_parts.back().length;
        m_parts.pop_back();
    }
    if (dropped == 0)
        return;
    m_window.text.chop(dropped);
    m_window.end = m_parts.back().end;
    m_window.isEnd = false;
    rebuildFlags();
}

void JoinedWindow::rebuildFlags()
{
    // Recomputed from the remaining parts, because dropping the only damaged one must clear the
    // flag.
    m_window.replacedInvalid = std::any_of(m_parts.begin(), m_parts.end(), [](const Part &part) { return part.replacedInvalid; });
}
