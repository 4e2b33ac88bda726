/*
 * Copies text while dropping the label at each line start, carrying its state from one call to the
 * next. At a line start, units that could still become a label are held back as a candidate; the
 * verdict then either drops them or releases them to the output. addUnits first settles a
 * candidate left by the previous call through add, then handles the rest in place with stripUnits.
 * finish must come last, or a candidate still held would be missing from the output.
 */
#include "source_label_stripper.h"

#include "source_label.h"
#include "text_encoding.h"

#include <algorithm>
#include <cstring>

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
    for (qsizetype i = 0; i < count;) {
        if (!m_atLineStart) {
            const qsizetype next = nextLineStart<width>(data + i * width, count - i, m_encoding);
            if (next < 0) {
                keep(i, count - i);
                break;
            }
            keep(i, next);
            i += next;
            m_atLineStart = true;
            continue;
        }
        // A line start has no candidate pending here, so the judgement begins at the line's first
        // unit.
        const auto [verdict, judged] = judgeLineStart<width>(data + i * width, count - i, m_encoding);
        switch (verdict) {
        case SourceLabelVerdict::keepWaiting:
            // The data ends inside a possible label. Its units move to the candidate for the next
            // call or finish, and since judged equals count - i, the step below ends the loop.
            for (qsizetype k = i; k < count; ++k) {
                m_candidateUnits.append(unitValue<width>(data, k, m_encoding));
                m_candidateBytes.append(data + k * width, width);
            }
            break;
        case SourceLabelVerdict::validLabel:
            m_atLineStart = false;
            break;
        case SourceLabelVerdict::notLabel:
            // The unit that broke the grammar is included: for "[sox" all 4 units are copied and
            // the rest of the line follows as content. A line feed can only be the last of them,
            // as it fits nowhere in a label.
            keep(i, judged);
            // An empty line, or a line feed inside a broken label, starts a line.
            m_atLineStart = unitValue<width>(data, i + judged - 1, m_encoding) == '\n';
            break;
        }
        i += judged;
    }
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
