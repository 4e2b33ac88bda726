// The label stripper fed in random chunk splits gives the same bytes as one
// unit at a time over the whole text, and keeps everything that is not a label.

#include "source_label_stripper.h"
#include "fuzz_support.h"
#include "text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto encoding = static_cast<TextFileEncoding>(input.byte() % 3);
    const unsigned splitSeed = input.word();
    const QByteArray text = input.rest();
    const qsizetype unit = unitWidth(encoding);
    const qsizetype usable = text.size() - text.size() % unit;

    internal::SourceLabelStripper whole(encoding);
    QByteArray expected;
    for (qsizetype i = 0; i < usable; i += unit) {
        const quint16 value =
            unit == 1 ? static_cast<unsigned char>(text[i]) : utf16UnitAt(text.constData(), i, encoding);
        whole.add(value, QByteArrayView(text).sliced(i, unit), expected);
    }
    whole.finish(expected);
    expected += QByteArrayView(text).sliced(usable);

    internal::SourceLabelStripper split(encoding);
    QByteArray actual;
    unsigned state = splitSeed | 1;
    for (qsizetype at = 0; at < usable;) {
        state = state * 1103515245u + 12345u;
        const qsizetype piece = qMin(usable - at, unit * qsizetype(1 + (state >> 16) % 17));
        split.addUnits(QByteArrayView(text).sliced(at, piece), actual);
        at += piece;
    }
    split.finish(actual);
    actual += QByteArrayView(text).sliced(usable);

    FUZZ_CHECK(actual == expected);
    FUZZ_CHECK(actual == internal::stripSourceLabels(text, encoding));
    FUZZ_CHECK(actual.size() <= text.size());
    // Without any "[" nothing can be a label.
    if (!text.contains('['))
        FUZZ_CHECK(actual == text);
    return 0;
}
