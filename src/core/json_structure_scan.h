#pragma once

#include "byte_matcher.h"
#include "models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <vector>

namespace internal {

inline const QString malformedJsonMessage = QStringLiteral("Malformed or incomplete JSON structure");
inline const QString emptyJsonQueryMessage = QStringLiteral("The JSON filter text is empty");

// The JSON structure scan: tracks the nesting of objects and arrays (brackets in
// strings do not count), marks the innermost open object whenever an occurrence
// of the pattern ends, and reports each marked object when it closes. Only
// quotation marks, backslashes in strings and the four brackets are read.
class JsonStructureScan
{
public:
    // [start, end) of a selected object in stream offsets (0 is the first data byte).
    using ObjectSink = std::function<void(qint64 start, qint64 end)>;

    JsonStructureScan(QByteArrayView pattern, bool matchCase, TextFileEncoding encoding, ObjectSink onObject);

    // Chunks hold whole code units. Throws FormatError on a bracket that closes
    // nothing or the wrong kind.
    void addChunk(QByteArrayView chunk);
    // Throws FormatError when a string or a bracket is still open.
    void finish() const;

private:
    struct Frame
    {
        qint64 start = 0;
        char opener = 0;
        bool containsMatch = false;
    };

    void addBlock(const char *data, qsizetype size);
    static quint64 structuralMask(const char *data, qsizetype size);
    void markInnermostObject();
    void open(char opener, qint64 start);
    void close(char closer, qint64 end);

    TextFileEncoding m_encoding;
    qsizetype m_unit;
    OccurrenceScanner m_occurrences;
    std::vector<qsizetype> m_occurrenceEnds;
    ObjectSink m_onObject;
    std::vector<Frame> m_frames;
    std::vector<qsizetype> m_objects;
    bool m_inString = false;
    bool m_escape = false;
    qint64 m_position = 0;
};

// The plain unit-at-a-time filter over the data bytes (after any byte-order
// mark), fed to a ByteMatcher: the result file's content after its mark, or a
// FormatError. The structure scan must agree with it.
QByteArray jsonFilterReference(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern,
                               bool matchCase);

// The same result through JsonStructureScan fed in chunks of chunkSize, copying
// objects out of data: what the worker writes, without the disk.
QByteArray jsonFilterInMemory(QByteArrayView data, TextFileEncoding encoding, QByteArrayView pattern, bool matchCase,
                              qsizetype chunkSize);

} // namespace internal
