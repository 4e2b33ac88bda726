// The statistics worker's counters: the line-feed count at every vector width
// this processor has, the JSON object counter fed in pieces, and the start of
// a line after the first, the middle and the last line feed, against the plain
// unit-at-a-time walks.

#include "file_statistics_service.h"
#include "fuzz_support.h"
#include "reference_scans.h"
#include "text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto encoding = static_cast<TextFileEncoding>(input.byte() % 3);
    const qsizetype start = qsizetype(input.byte() % 64);
    // Even, as the worker's chunks are, so UTF-16 units never straddle two.
    const qsizetype pieceSize = 2 * (1 + qsizetype(input.word() % 256));
    const QByteArray bytes = input.rest();
    const QByteArrayView view = QByteArrayView(bytes).sliced(qMin(start, bytes.size()));

    const qint64 lineFeeds = Reference::plainLineFeedCount(view, encoding);
    for (const internal::ScanLevel level : internal::supportedScanLevels())
        FUZZ_CHECK(countLineFeeds(view, encoding, level) == lineFeeds);

    for (const qint64 count : {qint64(1), lineFeeds / 2, lineFeeds, lineFeeds + 1})
        FUZZ_CHECK(afterLineFeed(view, encoding, count) == Reference::plainAfterLineFeed(view, encoding, count));

    internal::JsonObjectCounter counter;
    for (qsizetype at = 0; at < view.size(); at += pieceSize)
        counter.addBytes(view.sliced(at, qMin(pieceSize, view.size() - at)), encoding);
    FUZZ_CHECK(counter.count == Reference::jsonObjectCount(view, encoding));
    return 0;
}
