// The JSON structure scan fed in chunks: never crashes, and gives exactly what
// the plain unit-at-a-time loop gives, a result or the same FormatError.

#include "errors.h"
#include "fuzz_support.h"
#include "json_structure_scan.h"
#include "text_encoding.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto encoding = static_cast<TextFileEncoding>(input.byte() % 3);
    const bool matchCase = input.byte() % 2 == 0;
    const qsizetype chunkSize = 1 + qsizetype(input.byte() % 64);
    const qsizetype patternSize = 1 + qsizetype(input.byte() % 4);
    QByteArray pattern;
    for (qsizetype i = 0; i < patternSize; ++i)
        pattern += char(input.byte());
    const QByteArray json = input.rest();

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
