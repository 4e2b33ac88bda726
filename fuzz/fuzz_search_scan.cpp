// The fast chunk scan at every vector width this processor has against testing
// every start position: both directions and every start at once, with and
// without case folding, in UTF-8 and in both UTF-16 byte orders (only code
// units fold, matches start on a unit), on random bytes and patterns.

#include "fuzz_support.h"
#include "pattern_scanner.h"
#include "reference_scans.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const unsigned shape = input.byte();
    const bool matchCase = shape & 1;
    const qsizetype patternLength = 1 + qsizetype(shape >> 1) % 24;
    const qsizetype highestStart = qsizetype(input.word()) - 8;
    const unsigned choice = input.byte();
    const bool fromBytes = choice & 1;
    const auto encoding = static_cast<TextFileEncoding>((choice >> 1) % 3);
    QByteArray bytes = input.rest();
    QByteArray pattern;
    if (fromBytes && bytes.size() > patternLength) {
        // A pattern cut from the bytes, so most inputs have matches to find.
        pattern = bytes.left(patternLength);
        bytes = bytes.mid(patternLength);
        if (!bytes.isEmpty())
            bytes.insert(qsizetype(shape) % (bytes.size() + 1), pattern);
    } else {
        pattern = bytes.left(patternLength);
        bytes = bytes.mid(qMin(patternLength, bytes.size()));
    }
    if (pattern.isEmpty())
        return 0;

    const qsizetype first = Reference::naiveIndexOf(bytes, pattern, matchCase, encoding);
    const qsizetype last = Reference::naiveLastIndexOf(bytes, pattern, highestStart, matchCase, encoding);
    const qsizetype lastOfAll = Reference::naiveLastIndexOf(bytes, pattern, bytes.size(), matchCase, encoding);
    std::vector<qsizetype> expected{-1};
    for (qsizetype i = 0; i + pattern.size() <= bytes.size(); ++i) {
        if (Reference::matchesAt(bytes, pattern, i, matchCase, encoding))
            expected.push_back(i);
    }
    for (const internal::ScanLevel level : internal::supportedScanLevels()) {
        const internal::PatternScanner scanner(pattern, matchCase, encoding, level);
        FUZZ_CHECK(scanner.indexOf(bytes) == first);
        FUZZ_CHECK(scanner.lastIndexOf(bytes, highestStart) == last);
        FUZZ_CHECK(scanner.lastIndexOf(bytes, bytes.size()) == lastOfAll);
        std::vector<qsizetype> starts{-1};
        scanner.appendAllIndexes(bytes, starts);
        FUZZ_CHECK(starts == expected);
    }
    return 0;
}
