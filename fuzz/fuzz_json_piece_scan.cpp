// The JSON filter's scan of pieces read and scanned ahead on the thread pool,
// against the scan fed in order (how the filter scanned before): the same
// objects or the same FormatError, for random pieces sizes, encodings,
// patterns and inputs. Line feeds in the input are where a piece's own scan
// begins, so a good share of inputs has them.

#include "errors.h"
#include "fuzz_support.h"
#include "reference_scans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto encoding = static_cast<TextFileEncoding>(input.byte() % 3);
    const unsigned flags = input.byte();
    const bool matchCase = flags % 2 == 0;
    const bool invert = (flags & 2) != 0;
    const qsizetype pieceSize = 1 + qsizetype(flags & 4 ? input.byte() % 64 : input.word() % 8192);
    const qsizetype orderedChunk = 1 + qsizetype(input.word() % 4096);
    const qsizetype patternSize = 1 + qsizetype(input.byte() % 4);
    QByteArray pattern;
    for (qsizetype i = 0; i < patternSize; ++i)
        pattern += char(input.byte());
    const QByteArray json = input.rest();

    const auto outcome = [&](auto scan) {
        try {
            QByteArray objects;
            for (const Reference::Match &match : scan())
                objects += match.bytes.toHex() + ',';
            return objects;
        } catch (const FormatError &error) {
            return error.text().toUtf8();
        }
    };
    const QByteArray inOrder = outcome(
        [&] { return Reference::jsonStructureScan(json, encoding, pattern, matchCase, invert, orderedChunk); });
    const QByteArray inPieces =
        outcome([&] { return Reference::jsonPieceScan(json, encoding, pattern, matchCase, invert, pieceSize); });
    FUZZ_CHECK(inPieces == inOrder);
    return 0;
}
