// The JSON structure scan fed in chunks: never crashes, and gives exactly what
// the plain unit-at-a-time loop gives, a result or the same FormatError. Small
// chunks split the 64-unit groups; large ones keep them whole, where the
// classified, parity-driven path runs. The escape masks are held to the unit
// loop that defines them, and the vector widths to each other.

#include "errors.h"
#include "fuzz_support.h"
#include "json_structure_scan.h"
#include "reference_scans.h"
#include "text_encoding.h"

#include <QJsonDocument>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto encoding = static_cast<TextFileEncoding>(input.byte() % 3);
    const unsigned flags = input.byte();
    const bool matchCase = flags % 2 == 0;
    const bool invert = (flags & 2) != 0;
    const unsigned chunkChoice = input.byte();
    const qsizetype chunkSize = 1 + qsizetype(chunkChoice % 2 == 0 ? chunkChoice % 64 : input.word() % 4096);
    const qsizetype patternSize = 1 + qsizetype(input.byte() % 4);
    QByteArray pattern;
    for (qsizetype i = 0; i < patternSize; ++i)
        pattern += char(input.byte());
    quint64 backslash = 0;
    for (int i = 0; i < 8; ++i)
        backslash |= quint64(input.byte()) << (8 * i);
    const QByteArray json = input.rest();

    for (const bool carry : {false, true}) {
        quint64 escaped = 0;
        quint64 escapes = 0;
        internal::escapeMasks(backslash, carry, escaped, escapes);
        bool escaping = carry;
        for (int i = 0; i < 64; ++i) {
            const quint64 bit = quint64(1) << i;
            FUZZ_CHECK(((escaped & bit) != 0) == escaping);
            FUZZ_CHECK(((escapes & bit) != 0) == (!escaping && (backslash & bit) != 0));
            escaping = !escaping && (backslash & bit) != 0;
        }
    }

    // Every vector width the processor has finds what the portable one finds.
    const size_t groups = size_t(json.size() + 63) / 64;
    std::vector<quint64> plain(groups);
    internal::JsonStringState plainState;
    internal::findBracketsOutsideStrings(json.constData(), json.size(), plainState, plain.data(),
                                         internal::ScanLevel::portable);
    for (const internal::ScanLevel level : internal::supportedScanLevels()) {
        std::vector<quint64> brackets(groups);
        internal::JsonStringState state;
        internal::findBracketsOutsideStrings(json.constData(), json.size(), state, brackets.data(), level);
        FUZZ_CHECK(brackets == plain);
        FUZZ_CHECK(state.inString == plainState.inString && state.escape == plainState.escape);
    }

    QList<Reference::Match> expected;
    QString expectedError;
    try {
        expected = Reference::jsonFilterReference(json, encoding, pattern, matchCase, invert);
    } catch (const FormatError &error) {
        expectedError = error.text();
    }
    try {
        const QList<Reference::Match> actual =
            Reference::jsonStructureScan(json, encoding, pattern, matchCase, invert, chunkSize);
        FUZZ_CHECK(expectedError.isEmpty());
        FUZZ_CHECK(actual == expected);
        const bool validJson = encoding == TextFileEncoding::utf8 && !QJsonDocument::fromJson(json).isNull();
        for (const Reference::Match &object : actual) {
            FUZZ_CHECK(object.bytes.startsWith(TextEncoding::encode(u"{", encoding)));
            FUZZ_CHECK(object.bytes.endsWith(TextEncoding::encode(u"}", encoding)));
            // An object kept out of valid UTF-8 JSON is valid JSON.
            if (validJson)
                FUZZ_CHECK(!QJsonDocument::fromJson(object.bytes).isNull());
        }
    } catch (const FormatError &error) {
        FUZZ_CHECK(error.text() == expectedError);
    }
    return 0;
}
