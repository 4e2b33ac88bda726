#include "text_match_finder.h"

#include "errors.h"
#include "pattern_scanner.h"
#include "regex_matcher.h"
#include "text_encoding.h"

#include <vector>

namespace {

bool isPaired(QStringView text, qsizetype index)
{
    const QChar unit = text[index];
    return (unit.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
           || (unit.isLowSurrogate() && index > 0 && text[index - 1].isHighSurrogate());
}

// Bytes the code unit at index takes in bytesOf(); a surrogate pair's four
// UTF-8 bytes go to its first unit.
qsizetype encodedSize(QStringView text, qsizetype index, TextFileEncoding encoding)
{
    if (isUtf16(encoding))
        return 2;
    if (isSingleByte(encoding))
        return 1;
    const char16_t unit = text[index].unicode();
    if (QChar::isSurrogate(unit))
        return !isPaired(text, index) ? 1 : QChar::isHighSurrogate(unit) ? 4 : 0;
    return unit <= 0x7F ? 1 : unit <= 0x7FF ? 2 : 3;
}

// The line in the encoding. In UTF-8 a lone surrogate, which only UTF-16 text
// holds, becomes a byte no UTF-8 has, which matches nothing, as the unit
// itself matches nothing in the UTF-16 engine.
QByteArray bytesOf(QStringView line, TextFileEncoding encoding)
{
    if (encoding != TextFileEncoding::utf8)
        return TextEncoding::encode(line, encoding);
    QByteArray bytes;
    qsizetype from = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i].isSurrogate() && !isPaired(line, i)) {
            bytes += line.sliced(from, i - from).toUtf8();
            bytes += '\xFF';
            from = i + 1;
        }
    }
    return from == 0 ? line.toUtf8() : bytes + line.sliced(from).toUtf8();
}

} // namespace

TextMatchFinder::TextMatchFinder(QString query, MatchOptions options, TextFileEncoding encoding)
    : m_query(std::move(query)), m_options(options), m_encoding(encoding)
{
    m_options.invert = false;
    if (m_query.isEmpty())
        return;
    if (m_options.isLiteral()) {
        const QByteArray pattern = TextEncoding::encode(m_query, encoding);
        if (!pattern.isEmpty())
            m_literal = std::make_unique<internal::PatternScanner>(pattern, m_options.matchCase, encoding);
        return;
    }
    try {
        m_pattern = std::make_unique<internal::RegexMatcher>(m_query, m_options, patternEncoding());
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
        qsizetype free = 0;
        for (const qsizetype start : starts) {
            if (start >= free) {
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
            from = m_pattern->nextFrom(bytes, *match);
        }
    }
    return matches;
}

QList<TextRange> TextMatchFinder::matchesInLine(QStringView line) const
{
    if (line.isEmpty() || (!m_literal && !m_pattern))
        return {};
    const TextFileEncoding encoding = m_literal ? m_encoding : patternEncoding();
    const QList<std::pair<qsizetype, qsizetype>> bytes = byteMatches(bytesOf(line, encoding));
    if (bytes.isEmpty())
        return {};
    // One walk along the line turns the ascending byte offsets into code units;
    // an offset inside a character's bytes maps to that character's start.
    QList<TextRange> ranges;
    ranges.reserve(bytes.size());
    qsizetype index = 0;
    qint64 offset = 0;
    const auto unitAt = [&](qsizetype byteOffset) {
        while (index < line.size() && offset + encodedSize(line, index, encoding) <= byteOffset)
            offset += encodedSize(line, index++, encoding);
        return index;
    };
    for (const auto &[start, end] : bytes) {
        const qsizetype first = unitAt(start);
        const qsizetype second = unitAt(end);
        ranges.append({first, second});
    }
    return ranges;
}

TextFileEncoding TextMatchFinder::patternEncoding() const
{
    // The same characters give the same matches in UTF-8, and the 8-bit engine
    // reads the bytes where they are: the 16-bit one copies the whole line into
    // the machine's byte order at every call, which took seconds on a long
    // line with a match at every character.
    return isUtf16(m_encoding) ? TextFileEncoding::utf8 : m_encoding;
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
