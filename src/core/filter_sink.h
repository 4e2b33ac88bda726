#pragma once

#include "random_access_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

namespace internal {

// Where a filter's scan sends what it keeps. The scan decides what is kept (a
// line, an object) and hands over its bytes in source order; the sink decides
// how the result is written. Matcher, scan and sink stay apart, as in
// ripgrep's matcher, searcher and sink.
class FilterSink
{
public:
    virtual ~FilterSink() = default;

    // A kept line or object starts. lineNumber is the source line of a kept
    // line; the JSON scan counts no lines and gives none.
    virtual void beginMatch(std::optional<qint64> lineNumber) = 0;
    // A kept object starts; sourceOffset is where it starts in the file.
    virtual void beginObject(qint64 sourceOffset)
    {
        Q_UNUSED(sourceOffset);
        beginMatch(std::nullopt);
    }
    // The next bytes of the kept line or object.
    virtual void addBytes(QByteArrayView bytes) = 0;
};

// Hands all of file to the sink, read in pieces of pieceSize bytes: a line a
// scan parked in its spill file while it did not know yet whether to keep it.
void addFileContents(FilterSink &sink, const RandomAccessFile &file, qint64 pieceSize);

// Appends to a file at a running offset through a buffer that is written out
// once it holds 64 KiB; larger pieces go straight to the file.
class SyncBufferedWriter
{
public:
    explicit SyncBufferedWriter(RandomAccessFile &target) : m_target(target) {}

    void addBytes(const char *data, qsizetype count);
    void addBytes(QByteArrayView bytes) { addBytes(bytes.data(), bytes.size()); }
    void flush();
    // Where the next byte lands.
    qint64 offset() const { return m_offset + m_buffer.size(); }
    // Drops the buffer and starts again at offset 0 (the caller truncates).
    void restart();

private:
    RandomAccessFile &m_target;
    QByteArray m_buffer;
    qint64 m_offset = 0;
};

} // namespace internal
