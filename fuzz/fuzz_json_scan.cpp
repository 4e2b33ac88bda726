// The JSON structure scan fed in chunks: never crashes, and gives exactly what
// the plain unit-at-a-time loop gives, a result or the same FormatError. Small
// chunks split the 64-unit groups; large ones keep them whole, where the
// classified, parity-driven path runs. The escape masks are held to the unit
// loop that defines them, and the vector widths to each other.

#include "errors.h"
#include "fuzz_support.h"
#include "json_structure_scan.h"
#include "text_encoding.h"

#include <QJsonDocument>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto encoding = static_cast<TextFileEncoding>(input.byte() % 3);
    const bool matchCase = input.byte() % 2 == 0;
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

    // The widest vectors the processor has find what the portable ones find.
    const size_t groups = size_t(json.size() + 63) / 64;
    std::vector<quint64> wide(groups);
    std::vector<quint64> plain(groups);
    internal::JsonStringState wideState;
    internal::JsonStringState plainState;
    internal::findBracketsOutsideStrings(json.constData(), json.size(), wideState, wide.data());
    internal::findBracketsOutsideStringsPlain(json.constData(), json.size(), plainState, plain.data());
    FUZZ_CHECK(wide == plain);
    FUZZ_CHECK(wideState.inString == plainState.inString && wideState.escape == plainState.escape);

    QByteArray expected;
    QString expectedError;
    try {
        expected = internal::jsonFilterReference(json, encoding, pattern, matchCase);
    } catch (const FormatError &error) {
        expectedError = error.text();
    }
    try {
        const QByteArray actual = internal::jsonFilterInMemory(json, encoding, pattern, matchCase, chunkSize);
        FUZZ_CHECK(expectedError.isEmpty());
        FUZZ_CHECK(actual == expected);
        const QByteArray open = encode(u"[\n", encoding);
        const QByteArray close = encode(u"\n]", encoding);
        FUZZ_CHECK(actual.startsWith(open) && actual.endsWith(close));
        // Every copied object starts with "{" and ends with "}".
        if (actual.size() > open.size() + close.size()) {
            FUZZ_CHECK(actual.sliced(open.size()).startsWith(encode(u"{", encoding)));
            FUZZ_CHECK(actual.first(actual.size() - close.size()).endsWith(encode(u"}", encoding)));
        }
        // A selection out of valid UTF-8 JSON is valid JSON.
        if (encoding == TextFileEncoding::utf8 && !QJsonDocument::fromJson(json).isNull())
            FUZZ_CHECK(!QJsonDocument::fromJson(actual).isNull());
    } catch (const FormatError &error) {
        FUZZ_CHECK(error.text() == expectedError);
    }
    return 0;
}
