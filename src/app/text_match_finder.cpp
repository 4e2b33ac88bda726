#include "text_match_finder.h"

#include "errors.h"
#include "pattern_scanner.h"
#include "regex_matcher.h"
#include "text_encoding.h"

#include <vector>

namespace {

// Bytes the code unit at index takes in the encoding; a surrogate pair's
// four UTF-8 bytes go to its first unit.
qsizetype encodedSize(QStringView text, qsizetype index, TextFileEncoding encoding)
{
    if (isUtf16(encoding))
        return 2;
    if (isSingleByte(encoding))
        return 1;
    const char16_t unit = text[index].unicode();
    if (QChar::isHighSurrogate(unit) && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return 4;
    if (QChar::isLowSurrogate(unit) && index > 0 && text[index - 1].isHighSurrogate())
        return 0;
    return unit <= 0x7F ? 1 : unit <= 0x7FF ? 2 : 3;
}

} // namespace

TextMatchFinder::TextMatchFinder(QString query, MatchOptions options, TextFileEncoding encoding)
    : m_query(std::move(query)), m_options(options), m_encoding(encoding)
{
    m_options.invert = false;
    if (m_query.isEmpty())
        return;
    if (m_options.isLiteral()) {
        const QByteArray pattern = encode(m_query, encoding);
        if (!pattern.isEmpty())
            m_literal = std::make_unique<internal::PatternScanner>(pattern, m_options.matchCase);
        return;
    }
    try {
        m_pattern = std::make_unique<internal::RegexMatcher>(m_query, m_options, encoding);
    } catch (const FormatError &) {
        // Typing a pattern passes through refused ones; they show no matches.
    }
}

TextMatchFinder::~TextMatchFinder() = default;

bool TextMatchFinder::isFor(const QString &query, const MatchOptions &options, TextFileEncoding encoding) const
{
    return query == m_query && options.matchCase == m_options.matchCase && options.wholeWord == m_options.wholeWord
           && options.regularExpression == m_options.regularExpression && encoding == m_encoding;
}

QList<std::pair<qsizetype, qsizetype>> TextMatchFinder::byteMatches(const QByteArray &bytes) const
{
    QList<std::pair<qsizetype, qsizetype>> matches;
    if (m_literal) {
        std::vector<qsizetype> starts;
        m_literal->appendAllIndexes(bytes, starts);
        const qsizetype unit = unitWidth(m_encoding);
        qsizetype free = 0;
        for (const qsizetype start : starts) {
            // A UTF-16 match of bytes that straddle two code units is no text.
            if (start >= free && start % unit == 0) {
                matches.append({start, start + m_literal->size()});
                free = start + m_literal->size();
            }
        }
    } else if (m_pattern) {
        for (qsizetype from = 0; from <= bytes.size();) {
            const std::optional<internal::ByteMatch> match = m_pattern->findInLine(bytes, from);
            if (!match)
                break;
            if (match->end > match->start)
                matches.append({match->start, match->end});
            from = m_pattern->nextFrom(*match);
        }
    }
    return matches;
}

QList<TextRange> TextMatchFinder::matchesInLine(QStringView line) const
{
    if (line.isEmpty() || (!m_literal && !m_pattern))
        return {};
    const QList<std::pair<qsizetype, qsizetype>> bytes = byteMatches(encode(line, m_encoding));
    if (bytes.isEmpty())
        return {};
    // One walk along the line turns the ascending byte offsets into code units;
    // an offset inside a character's bytes maps to that character's start.
    QList<TextRange> ranges;
    ranges.reserve(bytes.size());
    qsizetype index = 0;
    qint64 offset = 0;
    const auto unitAt = [&](qsizetype byteOffset) {
        while (index < line.size() && offset + encodedSize(line, index, m_encoding) <= byteOffset)
            offset += encodedSize(line, index++, m_encoding);
        return index;
    };
    for (const auto &[start, end] : bytes) {
        const qsizetype first = unitAt(start);
        const qsizetype second = unitAt(end);
        ranges.append({first, second});
    }
    return ranges;
}

std::optional<QString> refusedPattern(const QString &query, const MatchOptions &options, TextFileEncoding encoding)
{
    if (options.isLiteral() || query.isEmpty())
        return std::nullopt;
    try {
        const internal::RegexMatcher check(query, options, encoding);
    } catch (const FormatError &error) {
        return error.message();
    }
    return std::nullopt;
}
