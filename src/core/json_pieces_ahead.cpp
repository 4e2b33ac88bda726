#include "json_pieces_ahead.h"

#include "text_encoding.h"

#include <QtConcurrent>

namespace internal {

JsonPiecesAhead::JsonPiecesAhead(const RandomAccessFile &source, qint64 dataStart, qint64 length, qint64 pieceSize,
                                 QByteArray pattern, bool matchCase, bool invert, TextFileEncoding encoding)
    : m_source(source), m_dataStart(dataStart), m_length(length), m_pieceSize(pieceSize),
      m_pattern(std::move(pattern)), m_matchCase(matchCase), m_invert(invert), m_encoding(encoding), m_slots(slotCount)
{
    Q_ASSERT(pieceSize > 0 && pieceSize % unitWidth(encoding) == 0);
    for (size_t slot = 0; slot < slotCount; ++slot)
        startNext(slot);
}

JsonPiecesAhead::~JsonPiecesAhead()
{
    m_stopped = true;
    for (QFuture<void> &piece : m_pending) {
        try {
            piece.waitForFinished();
        } catch (const QException &) {
            // A piece nobody wants any more: its failure is of no interest.
        }
    }
    // The slots' pieces are freed here: their flags hand over what the pool
    // wrote, as the pool's own waiting is invisible to the thread sanitizer.
    for (const Slot &slot : m_slots)
        [[maybe_unused]] const bool filled = slot.filled.load(std::memory_order_acquire);
}

const JsonPiece *JsonPiecesAhead::next()
{
    if (m_ended)
        return nullptr;
    if (m_taken > 0)
        startNext((m_taken - 1) % slotCount);
    if (m_pending.empty()) {
        m_ended = true;
        return nullptr;
    }
    QFuture<void> piece = std::move(m_pending.front());
    m_pending.pop_front();
    // A piece not yet begun runs here, so a busy pool cannot stall the scan.
    piece.waitForFinished();
    Slot &slot = m_slots[m_taken++ % slotCount];
    [[maybe_unused]] const bool filled = slot.filled.load(std::memory_order_acquire);
    Q_ASSERT(filled);
    if (slot.piece.bytes().isEmpty()) {
        m_ended = true;
        return nullptr;
    }
    m_ended = slot.piece.isShort();
    return &slot.piece;
}

void JsonPiecesAhead::startNext(size_t slot)
{
    if (m_nextOffset >= m_length)
        return;
    const qint64 offset = m_nextOffset;
    const qint64 size = qMin(m_pieceSize, m_length - offset);
    m_nextOffset += size;
    m_slots[slot].filled.store(false, std::memory_order_release);
    m_pending.push_back(QtConcurrent::run([this, slot, offset, size] { readAndClassify(m_slots[slot], offset, size); }));
}

void JsonPiecesAhead::readAndClassify(Slot &slot, qint64 offset, qint64 size) const
{
    [[maybe_unused]] const bool filled = slot.filled.load(std::memory_order_acquire);
    Q_ASSERT(!filled);
    if (m_stopped.load(std::memory_order_relaxed))
        return;
    slot.piece.read(m_source, m_dataStart, offset, size, m_pattern, m_matchCase, m_invert, m_encoding);
    slot.filled.store(true, std::memory_order_release);
}

} // namespace internal
