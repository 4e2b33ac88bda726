/*
 * Moves bytes into sinks and files in bounded pieces at running offsets; what a writer has
 * buffered reaches its file only through a flush, so the last bytes need an explicit one.
 */
#include "filter_sink.h"

namespace internal {

namespace {

constexpr qsizetype writeBufferLimit = 65'536;

} // namespace

void addFileContents(FilterSink &sink, const RandomAccessFile &file, qint64 pieceSize)
{
    QByteArray piece(qsizetype(pieceSize), Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        const qint64 got = file.read(offset, piece.data(), piece.size());
        if (got == 0)
            return;
        sink.addBytes(QByteArrayView(piece.constData(), qsizetype(got)));
        offset += got;
    }
}

void SyncBufferedWriter::addBytes(const char *data, qsizetype count)
{
    if (count >= writeBufferLimit) {
        // The buffered bytes come before data in the output, so they go out first; otherwise data
        // would land at their offset.
        flush();
        m_target.write(m_offset, data, count);
        m_offset += count;
        return;
    }
    m_buffer.append(data, count);
    if (m_buffer.size() >= writeBufferLimit)
        flush();
}

void SyncBufferedWriter::flush()
{
    if (m_buffer.isEmpty())
        return;
    m_target.write(m_offset, m_buffer);
    m_offset += m_buffer.size();
    // Unlike clear(), this keeps the allocated memory for the next fill.
    m_buffer.resize(0);
}

void SyncBufferedWriter::restart()
{
    m_buffer.resize(0);
    m_offset = 0;
}

} // namespace internal
