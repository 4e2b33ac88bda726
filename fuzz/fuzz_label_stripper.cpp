// The label stripper's block path fed in random chunk splits gives the same
// bytes as the unit-by-unit reference over the whole text, and keeps
// everything that is not a label.

#include "source_label_stripper.h"
#include "fuzz_support.h"
#include "text_encoding.h"

#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto encoding = static_cast<TextFileEncoding>(input.byte() % 3);
    const unsigned splitSeed = input.word();
    const bool fromPieces = input.byte() % 2 == 0;
    QByteArray text = input.rest();
    // Half the inputs choose a piece of a result with each byte, so labels and
    // near-labels are common; that text is encoded, sometimes with an odd byte
    // after it.
    if (fromPieces) {
        static const char16_t *const pieces[] = {u"[source line ", u"[source line", u"7", u"0123456789", u"] ",
                                                u"]", u" ", u"\n", u"\r", u"\r\n", u"x", u"[", u"\u015B",
                                                u"\u3120", u"[so"};
        QString built;
        for (const char byte : text.first(qMin<qsizetype>(text.size(), 512)))
            built += QStringView(pieces[static_cast<unsigned char>(byte) % std::size(pieces)]);
        text = TextEncoding::encode(built, encoding) + (splitSeed % 7 == 0 ? "Z" : "");
    }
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

    // Small pieces split labels everywhere; large ones let whole lines and
    // labels through the block path.
    const unsigned largestPiece = splitSeed % 2 == 0 ? 17 : 4096;
    internal::SourceLabelStripper split(encoding);
    QByteArray actual;
    unsigned state = splitSeed | 1;
    for (qsizetype at = 0; at < usable;) {
        state = state * 1103515245u + 12345u;
        const qsizetype piece = qMin(usable - at, unit * qsizetype(1 + (state >> 16) % largestPiece));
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
