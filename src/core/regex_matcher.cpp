#include "regex_matcher.h"

#include "errors.h"
#include "pattern_scanner.h"
#include "text_encoding.h"

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

namespace internal {

namespace {

template <int Width>
struct Pcre2;

template <>
struct Pcre2<8>
{
    using Unit = PCRE2_UCHAR8;
    using Code = pcre2_code_8;
    using MatchData = pcre2_match_data_8;
    using Context = pcre2_compile_context_8;
    static constexpr auto compile = &pcre2_compile_8;
    static constexpr auto codeFree = &pcre2_code_free_8;
    static constexpr auto jitCompile = &pcre2_jit_compile_8;
    static constexpr auto matchDataCreate = &pcre2_match_data_create_from_pattern_8;
    static constexpr auto matchDataFree = &pcre2_match_data_free_8;
    static constexpr auto match = &pcre2_match_8;
    static constexpr auto ovector = &pcre2_get_ovector_pointer_8;
    static constexpr auto contextCreate = &pcre2_compile_context_create_8;
    static constexpr auto contextFree = &pcre2_compile_context_free_8;
    static constexpr auto setNewline = &pcre2_set_newline_8;
    static constexpr auto patternInfo = &pcre2_pattern_info_8;
};

template <>
struct Pcre2<16>
{
    using Unit = PCRE2_UCHAR16;
    using Code = pcre2_code_16;
    using MatchData = pcre2_match_data_16;
    using Context = pcre2_compile_context_16;
    static constexpr auto compile = &pcre2_compile_16;
    static constexpr auto codeFree = &pcre2_code_free_16;
    static constexpr auto jitCompile = &pcre2_jit_compile_16;
    static constexpr auto matchDataCreate = &pcre2_match_data_create_from_pattern_16;
    static constexpr auto matchDataFree = &pcre2_match_data_free_16;
    static constexpr auto match = &pcre2_match_16;
    static constexpr auto ovector = &pcre2_get_ovector_pointer_16;
    static constexpr auto contextCreate = &pcre2_compile_context_create_16;
    static constexpr auto contextFree = &pcre2_compile_context_free_16;
    static constexpr auto setNewline = &pcre2_set_newline_16;
    static constexpr auto patternInfo = &pcre2_pattern_info_16;
};

QString engineMessage(int errorCode)
{
    PCRE2_UCHAR16 buffer[256];
    const int length = pcre2_get_error_message_16(errorCode, buffer, std::size(buffer));
    return length < 0 ? QString::number(errorCode)
                      : QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
}

// The scan over many lines at once stays exact only while a match within a
// line is also a match at the same place of the longer text. These
// constructs can hold at a line's edge but not beside its line feed: \A, \z,
// \Z, \G, lookarounds, verbs and switching multi-line mode off. Patterns that
// use them are matched line by line.
bool needsLineByLine(const QString &pattern)
{
    static const QRegularExpression edgeSensitive(
        QStringLiteral(R"(\\[AzZG]|\(\?<?[=!]|\(\*|\(\?\^|\(\?[a-zA-Z]*-)"));
    return edgeSensitive.match(pattern).hasMatch();
}

// The query as a pattern: a literal has its ASCII punctuation escaped, which
// PCRE2 reads as the character itself.
QString patternFor(const QString &query, const MatchOptions &options)
{
    QString pattern;
    if (options.regularExpression) {
        pattern = query;
    } else {
        for (const QChar c : query) {
            if (c.unicode() < 0x80 && !c.isLetterOrNumber())
                pattern += QLatin1Char('\\');
            pattern += c;
        }
    }
    if (options.wholeWord)
        pattern = QStringLiteral(R"((?<![\p{L}\p{N}_])(?:)") + pattern + QStringLiteral(R"()(?![\p{L}\p{N}_]))");
    return pattern;
}

// A shorter literal is found on most lines of a log: the engine's own scan
// over the whole text is then faster than stopping at each one.
constexpr qsizetype minimumLiteralLength = 3;

// Reads a pattern's top level left to right, keeping the run of characters
// that every match holds in a row and that is likely rarest, else the
// longest. Dropping a character only ends a run, so anything not understood
// for sure is dropped; what would change the meaning of the rest
// (alternation, options set midway, quoting) gives up.
class LiteralReader
{
public:
    LiteralReader(QStringView pattern, bool caseless, bool unicode)
        : m_pattern(pattern), m_caseless(caseless), m_unicode(unicode)
    {
    }

    bool caseless() const { return m_caseless; }

    // Leading option settings: case applies to the whole pattern, and ones
    // that change what the rest means give up.
    bool readLeadingOptions()
    {
        static const QRegularExpression options(QStringLiteral(R"(^\(\?([a-zA-Z]+)\))"));
        for (QRegularExpressionMatch match = options.match(m_pattern); match.hasMatch();
             match = options.match(m_pattern.sliced(m_at))) {
            for (const QChar letter : match.capturedView(1)) {
                if (letter == u'i')
                    m_caseless = true;
                else if (letter != u'm' && letter != u's')
                    return false;
            }
            m_at += match.capturedLength(0);
        }
        return true;
    }

    std::optional<QByteArray> readPattern()
    {
        while (m_at < m_pattern.size()) {
            const QChar c = m_pattern[m_at++];
            if (c == u'\\') {
                if (!readEscape())
                    return std::nullopt;
            } else if (c == u'(') {
                if (!skipGroup())
                    return std::nullopt;
            } else if (c == u'[') {
                if (!skipClass())
                    return std::nullopt;
            } else if (c == u'{') {
                endRun();
                const qsizetype close = m_pattern.indexOf(u'}', m_at);
                m_at = close < 0 ? m_pattern.size() : close + 1;
            } else if (c == u'|' || c == u')') {
                return std::nullopt;
            } else if (QStringView(u".^$?*+").contains(c)) {
                endRun();
            } else {
                addCharacter(c);
            }
        }
        endRun();
        return m_best;
    }

    void readText()
    {
        for (const QChar c : m_pattern)
            addToRun(c);
        endRun();
    }

    QByteArray best() const { return m_best; }

private:
    bool readEscape()
    {
        if (m_at >= m_pattern.size())
            return false;
        const QChar c = m_pattern[m_at++];
        if (c.unicode() < 0x80 && !c.isLetterOrNumber()) {
            addCharacter(c);
            return true;
        }
        // Escapes of one character class, position or control character;
        // any other (quoting, references, code points, properties) gives up.
        if (!QStringView(u"dDwWsSbBAzZGKhHvVRXCnrtefaE").contains(c))
            return false;
        endRun();
        return true;
    }

    // A group can hold alternatives and repeat any number of times, so none
    // of it counts; one that only sets options changes the rest and gives up.
    bool skipGroup()
    {
        endRun();
        if (m_at < m_pattern.size() && m_pattern[m_at] == u'*')
            return false;
        static const QRegularExpression optionSetting(QStringLiteral(R"(^\?[a-zA-Z^-]*\))"));
        if (optionSetting.match(m_pattern.sliced(m_at)).hasMatch())
            return false;
        for (int depth = 1; m_at < m_pattern.size();) {
            const QChar c = m_pattern[m_at++];
            if (c == u'\\') {
                ++m_at;
            } else if (c == u'[') {
                if (!skipClass())
                    return false;
            } else if (c == u'(') {
                ++depth;
            } else if (c == u')' && --depth == 0) {
                return true;
            }
        }
        return false;
    }

    // A "]" first in a class is one of its characters.
    bool skipClass()
    {
        endRun();
        if (m_at < m_pattern.size() && m_pattern[m_at] == u'^')
            ++m_at;
        if (m_at < m_pattern.size() && m_pattern[m_at] == u']')
            ++m_at;
        while (m_at < m_pattern.size()) {
            const QChar c = m_pattern[m_at++];
            if (c == u'\\') {
                ++m_at;
            } else if (c == u'[' && m_at < m_pattern.size() && m_pattern[m_at] == u':') {
                const qsizetype close = m_pattern.indexOf(u":]", m_at);
                if (close < 0)
                    return false;
                m_at = close + 2;
            } else if (c == u']') {
                return true;
            }
        }
        return false;
    }

    // A character that a quantifier may repeat zero times is not held; one
    // that may repeat is held once, and ends the run.
    void addCharacter(QChar c)
    {
        const QChar next = m_at < m_pattern.size() ? m_pattern[m_at] : QChar();
        if (next == u'?' || next == u'*' || next == u'{') {
            endRun();
            return;
        }
        addToRun(c);
        if (next == u'+')
            endRun();
    }

    void addToRun(QChar c)
    {
        const char16_t u = c.unicode();
        const bool foldsOutsideAscii = m_caseless && m_unicode && QStringView(u"kKsS").contains(c);
        if (u < 0x20 || u > 0x7E || foldsOutsideAscii)
            endRun();
        else
            m_run += char(u);
    }

    void endRun()
    {
        const bool capitals = holdsCapitals(m_run);
        const bool bestCapitals = holdsCapitals(m_best);
        if (m_run.size() >= minimumLiteralLength
            && (capitals != bestCapitals ? capitals : m_run.size() > m_best.size()))
            m_best = m_run;
        m_run.clear();
    }

    // Capitals are rarer than the lower-case words, digits and punctuation
    // that make up most of a log line (log levels, constants), so such a run
    // leaves the engine fewer candidate lines.
    bool holdsCapitals(QByteArrayView run) const
    {
        return !m_caseless && std::any_of(run.begin(), run.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    }

    QStringView m_pattern;
    qsizetype m_at = 0;
    bool m_caseless;
    bool m_unicode;
    QByteArray m_run;
    QByteArray m_best;
};

struct UnitMatch
{
    size_t start = 0;
    size_t end = 0;
};

} // namespace

class RegexMatcher::Engine
{
public:
    virtual ~Engine() = default;
    virtual qsizetype unitSize() const = 0;
    virtual std::optional<ByteMatch> find(QByteArrayView text, qsizetype from) const = 0;
    virtual std::optional<ByteMatch> findLast(QByteArrayView text, qsizetype limit) const = 0;
    virtual std::optional<ByteMatch> findInLine(QByteArrayView line, qsizetype from) const = 0;
};

namespace {

template <int Width>
class PcreEngine final : public RegexMatcher::Engine
{
    using Api = Pcre2<Width>;
    using Unit = typename Api::Unit;
    static constexpr qsizetype unitBytes = Width / 8;

public:
    // Without unicode the engine reads bytes or code units and folds only the
    // ASCII letters.
    PcreEngine(const QString &pattern, bool matchCase, bool unicode, bool lineByLine, TextFileEncoding encoding,
               const std::optional<RequiredLiteral> &literal)
        : m_lineByLine(lineByLine), m_encoding(encoding)
    {
        if constexpr (Width == 8) {
            if (literal)
                m_literal = std::make_unique<PatternScanner>(literal->text, literal->matchCase);
        } else {
            Q_UNUSED(literal);
        }
        typename Api::Context *context = Api::contextCreate(nullptr);
        Api::setNewline(context, PCRE2_NEWLINE_ANYCRLF);
        const uint32_t flags = (unicode ? PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF : 0) | PCRE2_MULTILINE
            | (matchCase ? 0 : PCRE2_CASELESS);
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        if constexpr (Width == 8) {
            const QByteArray utf8 = unicode ? pattern.toUtf8() : TextEncoding::encode(pattern, encoding);
            m_code = Api::compile(reinterpret_cast<PCRE2_SPTR8>(utf8.constData()), size_t(utf8.size()), flags,
                                  &errorCode, &errorOffset, context);
        } else {
            m_code = Api::compile(reinterpret_cast<PCRE2_SPTR16>(pattern.utf16()), size_t(pattern.size()), flags,
                                  &errorCode, &errorOffset, context);
        }
        Api::contextFree(context);
        if (!m_code)
            throw FormatError(QStringLiteral("Invalid regular expression: ") + engineMessage(errorCode));
        // Invalid UTF splits a text into segments, and the scan over many lines
        // misses an empty match where a line starts at an invalid sequence; a
        // pattern that can match nothing is matched line by line instead.
        uint32_t minimumLength = 0;
        Api::patternInfo(m_code, PCRE2_INFO_MINLENGTH, &minimumLength);
        if (minimumLength == 0)
            m_lineByLine = true;
        // Without a JIT for this processor the interpreter matches instead.
        Api::jitCompile(m_code, PCRE2_JIT_COMPLETE);
        m_matchData = Api::matchDataCreate(m_code, nullptr);
    }

    ~PcreEngine() override
    {
        Api::matchDataFree(m_matchData);
        Api::codeFree(m_code);
    }

    qsizetype unitSize() const override { return unitBytes; }

    std::optional<ByteMatch> find(QByteArrayView text, qsizetype from) const override
    {
        const Units units(text, m_encoding);
        return toBytes(findUnits(units.data(), units.size(), size_t(from / unitBytes)));
    }

    std::optional<ByteMatch> findLast(QByteArrayView text, qsizetype limit) const override
    {
        const Units units(text, m_encoding);
        std::optional<UnitMatch> last;
        const size_t unitLimit = size_t((limit + unitBytes - 1) / unitBytes);
        for (size_t from = 0; from <= units.size();) {
            const std::optional<UnitMatch> match = findUnits(units.data(), units.size(), from);
            if (!match || match->start >= unitLimit)
                break;
            last = match;
            from = match->end > match->start ? match->end : match->start + 1;
        }
        return toBytes(last);
    }

    std::optional<ByteMatch> findInLine(QByteArrayView line, qsizetype from) const override
    {
        const Units units(line, m_encoding);
        return toBytes(matchLine(units.data(), units.size(), size_t(from / unitBytes)));
    }

private:
    // The text as the engine's code units: UTF-8 bytes as they are, UTF-16
    // bytes turned into the machine's order.
    class Units
    {
    public:
        Units(QByteArrayView text, TextFileEncoding encoding)
        {
            if constexpr (Width == 8) {
                Q_UNUSED(encoding);
                m_data = reinterpret_cast<const Unit *>(text.data());
                m_size = size_t(text.size());
            } else {
                m_size = size_t(text.size() / 2);
                m_copy.resize(m_size);
                const uchar *bytes = reinterpret_cast<const uchar *>(text.data());
                for (size_t i = 0; i < m_size; ++i) {
                    m_copy[i] = encoding == TextFileEncoding::utf16BigEndian ? qFromBigEndian<quint16>(bytes + 2 * i)
                                                                            : qFromLittleEndian<quint16>(bytes + 2 * i);
                }
                m_data = m_copy.data();
            }
        }
        const Unit *data() const { return m_data; }
        size_t size() const { return m_size; }

    private:
        const Unit *m_data = nullptr;
        size_t m_size = 0;
        std::vector<Unit> m_copy;
    };

    static std::optional<ByteMatch> toBytes(const std::optional<UnitMatch> &match)
    {
        if (!match)
            return std::nullopt;
        return ByteMatch{qsizetype(match->start) * unitBytes, qsizetype(match->end) * unitBytes};
    }

    static size_t lineFeedFrom(const Unit *units, size_t size, size_t from)
    {
        if constexpr (Width == 8) {
            const void *found = from < size ? std::memchr(units + from, '\n', size - from) : nullptr;
            return found ? size_t(static_cast<const Unit *>(found) - units) : size;
        } else {
            while (from < size && units[from] != u'\n')
                ++from;
            return qMin(from, size);
        }
    }

    static size_t lineStartBefore(const Unit *units, size_t position)
    {
        if constexpr (Width == 8) {
            const void *found = position > 0 ? ::memrchr(units, '\n', position) : nullptr;
            return found ? size_t(static_cast<const Unit *>(found) - units) + 1 : 0;
        } else {
            while (position > 0 && units[position - 1] != u'\n')
                --position;
            return position;
        }
    }

    std::optional<UnitMatch> matchAt(const Unit *subject, size_t size, size_t from) const
    {
        if (from > size)
            return std::nullopt;
        const int rc = Api::match(m_code, subject, size, from, 0, m_matchData, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH)
            return std::nullopt;
        if (rc < 0)
            throw FormatError(QStringLiteral("Regular expression failed: ") + engineMessage(rc));
        const PCRE2_SIZE *ovector = Api::ovector(m_matchData);
        // \K can put the start past the end; such a match is taken as empty.
        return UnitMatch{ovector[0], qMax(ovector[0], ovector[1])};
    }

    // A line is matched without its line end: a carriage return before the
    // line feed (or at the end of the text) is no part of it, as to the whole
    // text's scan, where "$" matches before "\r\n" but not between the two.
    std::optional<UnitMatch> matchLine(const Unit *line, size_t size, size_t from) const
    {
        if (size > 0 && line[size - 1] == '\r')
            --size;
        return matchAt(line, size, from);
    }

    // The first match at or after from within its line, on the lines that
    // hold the literal every match holds: the literal scan skips the others
    // many bytes per step, and the engine sees only the candidates.
    std::optional<UnitMatch> findByLiteral(const Unit *units, size_t size, size_t from) const
    {
        for (size_t position = from; position <= size;) {
            const QByteArrayView rest(reinterpret_cast<const char *>(units + position), qsizetype(size - position));
            const qsizetype found = m_literal->indexOf(rest);
            if (found < 0)
                return std::nullopt;
            const size_t at = position + size_t(found);
            const size_t lineStart = lineStartBefore(units, at);
            const size_t start = qMax(position, lineStart);
            const size_t lineEnd = lineFeedFrom(units, size, at);
            if (const std::optional<UnitMatch> match =
                    matchLine(units + lineStart, lineEnd - lineStart, start - lineStart))
                return UnitMatch{lineStart + match->start, lineStart + match->end};
            position = lineEnd + 1;
        }
        return std::nullopt;
    }

    // The first match at or after from within its line. The whole text is
    // matched at once and a candidate is confirmed on its line alone: a match
    // within a line is also one of the whole text, so no line before the
    // candidate's holds a match, and the candidate's line decides.
    std::optional<UnitMatch> findUnits(const Unit *units, size_t size, size_t from) const
    {
        if (m_literal)
            return findByLiteral(units, size, from);
        size_t position = from;
        while (position <= size) {
            size_t lineStart = lineStartBefore(units, position);
            if (!m_lineByLine) {
                const std::optional<UnitMatch> candidate = matchAt(units, size, position);
                if (!candidate)
                    return std::nullopt;
                if (candidate->start > position) {
                    lineStart = qMax(lineStart, lineStartBefore(units, candidate->start));
                    position = qMax(position, lineStart);
                }
            }
            // Past a final line feed, or in an empty text, there is no line.
            if (position == size && (size == 0 || units[size - 1] == '\n'))
                return std::nullopt;
            const size_t lineEnd = lineFeedFrom(units, size, position);
            if (const std::optional<UnitMatch> match =
                    matchLine(units + lineStart, lineEnd - lineStart, position - lineStart))
                return UnitMatch{lineStart + match->start, lineStart + match->end};
            position = lineEnd + 1;
        }
        return std::nullopt;
    }

    typename Api::Code *m_code = nullptr;
    typename Api::MatchData *m_matchData = nullptr;
    std::unique_ptr<PatternScanner> m_literal;
    bool m_lineByLine;
    TextFileEncoding m_encoding;
};

} // namespace

RegexMatcher::RegexMatcher(const QString &query, const MatchOptions &options, TextFileEncoding encoding)
{
    const QString pattern = patternFor(query, options);
    const bool lineByLine = options.regularExpression && needsLineByLine(query);
    // A single-byte file is matched byte by byte, each byte a character,
    // against the pattern in the same encoding. A literal query is matched on
    // bytes or code units too, so that it folds the ASCII letters only, as the
    // byte matcher of search and filter does: filtering out is then the exact
    // complement of filtering.
    const bool unicode = !isSingleByte(encoding) && !options.isLiteral();
    if (isUtf16(encoding)) {
        m_engine = std::make_unique<PcreEngine<16>>(pattern, options.matchCase, unicode, lineByLine, encoding,
                                                    std::nullopt);
    } else {
        const std::optional<RequiredLiteral> literal = requiredLiteral(query, options, unicode);
        m_engine = std::make_unique<PcreEngine<8>>(pattern, options.matchCase, unicode, lineByLine, encoding, literal);
    }
}

RegexMatcher::~RegexMatcher() = default;

qsizetype RegexMatcher::unitSize() const
{
    return m_engine->unitSize();
}

std::optional<ByteMatch> RegexMatcher::find(QByteArrayView text, qsizetype from) const
{
    return m_engine->find(text, from);
}

std::optional<ByteMatch> RegexMatcher::findLast(QByteArrayView text, qsizetype limit) const
{
    return m_engine->findLast(text, limit);
}

std::optional<ByteMatch> RegexMatcher::findInLine(QByteArrayView line, qsizetype from) const
{
    return m_engine->findInLine(line, from);
}

std::optional<RequiredLiteral> requiredLiteral(const QString &query, const MatchOptions &options, bool unicode)
{
    LiteralReader reader(query, !options.matchCase, unicode);
    QByteArray literal;
    // Quoted text may hold any metacharacter.
    if (options.regularExpression && query.contains(QLatin1String("\\Q")))
        return std::nullopt;
    if (options.regularExpression) {
        if (!reader.readLeadingOptions())
            return std::nullopt;
        const std::optional<QByteArray> read = reader.readPattern();
        if (!read)
            return std::nullopt;
        literal = *read;
    } else {
        reader.readText();
        literal = reader.best();
    }
    if (literal.isEmpty())
        return std::nullopt;
    return RequiredLiteral{literal, !reader.caseless()};
}

qsizetype lineFeedAt(QByteArrayView text, qsizetype from, TextFileEncoding encoding)
{
    if (!isUtf16(encoding))
        return text.indexOf('\n', from);
    const char low = encoding == TextFileEncoding::utf16LittleEndian ? '\n' : '\0';
    const char high = encoding == TextFileEncoding::utf16LittleEndian ? '\0' : '\n';
    for (qsizetype at = from + (from & 1); at + 1 < text.size(); at += 2) {
        if (text[at] == low && text[at + 1] == high)
            return at;
    }
    return -1;
}

qsizetype lineStartBefore(QByteArrayView text, qsizetype position, TextFileEncoding encoding)
{
    if (!isUtf16(encoding)) {
        const void *found = position > 0 ? ::memrchr(text.data(), '\n', size_t(position)) : nullptr;
        return found ? static_cast<const char *>(found) - text.data() + 1 : 0;
    }
    const char low = encoding == TextFileEncoding::utf16LittleEndian ? '\n' : '\0';
    const char high = encoding == TextFileEncoding::utf16LittleEndian ? '\0' : '\n';
    for (qsizetype at = (position & ~qsizetype(1)) - 2; at >= 0; at -= 2) {
        if (text[at] == low && text[at + 1] == high)
            return at + 2;
    }
    return 0;
}

} // namespace internal
