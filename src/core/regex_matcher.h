#pragma once

#include "match_options.h"
#include "models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <vector>
#include <optional>

namespace internal {

// A match in bytes of the file's encoding, [start, end).
struct ByteMatch
{
    qsizetype start = 0;
    qsizetype end = 0;

    bool operator==(const ByteMatch &) const = default;
};

using MatchCallback = std::function<bool(const ByteMatch &)>;
// What a scan does after a match.
enum class AfterMatch { nextMatch, nextLine, stop };
// The start of the match's line and the match.
using LineMatchCallback = std::function<AfterMatch(qsizetype lineStart, const ByteMatch &)>;

// Matches a query on the characters of the text, one line at a time, as grep
// does: a match never holds a line feed, and a carriage return right before
// one is no part of its line, so a scan over whole lines gives the same
// matches however the file is cut into chunks. Regular expressions that RE2
// accepts run on it, in time linear in the text; the others (back
// references, lookarounds, whole words, UTF-16 and single-byte files) run on
// PCRE2 with its JIT, each line in a call of its own, so its limits apply to
// one line: a line past them is skipped, noted, and the scan goes on. Texts
// handed over start at a line start and a code-unit boundary; offsets in and
// out are bytes of that text. Matching without case folds letters the
// Unicode way, but a literal query (neither option) folds the ASCII letters
// only, as the byte matcher does. Not shared between threads.
class RegexMatcher
{
public:
    // Throws FormatError "Invalid regular expression: " and the engine's
    // message for a pattern it refuses.
    RegexMatcher(const QString &query, const MatchOptions &options, TextFileEncoding encoding);
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher &) = delete;
    RegexMatcher &operator=(const RegexMatcher &) = delete;

    qsizetype unitSize() const;
    // Whether the linear-time engine runs the query.
    bool isLinearTime() const;
    // The first match in text that starts at or after from, judged within the
    // line that holds from (from may be inside a line). Past a final line feed
    // there is no line, so nothing matches there.
    std::optional<ByteMatch> find(QByteArrayView text, qsizetype from) const;
    // The last match that starts below limit, of each line's successive
    // matches (after an empty match the next one is looked for one character on).
    std::optional<ByteMatch> findLast(QByteArrayView text, qsizetype limit) const;
    // Each line's successive matches from from on, in one pass over the text;
    // returns false when onMatch stopped it.
    bool forEachMatch(QByteArrayView text, qsizetype from, const LineMatchCallback &onMatch) const;
    // The first match in one line (without its line feed; a carriage return
    // that ends it is no part of its text) at or after from: the plain
    // definition the fast scan of find() is held to. A line past the
    // engine's limits throws FormatError.
    std::optional<ByteMatch> findInLine(QByteArrayView line, qsizetype from) const;
    // Where the next match is looked for after this one in the same line:
    // after an empty match, one character on.
    qsizetype nextFrom(QByteArrayView line, const ByteMatch &match) const;
    // The starts of the lines the scans skipped since the last call, as
    // offsets in the texts they were given.
    std::vector<qsizetype> takeSkippedLines() const;
    // Asked between lines, and every few thousand matches of a line: once it
    // holds, the scans end at once and find nothing more, so a cancelled run
    // stops within a line piece. Set before the matcher is used.
    void setStopRequest(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }

    class Engine;

private:
    QByteArrayView lineText(QByteArrayView text, qsizetype lineStart, qsizetype lineEnd) const;
    qsizetype lineEndAt(QByteArrayView text, qsizetype position) const;

    std::unique_ptr<Engine> m_engine;
    mutable std::vector<qsizetype> m_skippedLines;
    std::function<bool()> m_stopRequested;
};

// Printable ASCII that every match of a query holds within its line, for a
// fast literal scan to find the candidate lines before the engine runs. Found
// by a careful reading of the pattern's top level (no alternation there): a
// character under a quantifier that allows zero repeats, a group, a class and
// an escape that is not punctuation end a run; of the runs of three or more,
// one with capitals is taken first, else the longest.
// Without case, the run leaves out k and s, which Unicode also folds from
// U+212A and U+017F. Nothing when the reading cannot be sure.
struct RequiredLiteral
{
    QByteArray text;
    bool matchCase = true;

    bool operator==(const RequiredLiteral &) const = default;
};
std::optional<RequiredLiteral> requiredLiteral(const QString &query, const MatchOptions &options, bool unicode);

// A line is matched whole up to this many bytes, so a match may lie anywhere in
// it and "^" and "$" hold only at its ends. A longer line is matched in
// pieces of this size, each as if it were a line of its own: a match across a
// piece border is missed, and "^" and "$" also match at the borders. The bound
// keeps the memory of a scan over a file of one huge line fixed, well below
// 40 MB.
constexpr qint64 wholeLineLimit = 4'194'304;

// The line feed at or after from in text of the encoding, or -1. In UTF-16 it
// is a whole code unit, counted from the text's start.
qsizetype lineFeedAt(QByteArrayView text, qsizetype from, TextFileEncoding encoding);
// The start of the line that holds position: just past the last line feed before it.
qsizetype lineStartBefore(QByteArrayView text, qsizetype position, TextFileEncoding encoding);

} // namespace internal
