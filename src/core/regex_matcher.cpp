#include "regex_matcher.h"

#include "errors.h"
#include "pattern_scanner.h"
#include "text_encoding.h"

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>
#include <re2/re2.h>

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <utility>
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
    using JitStack = pcre2_jit_stack_8;
    using MatchContext = pcre2_match_context_8;
    static constexpr auto jitStackCreate = &pcre2_jit_stack_create_8;
    static constexpr auto jitStackFree = &pcre2_jit_stack_free_8;
    static constexpr auto jitStackAssign = &pcre2_jit_stack_assign_8;
    static constexpr auto matchContextCreate = &pcre2_match_context_create_8;
    static constexpr auto matchContextFree = &pcre2_match_context_free_8;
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
    using JitStack = pcre2_jit_stack_16;
    using MatchContext = pcre2_match_context_16;
    static constexpr auto jitStackCreate = &pcre2_jit_stack_create_16;
    static constexpr auto jitStackFree = &pcre2_jit_stack_free_16;
    static constexpr auto jitStackAssign = &pcre2_jit_stack_assign_16;
    static constexpr auto matchContextCreate = &pcre2_match_context_create_16;
    static constexpr auto matchContextFree = &pcre2_match_context_free_16;
};

QString engineMessage(int errorCode)
{
    PCRE2_UCHAR16 buffer[256];
    const int length = pcre2_get_error_message_16(errorCode, buffer, std::size(buffer));
    return length < 0 ? QString::number(errorCode)
                      : QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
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
                skipCountedRepeat();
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

    // Only braces around digits and commas count a repeat; any other "{" is
    // a character, and the pattern goes on after it, where an alternation
    // still gives up. Spaces are let in too, as newer PCRE2 reads "{ 2 }" as
    // a repeat: skipping a few characters more only ends a run.
    void skipCountedRepeat()
    {
        static const QRegularExpression repeat(QStringLiteral(R"(^[0-9, ]*\})"));
        m_at += repeat.match(m_pattern.sliced(m_at)).capturedLength(0);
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

// PCRE2 gives up on a line when the backtracking it needs passes one of its
// limits; the line is then skipped, and the run goes on.
struct LineTooComplex
{
};

bool isLimitError(int errorCode)
{
    return errorCode == PCRE2_ERROR_MATCHLIMIT || errorCode == PCRE2_ERROR_DEPTHLIMIT
           || errorCode == PCRE2_ERROR_HEAPLIMIT || errorCode == PCRE2_ERROR_JIT_STACKLIMIT
           || errorCode == PCRE2_ERROR_NOMEMORY;
}

// The length in bytes of the character at position, for the step after an
// empty match: a UTF-8 sequence's continuation bytes, a UTF-16 surrogate pair.
qsizetype characterLength(QByteArrayView line, qsizetype position, TextFileEncoding encoding)
{
    if (isSingleByte(encoding))
        return 1;
    if (encoding == TextFileEncoding::utf8) {
        qsizetype end = position + 1;
        while (end < line.size() && (uchar(line[end]) & 0xC0) == 0x80 && end - position < 4)
            ++end;
        return end - position;
    }
    const auto unitAt = [&](qsizetype at) {
        const uchar *bytes = reinterpret_cast<const uchar *>(line.data()) + at;
        return encoding == TextFileEncoding::utf16BigEndian ? qFromBigEndian<quint16>(bytes)
                                                            : qFromLittleEndian<quint16>(bytes);
    };
    const bool pair = position + 4 <= line.size() && QChar::isHighSurrogate(unitAt(position))
                      && QChar::isLowSurrogate(unitAt(position + 2));
    return pair ? 4 : 2;
}

// A query RE2 can run with the meaning PCRE2 gives it in UTF mode with
// Unicode properties: \d, \w and \s become the Unicode classes PCRE2 means by
// them (RE2's are ASCII). Anything whose meaning differs and cannot be
// written out (\b and \B, POSIX classes, properties (RE2 folds them under
// case folding), \v, \C, options switched off, \A and \z, which hold at a line's
// edge only when the line is matched alone) leaves the pattern to PCRE2.
// With crlfDollar, "$" also takes a carriage return before it, so that a scan
// of many lines finds every line that ends in "\r\n" and matches alone.
std::optional<QString> re2Pattern(const QString &query, bool crlfDollar)
{
    static const QString word = QStringLiteral(R"(\p{L}\p{N}_)");
    static const QString space = QStringLiteral(R"(\t-\r\p{Z}\x{85}\x{180E})");
    QString out = QStringLiteral("(?m)");
    bool inClass = false;
    bool dollarSeen = false;
    for (qsizetype at = 0; at < query.size(); ++at) {
        const QChar c = query[at];
        if (c == u'\\') {
            if (++at >= query.size())
                return std::nullopt;
            const QChar e = query[at];
            if (e == u'Q') {
                const qsizetype close = query.indexOf(QLatin1String("\\E"), at);
                const qsizetype end = close < 0 ? query.size() : close + 2;
                out += query.sliced(at - 1, end - (at - 1));
                at = end - 1;
            } else if (e == u'd') {
                out += QStringLiteral(R"(\p{Nd})");
            } else if (e == u'D') {
                out += QStringLiteral(R"(\P{Nd})");
            } else if (e == u'w') {
                out += inClass ? word : u'[' + word + u']';
            } else if (e == u's') {
                out += inClass ? space : u'[' + space + u']';
            } else if ((e == u'W' || e == u'S') && !inClass) {
                out += QStringLiteral("[^") + (e == u'W' ? word : space) + u']';
            } else if (e.unicode() < 0x80 && !e.isLetterOrNumber()) {
                out += c;
                out += e;
            } else if (QStringView(u"tnrfax").contains(e)) {
                out += c;
                out += e;
            } else {
                return std::nullopt;
            }
        } else if (inClass) {
            if (c == u'[' && at + 1 < query.size() && QStringView(u":.=").contains(query[at + 1]))
                return std::nullopt;
            if (c == u']')
                inClass = false;
            out += c;
        } else if (c == u'[') {
            inClass = true;
            out += c;
            if (at + 1 < query.size() && query[at + 1] == u'^')
                out += query[++at];
            if (at + 1 < query.size() && query[at + 1] == u']')
                out += query[++at];
        } else if (c == u'(' && at + 1 < query.size() && query[at + 1] == u'?') {
            // Only groups that do not capture and option letters RE2 reads alike.
            qsizetype end = at + 2;
            while (end < query.size() && QStringView(u"ismU").contains(query[end]))
                ++end;
            if (end >= query.size() || (query[end] != u':' && query[end] != u')'))
                return std::nullopt;
            out += query.sliced(at, end + 1 - at);
            at = end;
        } else if (c == u'$') {
            dollarSeen = true;
            out += crlfDollar ? QStringLiteral(R"((?:\r?$))") : QStringLiteral("$");
        } else if (c == u'^' && dollarSeen) {
            return std::nullopt;
        } else if (c == u'{' && at + 1 < query.size() && query[at + 1] == u',') {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

std::unique_ptr<RE2> compileRe2(const QString &pattern, bool matchCase)
{
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(matchCase);
    options.set_never_capture(true);
    options.set_log_errors(false);
    options.set_max_mem(32 << 20);
    const QByteArray utf8 = pattern.toUtf8();
    auto re = std::make_unique<RE2>(re2::StringPiece(utf8.constData(), size_t(utf8.size())), options);
    return re->ok() ? std::move(re) : nullptr;
}

} // namespace

// Matches one line at a time; the scan over many lines is RegexMatcher's.
class RegexMatcher::Engine
{
public:
    explicit Engine(TextFileEncoding encoding, const std::optional<RequiredLiteral> &literal)
        : m_encoding(encoding)
    {
        if (literal && !isUtf16(encoding))
            m_literal = std::make_unique<PatternScanner>(literal->text, literal->matchCase);
    }
    virtual ~Engine() = default;

    TextFileEncoding encoding() const { return m_encoding; }

    // The successive matches of one line (without its line end) from from on,
    // until onMatch returns false. Throws LineTooComplex.
    virtual void eachInLine(QByteArrayView line, qsizetype from, const MatchCallback &onMatch) const = 0;

    // A position at or after from such that no line before the one that holds
    // it has a match there, or -1 when none has: the literal every match holds
    // skips the lines without it many bytes a step.
    virtual qsizetype candidate(QByteArrayView text, qsizetype from) const
    {
        if (!m_literal)
            return from;
        const qsizetype found = m_literal->indexOf(text.sliced(from));
        return found < 0 ? -1 : from + found;
    }

    // Where the next match of a line is looked for: after an empty match, a character on.
    qsizetype stepAfter(QByteArrayView line, const ByteMatch &match) const
    {
        if (match.end > match.start)
            return match.end;
        return match.start < line.size() ? match.start + characterLength(line, match.start, m_encoding)
                                         : match.start + unitWidth(m_encoding);
    }

protected:
    TextFileEncoding m_encoding;
    std::unique_ptr<PatternScanner> m_literal;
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
    PcreEngine(const QString &pattern, bool matchCase, bool unicode, TextFileEncoding encoding,
               const std::optional<RequiredLiteral> &literal)
        : Engine(encoding, literal)
    {
        typename Api::Context *context = Api::contextCreate(nullptr);
        // A line ends at its line feed only: a carriage return inside it is a
        // character as any other, as grep reads it.
        Api::setNewline(context, PCRE2_NEWLINE_LF);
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
        // Without a JIT for this processor the interpreter matches instead.
        Api::jitCompile(m_code, PCRE2_JIT_COMPLETE);
        m_matchData = Api::matchDataCreate(m_code, nullptr);
        // A stack of its own, larger than the 32 KiB PCRE2 lends by default,
        // so a long line of a repeated group is matched rather than refused.
        m_jitStack = Api::jitStackCreate(32 * 1024, jitStackLimit, nullptr);
        m_matchContext = Api::matchContextCreate(nullptr);
        Api::jitStackAssign(m_matchContext, nullptr, m_jitStack);
    }

    ~PcreEngine() override
    {
        Api::matchContextFree(m_matchContext);
        Api::jitStackFree(m_jitStack);
        Api::matchDataFree(m_matchData);
        Api::codeFree(m_code);
    }

    void eachInLine(QByteArrayView line, qsizetype from, const MatchCallback &onMatch) const override
    {
        const Units units(line, m_encoding);
        while (from <= line.size()) {
            const std::optional<ByteMatch> match = matchAt(units, size_t(from / unitBytes));
            if (!match || !onMatch(*match))
                return;
            from = stepAfter(line, *match);
        }
    }

private:
    static constexpr size_t jitStackLimit = 16 * 1024 * 1024;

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

    std::optional<ByteMatch> matchAt(const Units &units, size_t from) const
    {
        if (from > units.size())
            return std::nullopt;
        const int rc = Api::match(m_code, units.data(), units.size(), from, 0, m_matchData, m_matchContext);
        if (rc == PCRE2_ERROR_NOMATCH)
            return std::nullopt;
        if (isLimitError(rc))
            throw LineTooComplex{};
        if (rc < 0)
            throw FormatError(QStringLiteral("Regular expression failed: ") + engineMessage(rc));
        const PCRE2_SIZE *ovector = Api::ovector(m_matchData);
        // \K can put the start past the end; such a match is taken as empty.
        return ByteMatch{qsizetype(ovector[0]) * unitBytes, qsizetype(qMax(ovector[0], ovector[1])) * unitBytes};
    }

    typename Api::Code *m_code = nullptr;
    typename Api::MatchData *m_matchData = nullptr;
    typename Api::JitStack *m_jitStack = nullptr;
    typename Api::MatchContext *m_matchContext = nullptr;
};

// RE2 runs in time linear in the text. Without a literal to look for, the
// whole text is matched at once and a candidate is confirmed on its line
// alone: a match within a line is also a match of the longer text, so no
// line before the candidate's holds a match.
class Re2Engine final : public RegexMatcher::Engine
{
public:
    Re2Engine(std::unique_ptr<RE2> line, std::unique_ptr<RE2> text, TextFileEncoding encoding,
              const std::optional<RequiredLiteral> &literal)
        : Engine(encoding, literal), m_line(std::move(line)), m_text(std::move(text))
    {
    }

    void eachInLine(QByteArrayView line, qsizetype from, const MatchCallback &onMatch) const override
    {
        const re2::StringPiece subject(line.data(), size_t(line.size()));
        while (from <= line.size()) {
            re2::StringPiece found;
            if (!m_line->Match(subject, size_t(from), subject.size(), RE2::UNANCHORED, &found, 1))
                return;
            const qsizetype start = found.data() - line.data();
            const ByteMatch match{start, start + qsizetype(found.size())};
            if (!onMatch(match))
                return;
            from = stepAfter(line, match);
        }
    }

    qsizetype candidate(QByteArrayView text, qsizetype from) const override
    {
        if (m_literal)
            return Engine::candidate(text, from);
        const re2::StringPiece subject(text.data(), size_t(text.size()));
        re2::StringPiece found;
        if (!m_text->Match(subject, size_t(from), subject.size(), RE2::UNANCHORED, &found, 1))
            return -1;
        return found.data() - text.data();
    }

private:
    std::unique_ptr<RE2> m_line;
    std::unique_ptr<RE2> m_text;
};

} // namespace

RegexMatcher::RegexMatcher(const QString &query, const MatchOptions &options, TextFileEncoding encoding)
{
    const QString pattern = patternFor(query, options);
    // A single-byte file is matched byte by byte, each byte a character,
    // against the pattern in the same encoding. A literal query is matched on
    // bytes or code units too, so that it folds the ASCII letters only, as the
    // byte matcher of search and filter does: filtering out is then the exact
    // complement of filtering.
    const bool unicode = !isSingleByte(encoding) && !options.isLiteral();
    const std::optional<RequiredLiteral> literal =
        isUtf16(encoding) ? std::nullopt : requiredLiteral(query, options, unicode);
    // PCRE2 judges the pattern first, so a refusal reads the same whichever engine runs it.
    std::unique_ptr<Engine> pcre;
    if (isUtf16(encoding))
        pcre = std::make_unique<PcreEngine<16>>(pattern, options.matchCase, unicode, encoding, literal);
    else
        pcre = std::make_unique<PcreEngine<8>>(pattern, options.matchCase, unicode, encoding, literal);
    if (encoding == TextFileEncoding::utf8 && options.regularExpression && !options.wholeWord) {
        const std::optional<QString> linePattern = re2Pattern(query, false);
        const std::optional<QString> textPattern = re2Pattern(query, true);
        std::unique_ptr<RE2> line = linePattern ? compileRe2(*linePattern, options.matchCase) : nullptr;
        std::unique_ptr<RE2> text = textPattern && line ? compileRe2(*textPattern, options.matchCase) : nullptr;
        if (line && text) {
            m_engine = std::make_unique<Re2Engine>(std::move(line), std::move(text), encoding, literal);
            return;
        }
    }
    m_engine = std::move(pcre);
}

RegexMatcher::~RegexMatcher() = default;

qsizetype RegexMatcher::unitSize() const
{
    return unitWidth(m_engine->encoding());
}

bool RegexMatcher::isLinearTime() const
{
    return dynamic_cast<const Re2Engine *>(m_engine.get()) != nullptr;
}

qsizetype RegexMatcher::nextFrom(QByteArrayView line, const ByteMatch &match) const
{
    return m_engine->stepAfter(line, match);
}

// A carriage return before the line feed (or at the text's end) is no part of the line.
QByteArrayView RegexMatcher::lineText(QByteArrayView text, qsizetype lineStart, qsizetype lineEnd) const
{
    QByteArrayView line = text.sliced(lineStart, lineEnd - lineStart);
    const qsizetype unit = unitSize();
    if (line.size() >= unit && lineFeedAt(line.last(unit), 0, m_engine->encoding()) < 0) {
        const QByteArrayView last = line.last(unit);
        const bool carriageReturn = unit == 1 ? last[0] == '\r'
                                    : m_engine->encoding() == TextFileEncoding::utf16LittleEndian
                                        ? last[0] == '\r' && last[1] == '\0'
                                        : last[0] == '\0' && last[1] == '\r';
        if (carriageReturn)
            line.chop(unit);
    }
    return line;
}

std::optional<ByteMatch> RegexMatcher::findInLine(QByteArrayView line, qsizetype from) const
{
    line = lineText(line, 0, line.size());
    std::optional<ByteMatch> first;
    try {
        m_engine->eachInLine(line, from, [&](const ByteMatch &match) {
            first = match;
            return false;
        });
    } catch (const LineTooComplex &) {
        throw FormatError(QStringLiteral("Regular expression failed: the expression is too complex for this line"));
    }
    return first;
}

// Matches between two looks at the stop request within a line.
constexpr qint64 stopCheckMatches = 4096;

bool RegexMatcher::forEachMatch(QByteArrayView text, qsizetype from, const LineMatchCallback &onMatch) const
{
    const TextFileEncoding encoding = m_engine->encoding();
    const qsizetype unit = unitSize();
    qsizetype position = from;
    qint64 matches = 0;
    while (position <= text.size()) {
        if (m_stopRequested && m_stopRequested())
            return false;
        const qsizetype found = m_engine->candidate(text, position);
        if (found < 0)
            return true;
        const qsizetype lineStart = lineStartBefore(text, found, encoding);
        const qsizetype start = qMax(position, lineStart);
        // Past a final line feed, or in an empty text, there is no line.
        if (start == text.size() && (text.isEmpty() || lineStart == text.size()))
            return true;
        const qsizetype feed = lineFeedAt(text, start, encoding);
        const qsizetype lineEnd = feed < 0 ? text.size() - text.size() % unit : feed;
        AfterMatch after = AfterMatch::nextLine;
        try {
            m_engine->eachInLine(lineText(text, lineStart, lineEnd), start - lineStart, [&](const ByteMatch &match) {
                after = onMatch(lineStart, ByteMatch{lineStart + match.start, lineStart + match.end});
                if (++matches % stopCheckMatches == 0 && m_stopRequested && m_stopRequested())
                    after = AfterMatch::stop;
                return after == AfterMatch::nextMatch;
            });
        } catch (const LineTooComplex &) {
            m_skippedLines.push_back(lineStart);
        }
        if (after == AfterMatch::stop)
            return false;
        if (feed < 0)
            return true;
        position = feed + unit;
    }
    return true;
}

std::optional<ByteMatch> RegexMatcher::find(QByteArrayView text, qsizetype from) const
{
    std::optional<ByteMatch> first;
    forEachMatch(text, from, [&](qsizetype, const ByteMatch &match) {
        first = match;
        return AfterMatch::stop;
    });
    return first;
}

std::optional<ByteMatch> RegexMatcher::findLast(QByteArrayView text, qsizetype limit) const
{
    std::optional<ByteMatch> last;
    forEachMatch(text.first(qMin(text.size(), lineEndAt(text, limit))), 0, [&](qsizetype, const ByteMatch &match) {
        if (match.start >= limit)
            return AfterMatch::stop;
        last = match;
        return AfterMatch::nextMatch;
    });
    return last;
}

// Just past the line feed of the line that holds position, or the text's end.
qsizetype RegexMatcher::lineEndAt(QByteArrayView text, qsizetype position) const
{
    const qsizetype feed = lineFeedAt(text, qMin(position, text.size()), m_engine->encoding());
    return feed < 0 ? text.size() : feed + unitSize();
}

std::vector<qsizetype> RegexMatcher::takeSkippedLines() const
{
    return std::exchange(m_skippedLines, {});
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
