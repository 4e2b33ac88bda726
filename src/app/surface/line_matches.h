#pragma once

#include "text_match_finder.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>

// The matches of the query in each line of the text shown, found by the match
// finder once, when the line first comes into view. Painting asks for them, so
// a failure of the engine is reported and the line shows none.
class LineMatches
{
public:
    // Told the failure of the first line whose matches could not be found, once per finder.
    explicit LineMatches(std::function<void(const QString &text)> failed);

    // False when it is the finder already used: the matches found so far stay.
    bool setFinder(std::shared_ptr<const TextMatchFinder> finder);
    // The text shown changed.
    void clear() { m_lines.clear(); }
    // The matches of the line [start, end) of text, in the text's code units.
    const QList<TextRange> &of(qsizetype lineIndex, QStringView text, qsizetype start, qsizetype end);

private:
    std::function<void(const QString &text)> m_failed;
    std::shared_ptr<const TextMatchFinder> m_finder;
    QHash<qsizetype, QList<TextRange>> m_lines;
    bool m_failureReported = false;
};
