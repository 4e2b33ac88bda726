#pragma once

#include "models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace internal {

enum class CandidateDecision { keepWaiting, notLabel, validLabel };

// Removes the source label "[source line " digits "] " from the start of every
// line while copying, unit by unit, so a label split across chunks is still
// recognised. Units are compared by their whole value: in UTF-16 a unit whose
// high byte is not zero is never part of a label. A new line starts after a
// line feed only: the line filter ends lines at line feeds, so a lone CR is
// content, and label-like text after it belongs to the source line.
class SourceLabelStripper
{
public:
    explicit SourceLabelStripper(TextFileEncoding encoding);

    // One code unit: its value and its bytes. Kept bytes go to output.
    void add(quint16 unit, QByteArrayView bytes, QByteArray &output);
    // Whole code units; the same as add() for each, faster between line starts.
    void addUnits(QByteArrayView units, QByteArray &output);
    // The file ended inside a possible label: it is content.
    void finish(QByteArray &output);

private:
    CandidateDecision candidateDecision() const;
    quint16 unitAt(const char *bytes) const;
    qsizetype wholeLabelLength(QByteArrayView units) const;

    TextFileEncoding m_encoding;
    qsizetype m_unit;
    QList<quint16> m_candidateUnits;
    QByteArray m_candidateBytes;
    bool m_atLineStart = true;
};

// A whole result file's data bytes (after any byte-order mark) without labels:
// what an export writes after the mark, a trailing odd byte of UTF-16 last.
QByteArray stripSourceLabels(QByteArrayView data, TextFileEncoding encoding);

} // namespace internal

