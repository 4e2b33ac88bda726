#include "json_structure_scan.h"

#include "errors.h"
#include "text_encoding.h"

#include <QtAlgorithms>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace internal {

namespace {

constexpr qsizetype blockSize = 65'536;

bool isStructural(unsigned value)
{
    return value == '"' || value == '\\' || value == '{' || value == '}' || value == '[' || value == ']';
}

QByteArray closingText(TextFileEncoding encoding)
{
    return encode(u"\n]", encoding);
}

} // namespace

JsonStructureScan::JsonStructureScan(QByteArrayView pattern, bool matchCase, TextFileEncoding encoding,
                                     ObjectSink onObject)
    : m_encoding(encoding), m_unit(unitWidth(encoding)), m_occurrences(pattern, matchCase),
      m_onObject(std::move(onObject))
{
}

void JsonStructureScan::addChunk(QByteArrayView chunk)
{
    for (qsizetype at = 0; at < chunk.size(); at += blockSize)
        addBlock(chunk.data() + at, qMin(blockSize, chunk.size() - at));
}

void JsonStructureScan::finish() const
{
    if (m_inString || !m_frames.empty())
        throw FormatError(malformedJsonMessage);
}

// Bit i set when byte i of the 64 (or, at the end, fewer) is structural.
quint64 JsonStructureScan::structuralMask(const char *data, qsizetype size)
{
    quint64 mask = 0;
    qsizetype i = 0;
#ifdef __SSE2__
    // '[' and '{', ']' and '}' differ only in bit 0x20.
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i openBrace = _mm_set1_epi8('{');
    const __m128i closeBrace = _mm_set1_epi8('}');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i folded = _mm_or_si128(bytes, caseBit);
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(folded, openBrace), _mm_cmpeq_epi8(folded, closeBrace)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        mask |= quint64(unsigned(_mm_movemask_epi8(hits))) << i;
    }
#endif
    for (; i < size; ++i) {
        if (isStructural(static_cast<unsigned char>(data[i])))
            mask |= quint64(1) << i;
    }
    return mask;
}

// Visits only the structural units; between two of them the innermost open
// object cannot change, so every occurrence that ends there marks the same one.
void JsonStructureScan::addBlock(const char *data, qsizetype size)
{
    m_occurrenceEnds.clear();
    m_occurrences.scan(QByteArrayView(data, size), m_occurrenceEnds);
    size_t nextEnd = 0;
    const auto markEndsBefore = [this, &nextEnd](qsizetype limit) {
        if (nextEnd >= m_occurrenceEnds.size() || m_occurrenceEnds[nextEnd] >= limit)
            return;
        markInnermostObject();
        while (nextEnd < m_occurrenceEnds.size() && m_occurrenceEnds[nextEnd] < limit)
            ++nextEnd;
    };

    // The first unit not interpreted yet: the unit after a backslash in a
    // string means nothing to the structure.
    qsizetype next = 0;
    if (m_escape) {
        m_escape = false;
        next = m_unit;
    }
    const auto visit = [&](qsizetype i) {
        markEndsBefore(i);
        const unsigned c = m_unit == 1 ? static_cast<unsigned char>(data[i]) : utf16UnitAt(data, i, m_encoding);
        if (!m_inString && (c == '{' || c == '['))
            open(char(c), m_position + i);
        markEndsBefore(i + m_unit);
        next = i + m_unit;
        if (m_inString) {
            if (c == '"') {
                m_inString = false;
            } else if (c == '\\') {
                next += m_unit;
                m_escape = next > size;
            }
        } else if (c == '"') {
            m_inString = true;
        } else if (c == '}' || c == ']') {
            close(char(c), m_position + i + m_unit);
        }
    };

    if (m_unit == 1) {
        for (qsizetype base = 0; base < size; base += 64) {
            for (quint64 mask = structuralMask(data + base, qMin<qsizetype>(64, size - base)); mask != 0;
                 mask &= mask - 1) {
                const qsizetype i = base + qCountTrailingZeroBits(mask);
                if (i >= next)
                    visit(i);
            }
        }
    } else {
        for (qsizetype i = next; i < size; i += 2) {
            if (i >= next && isStructural(utf16UnitAt(data, i, m_encoding)))
                visit(i);
        }
    }
    markEndsBefore(size);
    m_position += size;
}

void JsonStructureScan::markInnermostObject()
{
    if (!m_objects.empty())
        m_frames[size_t(m_objects.back())].containsMatch = true;
}

void JsonStructureScan::open(char opener, qint64 start)
{
    m_frames.push_back(Frame{start, opener, false});
    if (opener == '{')
        m_objects.push_back(qsizetype(m_frames.size()) - 1);
}

void JsonStructureScan::close(char closer, qint64 end)
{
    const char opener = closer == '}' ? '{' : '[';
    if (m_frames.empty() || m_frames.back().opener != opener)
        throw FormatError(malformedJsonMessage);
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    if (opener == '[')
        return;
    if (m_objects.empty() || m_objects.back() != qsizetype(m_frames.size()))
        throw FormatError(malformedJsonMessage);
    m_objects.pop_back();
    if (frame.containsMatch)
        m_onObject(frame.start, end);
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
