#include "json_structure_scan.h"

#include "errors.h"
#include "text_encoding.h"

#include <QtAlgorithms>

#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MOORGLASS_X86 1
#endif

namespace internal {

namespace {

// Occurrence ends are collected per block, which bounds their memory.
constexpr qsizetype blockSize = 65'536;
constexpr qsizetype groupUnits = 64;
constexpr qsizetype noEnd = std::numeric_limits<qsizetype>::max();

QByteArray closingText(TextFileEncoding encoding)
{
    return encode(u"\n]", encoding);
}

// '[' and '{', ']' and '}' differ only in bit 0x20, and the openers from the
// closers in bit 0x02: '{' 0x7B, '[' 0x5B, '}' 0x7D, ']' 0x5D.
constexpr char objectBit = 0x20;
constexpr char openerBit = 0x02;

JsonStructuralMasks classifyGroupPlain(const char *bytes)
{
    JsonStructuralMasks masks;
#ifdef __SSE2__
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

void classifyGroupsPlain(const char *bytes, qsizetype groups, JsonStructuralMasks *masks)
{
    for (qsizetype g = 0; g < groups; ++g)
        masks[g] = classifyGroupPlain(bytes + g * groupUnits);
}

#ifdef MOORGLASS_X86
[[gnu::target("avx2")]] void classifyGroupsAvx2(const char *bytes, qsizetype groups, JsonStructuralMasks *masks)
{
    const __m256i objectBits = _mm256_set1_epi8(objectBit);
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i openBrace = _mm256_set1_epi8('{');
    const __m256i closeBrace = _mm256_set1_epi8('}');
    for (qsizetype g = 0; g < groups; ++g) {
        JsonStructuralMasks group;
        for (int i = 0; i < groupUnits; i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + g * groupUnits + i));
            const __m256i folded = _mm256_or_si256(v, objectBits);
            const __m256i brackets =
                _mm256_or_si256(_mm256_cmpeq_epi8(folded, openBrace), _mm256_cmpeq_epi8(folded, closeBrace));
            group.quote |= quint64(quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, quote)))) << i;
            group.backslash |= quint64(quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, backslash)))) << i;
            group.bracket |= quint64(quint32(_mm256_movemask_epi8(brackets))) << i;
        }
        masks[g] = group;
    }
}

bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

// Bit i is the exclusive-or of bits 0 to i.
[[gnu::always_inline]] inline quint64 prefixParity(quint64 bits)
{
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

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

} // namespace

namespace {

using GroupClassifier = void (*)(const char *bytes, qsizetype groups, JsonStructuralMasks *masks);

void classifyUnits(GroupClassifier classifyGroups, const char *bytes, qsizetype count, JsonStructuralMasks *masks)
{
    const qsizetype wholeGroups = count / groupUnits;
    classifyGroups(bytes, wholeGroups, masks);
    const qsizetype rest = count - wholeGroups * groupUnits;
    if (rest > 0) {
        // Zeros are not structural.
        char padded[groupUnits] = {};
        std::memcpy(padded, bytes + wholeGroups * groupUnits, size_t(rest));
        masks[wholeGroups] = classifyGroupPlain(padded);
    }
}

} // namespace

void classifyJsonUnits(const char *bytes, qsizetype count, JsonStructuralMasks *masks)
{
#ifdef MOORGLASS_X86
    classifyUnits(hasAvx2() ? &classifyGroupsAvx2 : &classifyGroupsPlain, bytes, count, masks);
#else
    classifyUnits(&classifyGroupsPlain, bytes, count, masks);
#endif
}

void classifyJsonUnitsPlain(const char *bytes, qsizetype count, JsonStructuralMasks *masks)
{
    classifyUnits(&classifyGroupsPlain, bytes, count, masks);
}

void narrowUtf16Units(const char *units, qsizetype count, TextFileEncoding encoding, char *bytes)
{
    qsizetype i = 0;
#ifdef __SSE2__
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

void escapeMasks(quint64 backslash, bool carry, quint64 &escaped, quint64 &escapes)
{
    groupEscapeMasks(backslash, carry, escaped, escapes);
}

JsonStructureScan::JsonStructureScan(QByteArrayView pattern, bool matchCase, TextFileEncoding encoding,
                                     ObjectSink onObject)
    : m_encoding(encoding), m_unitShift(isUtf16(encoding) ? 1 : 0), m_occurrences(pattern, matchCase),
      m_onObject(std::move(onObject)), m_frames(64)
{
}

void JsonStructureScan::addChunk(QByteArrayView chunk)
{
    for (qsizetype at = 0; at < chunk.size(); at += blockSize)
        addBlock(chunk.data() + at, qMin(blockSize, chunk.size() - at));
}

void JsonStructureScan::finish() const
{
    if (m_inString || m_depth > 0)
        throw FormatError(malformedJsonMessage);
}

void JsonStructureScan::addBlock(const char *data, qsizetype size)
{
    m_occurrenceEnds.clear();
    m_occurrences.scan(QByteArrayView(data, size), m_occurrenceEnds);
    m_nextEndIndex = 0;
    m_nextEnd = m_occurrenceEnds.empty() ? noEnd : m_occurrenceEnds.front();

    const qsizetype units = size >> m_unitShift;
    const char *bytes = data;
    if (m_unitShift > 0) {
        m_narrowed.resize(units);
        narrowUtf16Units(data, units, m_encoding, m_narrowed.data());
        bytes = m_narrowed.constData();
    }
    const qsizetype groups = (units + groupUnits - 1) / groupUnits;
    m_masks.resize(size_t(groups));
    classifyJsonUnits(bytes, units, m_masks.data());
    for (qsizetype g = 0; g < groups; ++g) {
        const qsizetype first = g * groupUnits;
        const quint64 brackets = bracketsOutsideStrings(m_masks[size_t(g)], qMin(groupUnits, units - first));
        if (brackets != 0)
            visitBrackets(bytes + first, brackets, first << m_unitShift);
    }
    if (m_nextEnd < size)
        markEnds(size, m_innermostObject);
    m_position += size;
}

// The brackets of a group that lie outside strings, and the string state after it.
[[gnu::always_inline]] inline quint64 JsonStructureScan::bracketsOutsideStrings(const JsonStructuralMasks &masks,
                                                                                 qsizetype count)
{
    quint64 escaped = 0;
    quint64 escapes = 0;
    groupEscapeMasks(masks.backslash, m_escape, escaped, escapes);
    // Bit i: inside a string once unit i has been read.
    const quint64 inString = prefixParity(masks.quote & ~escaped) ^ (m_inString ? ~quint64(0) : 0);
    if ((masks.backslash & ~inString) != 0)
        return bracketsOutsideStringsInOrder(masks, count);
    m_inString = (inString >> (count - 1)) & 1;
    m_escape = (escapes >> (count - 1)) & 1;
    return masks.bracket & ~inString;
}

// The plain loop over the structural units of a group, for a group where a
// backslash outside a string means nothing.
quint64 JsonStructureScan::bracketsOutsideStringsInOrder(const JsonStructuralMasks &masks, qsizetype count)
{
    quint64 brackets = 0;
    qsizetype escapedUnit = m_escape ? 0 : -1;
    m_escape = false;
    for (quint64 structural = masks.quote | masks.backslash | masks.bracket; structural != 0;
         structural &= structural - 1) {
        const int i = qCountTrailingZeroBits(structural);
        const quint64 bit = quint64(1) << i;
        if (i == escapedUnit)
            continue;
        if (m_inString) {
            if (masks.quote & bit) {
                m_inString = false;
            } else if (masks.backslash & bit) {
                escapedUnit = i + 1;
                m_escape = escapedUnit == count;
            }
        } else if (masks.quote & bit) {
            m_inString = true;
        } else if (masks.bracket & bit) {
            brackets |= bit;
        }
    }
    return brackets;
}

// Pushes and pops the frames of one group's brackets. The state lives in
// locals here, which the compiler keeps in registers. An occurrence that ends
// on an opening bracket selects the object it opens; one that ends on a
// closing bracket, the object it closes.
void JsonStructureScan::visitBrackets(const char *bytes, quint64 brackets, qsizetype blockOffset)
{
    const qsizetype unit = qsizetype(1) << m_unitShift;
    Frame *frames = m_frames.data();
    qsizetype depth = m_depth;
    qsizetype innermost = m_innermostObject;
    for (; brackets != 0; brackets &= brackets - 1) {
        const int i = qCountTrailingZeroBits(brackets);
        const char c = bytes[i];
        const qsizetype offset = blockOffset + (qsizetype(i) << m_unitShift);
        bool endsHere = false;
        if (m_nextEnd < offset + unit) {
            if (m_nextEnd < offset)
                markEnds(offset, innermost);
            endsHere = m_nextEnd < offset + unit;
        }
        const FrameKind kind = (c & objectBit) != 0 ? FrameKind::object : FrameKind::array;
        if ((c & openerBit) != 0) {
            if (++depth == qsizetype(m_frames.size())) {
                m_frames.resize(m_frames.size() * 2);
                frames = m_frames.data();
            }
            frames[depth] = Frame{m_position + offset, innermost, kind, false};
            if (kind == FrameKind::object)
                innermost = depth;
            if (endsHere)
                markEnds(offset + unit, innermost);
            continue;
        }
        if (endsHere)
            markEnds(offset + unit, innermost);
        const Frame &top = frames[depth];
        if (top.kind != kind)
            throw FormatError(malformedJsonMessage);
        if (kind == FrameKind::object) {
            innermost = top.outerObject;
            if (top.containsMatch)
                m_onObject(top.start, m_position + offset + unit);
        }
        --depth;
    }
    m_depth = depth;
    m_innermostObject = innermost;
}

// Marks the innermost open object for the occurrences that end before
// blockOffset: between two brackets that object cannot change.
void JsonStructureScan::markEnds(qsizetype blockOffset, qsizetype innermostObject)
{
    m_frames[size_t(innermostObject)].containsMatch = true;
    while (m_nextEndIndex < m_occurrenceEnds.size() && m_occurrenceEnds[m_nextEndIndex] < blockOffset)
        ++m_nextEndIndex;
    m_nextEnd = m_nextEndIndex < m_occurrenceEnds.size() ? m_occurrenceEnds[m_nextEndIndex] : noEnd;
}

QByteArray jsonFilterReference(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern,
                               bool matchCase)
{
    if (pattern.isEmpty())
        throw FormatError(emptyJsonQueryMessage);
    const qsizetype unit = unitWidth(encoding);
    if (data.size() % unit != 0)
        throw FormatError(malformedJsonMessage);
    struct Frame
    {
        qsizetype start;
        unsigned opener;
        bool containsMatch;
    };
    std::vector<Frame> frames;
    std::vector<size_t> objects;
    ByteMatcher matcher(pattern, matchCase);
    bool inString = false;
    bool escape = false;
    QByteArray result = encode(u"[\n", encoding);
    qint64 written = 0;
    for (qsizetype o = 0; o < data.size(); o += unit) {
        const unsigned c = unit == 1 ? static_cast<unsigned char>(data[o]) : utf16UnitAt(data.data(), o, encoding);
        if (!inString && (c == '{' || c == '[')) {
            frames.push_back(Frame{o, c, false});
            if (c == '{')
                objects.push_back(frames.size() - 1);
        }
        bool matched = false;
        for (qsizetype k = 0; k < unit; ++k)
            matched = matcher.add(static_cast<unsigned char>(data[o + k])) || matched;
        if (matched && !objects.empty())
            frames[objects.back()].containsMatch = true;
        if (inString) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '}' || c == ']') {
            const unsigned opener = c == '}' ? '{' : '[';
            if (frames.empty() || frames.back().opener != opener)
                throw FormatError(malformedJsonMessage);
            const Frame frame = frames.back();
            frames.pop_back();
            if (opener == '[')
                continue;
            if (objects.empty() || objects.back() != frames.size())
                throw FormatError(malformedJsonMessage);
            objects.pop_back();
            if (frame.containsMatch) {
                if (written++ > 0)
                    result += encode(u",\n", encoding);
                result += data.sliced(frame.start, o + unit - frame.start);
            }
        }
    }
    if (inString || !frames.empty())
        throw FormatError(malformedJsonMessage);
    return result + closingText(encoding);
}

QByteArray jsonFilterInMemory(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern, bool matchCase,
                              qsizetype chunkSize)
{
    if (pattern.isEmpty())
        throw FormatError(emptyJsonQueryMessage);
    QByteArray result = encode(u"[\n", encoding);
    qint64 written = 0;
    JsonStructureScan scan(pattern, matchCase, encoding, [&](qint64 start, qint64 end) {
        if (written++ > 0)
            result += encode(u",\n", encoding);
        result += data.sliced(start, end - start);
    });
    const qsizetype unit = unitWidth(encoding);
    for (qsizetype position = 0; position < data.size();) {
        qsizetype size = qMin(qMax(chunkSize, unit), data.size() - position);
        if (size % unit != 0 && position + size < data.size())
            size -= 1;
        if (size % unit != 0)
            throw FormatError(malformedJsonMessage);
        scan.addChunk(data.sliced(position, size));
        position += size;
    }
    scan.finish();
    return result + closingText(encoding);
}

} // namespace internal
