#include "source_label_stripper.h"

#include "source_label.h"
#include "text_encoding.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace internal {

SourceLabelStripper::SourceLabelStripper(TextFileEncoding encoding)
    : m_encoding(encoding), m_unit(unitWidth(encoding))
{
}

void SourceLabelStripper::add(quint16 unit, QByteArrayView bytes, QByteArray &output)
{
    if (!m_atLineStart) {
        output += bytes;
        m_atLineStart = unit == '\n';
        return;
    }
    // m_atLineStart stays true while a candidate is held, so the next unit comes here again. Value
    // and bytes are kept side by side: the value is judged, the bytes are what gets written.
    m_candidateUnits.append(unit);
    m_candidateBytes += bytes;
    switch (candidateDecision()) {
    case SourceLabelVerdict::keepWaiting:
        return;
    case SourceLabelVerdict::validLabel:
        // Only one label is removed per line: a second one right after it is copied as content.
        m_atLineStart = false;
        break;
    case SourceLabelVerdict::notLabel:
        output += m_candidateBytes;
        m_atLineStart = unit == '\n';
        break;
    }
    m_candidateUnits.clear();
    m_candidateBytes.clear();
}

SourceLabelVerdict SourceLabelStripper::candidateDecision() const
{
    // Only the newest unit still needs comparing. With 5 units held, 4 are skipped; from 14 units
    // on, the whole prefix of 13 is skipped and the digits are looked at again.
    const qsizetype count = m_candidateUnits.size();
    // Earlier units of the prefix were compared as they arrived.
    const qsizetype compared = std::min(count - 1, sourceLabelPrefixLength);
    return judgeSourceLabel(count, [this](qsizetype i) { return m_candidateUnits[i]; }, compared).verdict;
}

namespace {

template<int width>
quint16 unitValue(const char *units, qsizetype i, TextFileEncoding encoding)
{
    if constexpr (width == 1)
        return static_cast<unsigned char>(units[i]);
    else
        return utf16UnitAt(units, 2 * i, encoding);
}

// What add() would decide for the units of a line start fed one by one.
template<int width>
SourceLabelJudgement judgeLineStart(const char *units, qsizetype count, TextFileEncoding encoding)
{
    // Most lines of a result start with the whole prefix.
    const bool wholePrefix = width == 1 && count > sourceLabelPrefixLength
                             && std::memcmp(units, sourceLabelPrefix, sourceLabelPrefixLength) == 0;
    return judgeSourceLabel(
        count, [units, encoding](qsizetype i) { return unitValue<width>(units, i, encoding); },
        wholePrefix ? sourceLabelPrefixLength : 0);
}

struct CopiedLine
{
    qsizetype length;
    bool complete;
};

// Copies the bytes through the next line feed, or all of them when there is
// none. Lines of a result are short, so finding the feed and copying in one
// pass beats a memchr and a memcpy per line. Whole blocks may be stored past
// the feed: to must have room for count bytes.
CopiedLine copyLine(const char *from, qsizetype count, char *to)
{
    qsizetype done = 0;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    for (; done + 16 <= count; done += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + done));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + done), block);
        const int feeds = _mm_movemask_epi8(_mm_cmpeq_epi8(block, feed));
        if (feeds != 0)
            return {done + __builtin_ctz(unsigned(feeds)) + 1, true};
    }
#endif
    const void *found = std::memchr(from + done, '\n', size_t(count - done));
    const qsizetype length = found ? static_cast<const char *>(found) - from + 1 : count;
    std::memcpy(to + done, from + done, size_t(length - done));
    return {length, found != nullptr};
}

// The index of the unit after the next line feed, or -1.
template<int width>
qsizetype nextLineStart(const char *units, qsizetype count, TextFileEncoding encoding)
{
    if constexpr (width == 1) {
        const void *feed = std::memchr(units, '\n', size_t(count));
        return feed ? static_cast<const char *>(feed) - units + 1 : -1;
    } else {
        // The feed is found as a byte offset, so it is halved to get a unit index: a feed at byte
        // 6 is unit 3, and the next line starts at unit 4.
        const qsizetype feed = firstNewline(QByteArrayView(units, count * 2), encoding);
        return feed < 0 ? -1 : feed / 2 + 1;
    }
}

} // namespace

void SourceLabelStripper::addUnits(QByteArrayView units, QByteArray &output)
{
    const char *data = units.data();
    qsizetype count = units.size() / m_unit;
    // A candidate held from the previous call is settled unit by unit.
    while (count > 0 && !m_candidateUnits.isEmpty()) {
        add(unitAt(data), QByteArrayView(data, m_unit), output);
        data += m_unit;
        --count;
    }
    // Kept bytes go straight into output, which can grow by no more than this.
    const qsizetype start = output.size();
    // Done after the loop above, which may itself append to output. The pointer taken below stays
    // valid because stripUnits writes through it and never resizes output.
    output.resize(start + count * m_unit);
    char *out = output.data() + start;
    if (m_unit == 1)
        out = stripUnits<1>(data, count, out);
    else
        out = stripUnits<2>(data, count, out);
    // Cuts off the room reserved for labels and for units now held as a candidate.
    output.truncate(out - output.constData());
}

template<int width>
char *SourceLabelStripper::stripUnits(const char *data, qsizetype count, char *out)
{
    const auto keep = [&out, data](qsizetype from, qsizetype unitCount) {
        std::memcpy(out, data + from * width, size_t(unitCount * width));
        out += unitCount * width;
    };
    // A local copy: every kept byte goes through a char pointer, which could
    // alias the member, so the compiler would reload it for every line.
    bool atLineStart = m_atLineStart;
    for (qsizetype i = 0; i < count;) {
        if (!atLineStart && width == 1) {
            const CopiedLine line = copyLine(data + i, count - i, out);
            out += line.length;
            i += line.length;
            atLineStart = line.complete;
            continue;
        }
        if (!atLineStart) {
            const qsizetype next = nextLineStart<width>(data + i * width, count - i, m_encoding);
            if (next < 0) {
                keep(i, count - i);
                break;
            }
            keep(i, next);
            i += next;
            atLineStart = true;
            continue;
        }
        const auto [verdict, judged] = judgeLineStart<width>(data + i * width, count - i, m_encoding);
        switch (verdict) {
        case SourceLabelVerdict::keepWaiting:
            for (qsizetype k = i; k < count; ++k) {
                m_candidateUnits.append(unitValue<width>(data, k, m_encoding));
                m_candidateBytes.append(data + k * width, width);
            }
            break;
        case SourceLabelVerdict::validLabel:
            atLineStart = false;
            break;
        case SourceLabelVerdict::notLabel:
            keep(i, judged);
            // An empty line, or a line feed inside a broken label, starts a line.
            atLineStart = unitValue<width>(data, i + judged - 1, m_encoding) == '\n';
            break;
        }
        i += judged;
    }
    m_atLineStart = atLineStart;
    return out;
}

void SourceLabelStripper::finish(QByteArray &output)
{
    output += m_candidateBytes;
    m_candidateUnits.clear();
    m_candidateBytes.clear();
}

QByteArray stripSourceLabels(QByteArrayView data, TextFileEncoding encoding)
{
    SourceLabelStripper stripper(encoding);
    // Rounds down to whole units: 7 bytes of UTF-16 give 6 usable ones, and the last byte is
    // appended after finish so that it stays behind any held candidate.
    const qsizetype usable = data.size() - data.size() % unitWidth(encoding);
    QByteArray output;
    stripper.addUnits(data.first(usable), output);
    stripper.finish(output);
    output += data.sliced(usable);
    return output;
}

} // namespace internal
