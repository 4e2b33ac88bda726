#include "json_structure_scan.h"

#include "errors.h"
#include "text_encoding.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(MOORGLASS_SSE2)
#include <emmintrin.h>
#endif
#if defined(MOORGLASS_AVX2)
#include <immintrin.h>
#endif

namespace internal {

namespace {

// Occurrence ends are collected per block, which bounds their memory.
constexpr qsizetype blockSize = 65'536;
constexpr qsizetype groupUnits = 64;
constexpr qsizetype noEnd = std::numeric_limits<qsizetype>::max();

// '[' and '{', ']' and '}' differ only in bit 0x20, and the openers from the
// closers in bit 0x02: '{' 0x7B, '[' 0x5B, '}' 0x7D, ']' 0x5D.
constexpr char objectBit = 0x20;
constexpr char openerBit = 0x02;

// Bit i describes byte i of a group of 64.
struct GroupMasks
{
    quint64 quote = 0;
    quint64 backslash = 0;
    quint64 bracket = 0; // any of the four
};

[[gnu::always_inline]] inline GroupMasks classifyPlain(const char *bytes)
{
    GroupMasks masks;
#if defined(MOORGLASS_SSE2)
    for (int i = 0; i < groupUnits; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(objectBit));
        const __m128i brackets = _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                              _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
        masks.quote |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))))) << i;
        masks.backslash |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))))) << i;
        masks.bracket |= quint64(unsigned(_mm_movemask_epi8(brackets))) << i;
    }
#else
    for (int i = 0; i < groupUnits; ++i) {
        const quint64 bit = quint64(1) << i;
        const char folded = char(bytes[i] | objectBit);
        masks.quote |= bytes[i] == '"' ? bit : 0;
        masks.backslash |= bytes[i] == '\\' ? bit : 0;
        masks.bracket |= folded == '{' || folded == '}' ? bit : 0;
    }
#endif
    return masks;
}

// Bit i is the exclusive-or of bits 0 to i.
[[gnu::always_inline]] inline quint64 prefixParityPlain(quint64 bits)
{
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

#if defined(MOORGLASS_AVX2)
[[gnu::target("avx2"), gnu::always_inline]] inline GroupMasks classifyAvx2(const char *bytes)
{
    GroupMasks masks;
    for (int i = 0; i < groupUnits; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + i));
        const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(objectBit));
        const __m256i brackets = _mm256_or_si256(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{')),
                                                 _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}')));
        const __m256i quotes = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
        const __m256i backslashes = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
        masks.quote |= quint64(quint32(_mm256_movemask_epi8(quotes))) << i;
        masks.backslash |= quint64(quint32(_mm256_movemask_epi8(backslashes))) << i;
        masks.bracket |= quint64(quint32(_mm256_movemask_epi8(brackets))) << i;
    }
    return masks;
}

// A carry-less multiplication by all ones is the running exclusive-or.
[[gnu::target("pclmul"), gnu::always_inline]] inline quint64 prefixParityClmul(quint64 bits)
{
    const __m128i product =
        _mm_clmulepi64_si128(_mm_set_epi64x(0, qint64(bits)), _mm_set1_epi8(char(0xFF)), 0);
    return quint64(_mm_cvtsi128_si64(product));
}
#endif

[[gnu::always_inline]] inline void groupEscapeMasks(quint64 backslash, bool carry, quint64 &escaped,
                                                   quint64 &escapes)
{
    // In a run of backslashes that starts unescaped, the first escapes the
    // second, the third the fourth, and an odd run escapes the unit after it.
    // Subtracting the run from (run << 1 | odd bits) borrows through each run
    // that starts on an even bit and leaves the odd bits of the rest; the
    // exclusive-or with the odd bits turns that into the escaping backslashes
    // plus the escaped units.
    constexpr quint64 oddBits = 0xAAAA'AAAA'AAAA'AAAAull;
    const quint64 first = carry ? 1 : 0;
    const quint64 candidates = backslash & ~first;
    const quint64 escapesAndEscaped = (((candidates << 1) | oddBits) - candidates) ^ oddBits;
    escaped = escapesAndEscaped ^ (backslash | first);
    escapes = escapesAndEscaped & backslash;
}

// The plain loop over the structural bytes of a group, for a group where a
// backslash outside a string means nothing.
quint64 bracketsInOrder(const GroupMasks &masks, qsizetype count, JsonStringState &state)
{
    quint64 brackets = 0;
    qsizetype escapedUnit = state.escape ? 0 : -1;
    state.escape = false;
    for (quint64 structural = masks.quote | masks.backslash | masks.bracket; structural != 0;
         structural &= structural - 1) {
        const int i = qCountTrailingZeroBits(structural);
        const quint64 bit = quint64(1) << i;
        if (i == escapedUnit)
            continue;
        if (state.inString) {
            if (masks.quote & bit) {
                state.inString = false;
            } else if (masks.backslash & bit) {
                escapedUnit = i + 1;
                state.escape = escapedUnit == count;
            }
        } else if (masks.quote & bit) {
            state.inString = true;
        } else if (masks.bracket & bit) {
            brackets |= bit;
        }
    }
    return brackets;
}

// The quotation marks of a group that are not escaped, as if every unit were
// inside a string, and in escapes the backslashes that escape.
[[gnu::always_inline]] inline quint64 unescapedQuotes(const GroupMasks &masks, const JsonStringState &state,
                                                     quint64 &escapes)
{
    quint64 escaped = 0;
    groupEscapeMasks(masks.backslash, state.escape, escaped, escapes);
    return masks.quote & ~escaped;
}

// The brackets outside strings of a group of count units, given the running
// parity of its unescaped quotation marks: bit i tells whether unit i ends
// inside a string, counting from the state before the group.
[[gnu::always_inline]] inline quint64 groupBrackets(const GroupMasks &masks, quint64 quoteParity, quint64 escapes,
                                                   qsizetype count, JsonStringState &state)
{
    const quint64 inString = quoteParity ^ (state.inString ? ~quint64(0) : 0);
    if ((masks.backslash & ~inString) != 0)
        return bracketsInOrder(masks, count, state);
    state.inString = (inString >> (count - 1)) & 1;
    state.escape = (escapes >> (count - 1)) & 1;
    return masks.bracket & ~inString;
}

// The same steps for every whole group, with the plain or the wide instructions.
void findGroupBracketsPlain(const char *bytes, qsizetype groups, JsonStringState &state, quint64 *brackets)
{
    for (qsizetype g = 0; g < groups; ++g) {
        const GroupMasks masks = classifyPlain(bytes + g * groupUnits);
        quint64 escapes = 0;
        const quint64 quotes = unescapedQuotes(masks, state, escapes);
        brackets[g] = groupBrackets(masks, prefixParityPlain(quotes), escapes, groupUnits, state);
    }
}

#if defined(MOORGLASS_AVX2)
[[gnu::target("avx2,pclmul")]] void findGroupBracketsWide(const char *bytes, qsizetype groups,
                                                         JsonStringState &state, quint64 *brackets)
{
    for (qsizetype g = 0; g < groups; ++g) {
        const GroupMasks masks = classifyAvx2(bytes + g * groupUnits);
        quint64 escapes = 0;
        const quint64 quotes = unescapedQuotes(masks, state, escapes);
        brackets[g] = groupBrackets(masks, prefixParityClmul(quotes), escapes, groupUnits, state);
    }
}
#endif

using GroupBracketFinder = void (*)(const char *bytes, qsizetype groups, JsonStringState &state,
                                    quint64 *brackets);

void findBrackets(GroupBracketFinder findGroupBrackets, const char *bytes, qsizetype count, JsonStringState &state,
                  quint64 *brackets)
{
    const qsizetype wholeGroups = count / groupUnits;
    findGroupBrackets(bytes, wholeGroups, state, brackets);
    const qsizetype rest = count - wholeGroups * groupUnits;
    if (rest == 0)
        return;
    // Zeros are not structural.
    char padded[groupUnits] = {};
    std::memcpy(padded, bytes + wholeGroups * groupUnits, size_t(rest));
    const GroupMasks masks = classifyPlain(padded);
    quint64 escapes = 0;
    const quint64 quotes = unescapedQuotes(masks, state, escapes);
    brackets[wholeGroups] = groupBrackets(masks, prefixParityPlain(quotes), escapes, rest, state);
}

// One byte per UTF-16 unit: a unit whose value is below 0x80 becomes that
// byte, any other unit a byte of 0x00 or from 0x80 up, never a structural
// character.
void narrowUtf16Units(const char *units, qsizetype count, TextFileEncoding encoding, char *bytes)
{
    qsizetype i = 0;
#if defined(MOORGLASS_SSE2)
    const bool bigEndian = encoding == TextFileEncoding::utf16BigEndian;
    for (; i + 16 <= count; i += 16) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + 2 * i));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + 2 * i + 16));
        if (bigEndian) {
            low = _mm_or_si128(_mm_slli_epi16(low, 8), _mm_srli_epi16(low, 8));
            high = _mm_or_si128(_mm_slli_epi16(high, 8), _mm_srli_epi16(high, 8));
        }
        // Saturation keeps 0x0000-0x00FF and turns every other unit into 0x00
        // or 0xFF.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i) {
        const quint16 unit = utf16UnitAt(units, 2 * i, encoding);
        bytes[i] = char(unit < 0x80 ? unit : 0);
    }
}

} // namespace

void findBracketsOutsideStrings(const char *bytes, qsizetype count, JsonStringState &state, quint64 *brackets,
                                ScanLevel level)
{
#if defined(MOORGLASS_AVX2)
    if (level == ScanLevel::avx2) {
        findBrackets(&findGroupBracketsWide, bytes, count, state, brackets);
        return;
    }
#endif
    Q_UNUSED(level);
    findBrackets(&findGroupBracketsPlain, bytes, count, state, brackets);
}

void escapeMasks(quint64 backslash, bool carry, quint64 &escaped, quint64 &escapes)
{
    groupEscapeMasks(backslash, carry, escaped, escapes);
}

void JsonPiece::read(const RandomAccessFile &source, qint64 dataStart, qint64 offset, qint64 size,
                     QByteArrayView pattern, bool matchCase, bool invert, TextFileEncoding encoding)
{
    m_offset = offset;
    // Whole units, so the occurrences' stream starts on a code unit as the
    // piece does.
    const qsizetype unit = unitWidth(encoding);
    m_lookback = qsizetype(qMin<qint64>(offset, (pattern.size() - 1 + unit - 1) / unit * unit));
    m_bytes.resize(m_lookback + qsizetype(size));
    const qint64 got = source.read(dataStart + offset - m_lookback, m_bytes.data(), m_lookback + size);
    m_short = got < m_lookback + size;
    m_bytes.resize(qsizetype(qMax<qint64>(got, m_lookback)));

    OccurrenceScanner occurrences(pattern, matchCase, encoding);
    m_occurrenceEnds.clear();
    std::vector<qsizetype> blockEnds;
    if (m_lookback > 0)
        occurrences.scan(QByteArrayView(m_bytes).first(m_lookback), blockEnds);
    const QByteArrayView piece = bytes();
    const int unitShift = isUtf16(encoding) ? 1 : 0;
    const qsizetype units = piece.size() >> unitShift;
    m_narrowed.resize(unitShift > 0 ? units : 0);
    // A block at a time, so its bytes are still in the cache for each step.
    for (qsizetype at = 0; at < piece.size(); at += blockSize) {
        const QByteArrayView block = piece.sliced(at, qMin(blockSize, piece.size() - at));
        blockEnds.clear();
        occurrences.scan(block, blockEnds);
        for (const qsizetype end : blockEnds)
            m_occurrenceEnds.push_back(quint32(at + end));
        if (unitShift > 0)
            narrowUtf16Units(block.data(), block.size() >> unitShift, encoding, m_narrowed.data() + (at >> unitShift));
    }

    const char *unitBytes = unitShift > 0 ? m_narrowed.constData() : piece.data();
    const auto *lineFeed = static_cast<const char *>(std::memchr(unitBytes, '\n', size_t(units)));
    m_restStart = lineFeed ? qsizetype(lineFeed - unitBytes + 1) << unitShift : piece.size();
    m_steps.clear();
    m_restDepth = 0;
    m_restInnermost = 0;
    m_restScanned = false;
    if (m_restStart < piece.size())
        scanRest(unitShift, invert);
}

// The scan's visit of the brackets, on frames of the piece's own: a bracket
// that closes what opened before the piece, and a mark while none of the
// piece's objects is open, become steps.
void JsonPiece::scanRest(int unitShift, bool invert)
{
    if (unitShift == 0)
        scanRestBrackets<0>(invert);
    else
        scanRestBrackets<1>(invert);
}

template<int unitShift>
void JsonPiece::scanRestBrackets(bool invert)
{
    constexpr qsizetype unit = qsizetype(1) << unitShift;
    const char *units = (unitShift > 0 ? m_narrowed.constData() : bytes().data()) + (m_restStart >> unitShift);
    const qsizetype size = bytes().size() - m_restStart;
    const qsizetype count = size >> unitShift;
    const qsizetype groups = (count + groupUnits - 1) / groupUnits;
    m_restBrackets.resize(size_t(groups));
    m_restEnd = JsonStringState{};
    findBracketsOutsideStrings(units, count, m_restEnd, m_restBrackets.data());

    const qint64 base = m_offset + m_restStart;
    // The ends are taken in rest offsets, the next one in a local.
    auto end = std::lower_bound(m_occurrenceEnds.cbegin(), m_occurrenceEnds.cend(), quint32(m_restStart));
    qsizetype innermost = 0;
    const auto endAfter = [&](qsizetype offset) {
        m_restInnermost = innermost;
        markInnermost();
        while (end != m_occurrenceEnds.cend() && qsizetype(*end) - m_restStart < offset)
            ++end;
        return end == m_occurrenceEnds.cend() ? noEnd : qsizetype(*end) - m_restStart;
    };
    qsizetype nextEnd = end == m_occurrenceEnds.cend() ? noEnd : qsizetype(*end) - m_restStart;
    // Room for a frame above the limit, which an opening bracket writes
    // before the limit is checked, and for the one a closing bracket writes
    // above the top: the opening and closing paths share their stores, so
    // the loop does not branch on the kind of each bracket.
    m_restFrames.resize(size_t(restFrameLimit + 2));
    Frame *frames = m_restFrames.data();
    qsizetype depth = 0;
    for (qsizetype g = 0; g < groups; ++g) {
        const char *group = units + g * groupUnits;
        const qsizetype groupOffset = (g * groupUnits) << unitShift;
        for (quint64 brackets = m_restBrackets[size_t(g)]; brackets != 0; brackets &= brackets - 1) {
            const int i = qCountTrailingZeroBits(brackets);
            const char c = group[i];
            const qsizetype offset = groupOffset + (qsizetype(i) << unitShift);
            const bool opener = (c & openerBit) != 0;
            const bool object = (c & objectBit) != 0;
            // An occurrence that ends on an opening bracket marks what it
            // opens, one that ends on a closing bracket what it closes.
            bool endsHere = false;
            if (nextEnd < offset + unit) {
                if (nextEnd < offset)
                    nextEnd = endAfter(offset);
                endsHere = nextEnd < offset + unit;
                if (endsHere && !opener)
                    nextEnd = endAfter(offset + unit);
            }
            if (!opener && depth == 0) {
                if (m_steps.size() >= restStepLimit)
                    return;
                addStep(object ? Step{Step::Kind::closeObject, base + offset + unit}
                               : Step{Step::Kind::closeArrays, 1});
                continue;
            }
            const Frame top = frames[depth];
            frames[depth + 1] = Frame{base + offset, qint32(innermost), object, false};
            const qsizetype opened = depth + 1;
            depth = opener ? opened : depth - 1;
            innermost = opener ? (object ? opened : innermost) : (object ? top.outerObject : innermost);
            if (depth > restFrameLimit)
                return;
            if (opener) {
                if (endsHere)
                    nextEnd = endAfter(offset + unit);
                continue;
            }
            if (top.object != object)
                return endMalformed();
            if (object && top.containsMatch != invert) {
                if (m_steps.size() >= restStepLimit)
                    return;
                addStep(Step{Step::Kind::keep, top.start, base + offset + unit});
            }
            if (invert && object && top.containsMatch) {
                m_restInnermost = innermost;
                markInnermost();
            }
        }
    }
    m_restDepth = depth;
    m_restInnermost = innermost;
    if (nextEnd < size)
        markInnermost();
    // A run of marks is one step, so only steps that close or keep can pile up.
    m_restScanned = m_steps.size() <= restStepLimit;
}

// The scan fails where the piece's own brackets do not match.
void JsonPiece::endMalformed()
{
    m_steps.push_back(Step{Step::Kind::malformed});
    m_restScanned = true;
}

void JsonPiece::addStep(Step step)
{
    if (!m_steps.empty() && m_steps.back().kind == step.kind) {
        if (step.kind == Step::Kind::markInnermost)
            return;
        if (step.kind == Step::Kind::closeArrays) {
            m_steps.back().first += step.first;
            return;
        }
    }
    m_steps.push_back(step);
}

void JsonPiece::markInnermost()
{
    if (m_restInnermost > 0)
        m_restFrames[size_t(m_restInnermost)].containsMatch = true;
    else
        addStep(Step{Step::Kind::markInnermost});
}

JsonStructureScan::JsonStructureScan(QByteArrayView pattern, bool matchCase, bool invert,
                                     TextFileEncoding encoding, const RandomAccessFile &source, qint64 dataStart,
                                     qint64 copyPieceSize, FilterSink &sink)
    : JsonStructureScan(std::make_unique<OccurrenceScanner>(pattern, matchCase, encoding), invert, encoding, source,
                        dataStart, copyPieceSize, sink)
{
}

JsonStructureScan::JsonStructureScan(std::unique_ptr<OccurrenceFinder> occurrences, bool invert,
                                     TextFileEncoding encoding, const RandomAccessFile &source, qint64 dataStart,
                                     qint64 copyPieceSize, FilterSink &sink)
    : m_invert(invert), m_encoding(encoding), m_unitShift(isUtf16(encoding) ? 1 : 0), m_occurrences(std::move(occurrences)),
      m_source(source), m_dataStart(dataStart), m_copyPieceSize(copyPieceSize), m_sink(sink)
{
}

void JsonStructureScan::addChunk(QByteArrayView chunk)
{
    m_chunk = chunk;
    m_chunkStart = m_position;
    for (qsizetype at = 0; at < chunk.size(); at += blockSize)
        addBlock(chunk.data() + at, qMin(blockSize, chunk.size() - at));
}

void JsonStructureScan::finish() const
{
    if (m_strings.inString || !m_frames.isEmpty())
        throw FormatError(malformedJsonMessage);
}

void JsonStructureScan::addBlock(const char *data, qsizetype size)
{
    m_occurrenceEnds.clear();
    m_occurrences->scan(QByteArrayView(data, size), m_occurrenceEnds);
    const char *units = data;
    if (m_unitShift > 0) {
        m_narrowed.resize(size >> m_unitShift);
        narrowUtf16Units(data, size >> m_unitShift, m_encoding, m_narrowed.data());
        units = m_narrowed.constData();
    }
    classifyAndVisit(units, size, m_occurrenceEnds);
}

void JsonStructureScan::classifyAndVisit(const char *units, qsizetype size, const std::vector<qsizetype> &ends)
{
    const qsizetype count = size >> m_unitShift;
    m_brackets.resize(size_t((count + groupUnits - 1) / groupUnits));
    findBracketsOutsideStrings(units, count, m_strings, m_brackets.data());
    visitBlock(units, m_brackets.data(), size, ends);
}

void JsonStructureScan::visitBlock(const char *units, const quint64 *brackets, qsizetype size,
                                   const std::vector<qsizetype> &ends)
{
    m_ends = &ends;
    m_nextEndIndex = 0;
    m_nextEnd = ends.empty() ? noEnd : ends.front();
    const qsizetype groups = ((size >> m_unitShift) + groupUnits - 1) / groupUnits;
    if (m_unitShift == 0)
        visitBrackets<0>(units, brackets, groups);
    else
        visitBrackets<1>(units, brackets, groups);
    if (m_nextEnd < size)
        markEnds(size);
    m_position += size;
}

void JsonStructureScan::addPiece(const JsonPiece &piece)
{
    Q_ASSERT(piece.offset() == m_position);
    m_chunk = piece.bytes();
    m_chunkStart = m_position;
    const char *units = m_unitShift > 0 ? piece.m_narrowed.constData() : m_chunk.data();
    const qsizetype restStart = piece.m_restStart;
    // The scan's own occurrence ends are free while it takes pieces.
    const auto endsIn = [&piece, this](qsizetype from, qsizetype to) -> const std::vector<qsizetype> & {
        m_occurrenceEnds.clear();
        const auto first = std::lower_bound(piece.m_occurrenceEnds.cbegin(), piece.m_occurrenceEnds.cend(), quint32(from));
        for (auto end = first; end != piece.m_occurrenceEnds.cend() && qsizetype(*end) < to; ++end)
            m_occurrenceEnds.push_back(qsizetype(*end) - from);
        return m_occurrenceEnds;
    };
    if (restStart > 0)
        classifyAndVisit(units, restStart, endsIn(0, restStart));
    if (restStart >= m_chunk.size())
        return;
    if (piece.m_restScanned && !m_strings.inString) {
        applySteps(piece);
        return;
    }
    classifyAndVisit(units + (restStart >> m_unitShift), m_chunk.size() - restStart, endsIn(restStart, m_chunk.size()));
}

void JsonStructureScan::applySteps(const JsonPiece &piece)
{
    for (const JsonPiece::Step &step : piece.m_steps) {
        switch (step.kind) {
        case JsonPiece::Step::Kind::closeArrays:
            if (!m_frames.closeArrays(quint64(step.first)))
                throw FormatError(malformedJsonMessage);
            break;
        case JsonPiece::Step::Kind::closeObject: {
            const std::optional<JsonFrameStack::Object> closed = m_frames.closeObject();
            if (!closed)
                throw FormatError(malformedJsonMessage);
            if (bool(closed->containsMatch) != m_invert)
                keepObject(closed->start, step.first);
            if (m_invert && closed->containsMatch)
                m_frames.markInnermostObject();
            break;
        }
        case JsonPiece::Step::Kind::markInnermost:
            m_frames.markInnermostObject();
            break;
        case JsonPiece::Step::Kind::keep:
            keepObject(step.first, step.second);
            break;
        case JsonPiece::Step::Kind::malformed:
            throw FormatError(malformedJsonMessage);
        }
    }
    for (qsizetype depth = 1; depth <= piece.m_restDepth; ++depth) {
        const JsonPiece::Frame &frame = piece.m_restFrames[size_t(depth)];
        if (!frame.object) {
            m_frames.openArray();
            continue;
        }
        m_frames.openObject(frame.start);
        if (frame.containsMatch)
            m_frames.markInnermostObject();
    }
    m_strings = piece.m_restEnd;
    m_position = piece.offset() + piece.bytes().size();
}

// Opens and closes the frames of the block's brackets outside strings. An
// occurrence that ends on an opening bracket selects the object it opens; one
// that ends on a closing bracket, the object it closes.
template<int unitShift>
void JsonStructureScan::visitBrackets(const char *units, const quint64 *bracketGroups, qsizetype groups)
{
    constexpr qsizetype unit = qsizetype(1) << unitShift;
    const qint64 position = m_position;
    qsizetype nextEnd = m_nextEnd;
    for (qsizetype g = 0; g < groups; ++g) {
        const char *group = units + g * groupUnits;
        const qsizetype groupOffset = (g * groupUnits) << unitShift;
        for (quint64 brackets = bracketGroups[g]; brackets != 0; brackets &= brackets - 1) {
            const int i = qCountTrailingZeroBits(brackets);
            const char c = group[i];
            const qsizetype offset = groupOffset + (qsizetype(i) << unitShift);
            bool endsHere = false;
            if (nextEnd < offset + unit) {
                if (nextEnd < offset) {
                    markEnds(offset);
                    nextEnd = m_nextEnd;
                }
                endsHere = nextEnd < offset + unit;
            }
            const bool object = (c & objectBit) != 0;
            if ((c & openerBit) != 0) {
                if (object)
                    m_frames.openObject(position + offset);
                else
                    m_frames.openArray();
            }
            if (endsHere) {
                markEnds(offset + unit);
                nextEnd = m_nextEnd;
            }
            if ((c & openerBit) != 0)
                continue;
            if (!object) {
                if (!m_frames.closeArray())
                    throw FormatError(malformedJsonMessage);
                continue;
            }
            const std::optional<JsonFrameStack::Object> closed = m_frames.closeObject();
            if (!closed)
                throw FormatError(malformedJsonMessage);
            if (bool(closed->containsMatch) != m_invert)
                keepObject(closed->start, position + offset + unit);
            // With invert, an occurrence in this object is one in the object around it too.
            if (m_invert && closed->containsMatch)
                m_frames.markInnermostObject();
        }
    }
}

// Marks the innermost open object for the occurrences that end before
// blockOffset: between two brackets that object cannot change.
void JsonStructureScan::markEnds(qsizetype blockOffset)
{
    m_frames.markInnermostObject();
    const std::vector<qsizetype> &ends = *m_ends;
    while (m_nextEndIndex < ends.size() && ends[m_nextEndIndex] < blockOffset)
        ++m_nextEndIndex;
    m_nextEnd = m_nextEndIndex < ends.size() ? ends[m_nextEndIndex] : noEnd;
}

void JsonStructureScan::keepObject(qint64 start, qint64 end)
{
    m_sink.beginObject(m_dataStart + start);
    if (start >= m_chunkStart) {
        m_sink.addBytes(m_chunk.sliced(qsizetype(start - m_chunkStart), qsizetype(end - start)));
        return;
    }
    m_copyPiece.resize(qsizetype(m_copyPieceSize));
    for (qint64 at = start; at < end;) {
        const qint64 got = m_source.read(m_dataStart + at, m_copyPiece.data(), qMin(m_copyPieceSize, end - at));
        if (got == 0)
            return;
        m_sink.addBytes(QByteArrayView(m_copyPiece.constData(), qsizetype(got)));
        at += got;
    }
}

} // namespace internal
