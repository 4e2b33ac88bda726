#pragma once

#include "match_options.h"
#include "models.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <utility>

namespace internal {
class PatternScanner;
class RegexMatcher;
} // namespace internal

// [first, second) in UTF-16 code units of a text shown.
using TextRange = std::pair<qsizetype, qsizetype>;

// Finds a query's matches in decoded text as the search finds them in the
// file: a line is encoded back into the file's bytes and handed to the same
// matcher (the literal byte scanner, or the regular expression engine for the
// word and pattern options, which reads UTF-16 text as UTF-8), and the byte
// ranges come back as code units. Cheap enough to run on the lines as they
// come into view.
class TextMatchFinder
{
public:
    // Finds nothing for an empty query or a pattern the engine refuses.
    TextMatchFinder(QString query, MatchOptions options, TextFileEncoding encoding);
    ~TextMatchFinder();
    TextMatchFinder(const TextMatchFinder &) = delete;
    TextMatchFinder &operator=(const TextMatchFinder &) = delete;

    bool isFor(const QString &query, const MatchOptions &options, TextFileEncoding encoding) const;
    // The matches in one line (without its line break), left to right, each
    // found after the end of the one before, as successive searches find them.
    // Empty matches show nothing and are left out.
    QList<TextRange> matchesInLine(QStringView line) const;

private:
    QList<std::pair<qsizetype, qsizetype>> byteMatches(const QByteArray &bytes) const;
    TextFileEncoding patternEncoding() const;

    QString m_query;
    MatchOptions m_options;
    TextFileEncoding m_encoding;
    std::unique_ptr<internal::PatternScanner> m_literal;
    std::unique_ptr<internal::RegexMatcher> m_pattern;
};

// The engine's refusal of a query as a regular expression, "Invalid regular
// expression: " and its message; nothing for a query it accepts or a literal.
std::optional<QString> refusedPattern(const QString &query, const MatchOptions &options, TextFileEncoding encoding);
