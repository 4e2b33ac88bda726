#pragma once

#include "models.h"
#include "source_label.h"
#include "text_encoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace internal {

// Removes the source label (source_label.h) from the start of every line
// while copying, unit by unit, so a label split across chunks is still
// recognised. Units are compared by their whole value: in UTF-16 a unit whose
// high byte is not zero is never part of a label. A new line starts after a
// line feed only: the line filter ends lines at line feeds, so a lone CR is
// content, and label-like text after it belongs to the source line.
class SourceLabelStripper
{
public:
    explicit SourceLabelStripper(TextFileEncoding encoding);

    // One code unit: its value and its bytes. Kept bytes go to output. The
    // unit-by-unit reference the block path is held to.
    void add(quint16 unit, QByteArrayView bytes, QByteArray &output);
    // Whole code units; the same as add() for each. Lines are found with
    // memchr and copied whole, a label is judged where its line starts.
    void addUnits(QByteArrayView units, QByteArray &output);
    // The file ended inside a possible label: it is content.
    void finish(QByteArray &output);

private:
    SourceLabelVerdict candidateDecision() const;
    quint16 unitAt(const char *bytes) const
    {
        return m_unit == 1 ? static_cast<unsigned char>(bytes[0]) : utf16UnitAt(bytes, 0, m_encoding);
    }
    // The block path over whole units of width bytes; returns the end of what it kept.
    template<int width>
    char *stripUnits(const char *data, qsizetype count, char *out);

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

