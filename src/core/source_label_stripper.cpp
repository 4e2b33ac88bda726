#include "source_label_stripper.h"

#include "text_encoding.h"

namespace internal {

namespace {

constexpr char16_t labelPrefix[] = u"[source line ";
constexpr qsizetype labelPrefixLength = 13;

bool isDigit(quint16 unit)
{
    return unit >= '0' && unit <= '9';
}

} // namespace

SourceLabelStripper::SourceLabelStripper(TextFileEncoding encoding)
    : m_encoding(encoding), m_unit(unitWidth(encoding))
{
}

quint16 SourceLabelStripper::unitAt(const char *bytes) const
{
    return m_unit == 1 ? static_cast<unsigned char>(bytes[0]) : utf16UnitAt(bytes, 0, m_encoding);
}

void SourceLabelStripper::add(quint16 unit, QByteArrayView bytes, QByteArray &output)
{
    if (!m_atLineStart) {
        output += bytes;
        m_atLineStart = unit == '\n';
        return;
    }
    m_candidateUnits.append(unit);
    m_candidateBytes += bytes;
    switch (candidateDecision()) {
    case CandidateDecision::keepWaiting:
        return;
    case CandidateDecision::validLabel:
        m_atLineStart = false;
        break;
    case CandidateDecision::notLabel:
        output += m_candidateBytes;
        m_atLineStart = unit == '\n';
        break;
    }
    m_candidateUnits.clear();
    m_candidateBytes.clear();
}

CandidateDecision SourceLabelStripper::candidateDecision() const
{
    const qsizetype n = m_candidateUnits.size();
    if (n <= labelPrefixLength) {
        // Earlier units were compared as they arrived.
        return m_candidateUnits.back() == labelPrefix[n - 1] ? CandidateDecision::keepWaiting
                                                              : CandidateDecision::notLabel;
    }
    qsizetype i = labelPrefixLength;
    while (i < n && isDigit(m_candidateUnits[i]))
        ++i;
    if (i == labelPrefixLength)
        return CandidateDecision::notLabel;
    if (i == n)
        return CandidateDecision::keepWaiting;
    if (m_candidateUnits[i] != ']')
        return CandidateDecision::notLabel;
    if (i + 1 == n)
        return CandidateDecision::keepWaiting;
    return m_candidateUnits[i + 1] == ' ' && i + 2 == n ? CandidateDecision::validLabel : CandidateDecision::notLabel;
}

// The byte length of a complete label at the start of units, or -1 when there
// is none or it is not complete in units.
qsizetype SourceLabelStripper::wholeLabelLength(QByteArrayView units) const
{
    const qsizetype count = units.size() / m_unit;
    const char *data = units.data();
    if (count < labelPrefixLength + 3)
        return -1;
    for (qsizetype i = 0; i < labelPrefixLength; ++i) {
        if (unitAt(data + i * m_unit) != labelPrefix[i])
            return -1;
    }
    qsizetype i = labelPrefixLength;
    while (i < count && isDigit(unitAt(data + i * m_unit)))
        ++i;
    if (i == labelPrefixLength || i + 2 > count || unitAt(data + i * m_unit) != ']'
        || unitAt(data + (i + 1) * m_unit) != ' ')
        return -1;
    return (i + 2) * m_unit;
}

void SourceLabelStripper::addUnits(QByteArrayView units, QByteArray &output)
{
    qsizetype i = 0;
    while (i < units.size()) {
        if (!m_atLineStart) {
            const qsizetype feed = firstNewline(units.sliced(i), m_encoding);
            if (feed < 0) {
                output += units.sliced(i);
                return;
            }
            const qsizetype next = i + feed + m_unit;
            output += units.sliced(i, next - i);
            i = next;
            m_atLineStart = true;
            continue;
        }
        if (m_candidateUnits.isEmpty()) {
            const qsizetype label = wholeLabelLength(units.sliced(i));
            if (label > 0) {
                i += label;
                m_atLineStart = false;
                continue;
            }
        }
        add(unitAt(units.data() + i), units.sliced(i, m_unit), output);
        i += m_unit;
    }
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
    const qsizetype usable = data.size() - data.size() % unitWidth(encoding);
    QByteArray output;
    stripper.addUnits(data.first(usable), output);
    stripper.finish(output);
    output += data.sliced(usable);
    return output;
}

} // namespace internal
