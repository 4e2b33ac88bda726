#pragma once

#include "json_structure_scan.h"
#include "models.h"
#include "random_access_file.h"

#include <QByteArray>
#include <QFuture>

#include <atomic>
#include <deque>
#include <vector>

namespace internal {

// The pieces of a JSON source, read and scanned on the thread pool a few
// ahead of the scan (see JsonPiece), so the scan is mostly left with what
// each piece does to the brackets open before it. A slot is taken again once
// the scan is past its piece.
class JsonPiecesAhead
{
public:
    // The stream is the source's bytes from dataStart to dataStart + length.
    // pieceSize holds whole units.
    JsonPiecesAhead(const RandomAccessFile &source, qint64 dataStart, qint64 length, qint64 pieceSize,
                    QByteArray pattern, bool matchCase, bool invert, TextFileEncoding encoding);
    // Waits for the pieces still on the pool: they use the file and the slots.
    ~JsonPiecesAhead();

    JsonPiecesAhead(const JsonPiecesAhead &) = delete;
    JsonPiecesAhead &operator=(const JsonPiecesAhead &) = delete;

    // The next piece, valid until the next call; nothing after the last, which
    // is the one at the end of the stream or the first that comes back short
    // or empty. A read failure is thrown here, in order.
    const JsonPiece *next();

private:
    struct Slot
    {
        JsonPiece piece;
        // Handed between the pool and the scan through this flag as well: the
        // pool's own hand-over is invisible to the thread sanitizer.
        std::atomic<bool> filled = false;
    };

    // Enough for each pool thread to find a piece waiting when it ends one.
    static constexpr size_t slotCount = 4;

    void startNext(size_t slot);
    void readAndClassify(Slot &slot, qint64 offset, qint64 size) const;

    const RandomAccessFile &m_source;
    const qint64 m_dataStart;
    const qint64 m_length;
    const qint64 m_pieceSize;
    const QByteArray m_pattern;
    const bool m_matchCase;
    const bool m_invert;
    const TextFileEncoding m_encoding;
    std::vector<Slot> m_slots;
    std::deque<QFuture<void>> m_pending;
    qint64 m_nextOffset = 0;
    size_t m_taken = 0;
    bool m_ended = false;
    std::atomic<bool> m_stopped = false;
};

} // namespace internal
