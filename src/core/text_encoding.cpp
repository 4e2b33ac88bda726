/*
 * Converts text to and from five encodings, maps character indexes to byte offsets and back,
 * guesses an encoding from the head of a file without a mark, and finds, counts and folds
 * characters in encoded bytes. The functions keep no state between calls. UTF-16 data is walked in
 * steps of two from the start of the view, so a view must begin on a unit boundary. UTF-8
 * positions in raw bytes come from utf8CharacterAt(), which has to split bytes just as decode()
 * does, or offsets and decoded text would drift apart.
 */
#include "text_encoding.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#if defined(MOORGLASS_SSE2)
#include <emmintrin.h>
#endif
#if defined(MOORGLASS_AVX2)
#include <immintrin.h>
#endif

namespace {

// Windows-1252 differs from ISO-8859-1 only in 0x80-0x9F. Its five undefined
// bytes keep their C1 code points, as browsers decode them.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t singleByteCharacter(unsigned char byte, TextFileEncoding encoding)
{
    if (encoding == TextFileEncoding::windows1252 && byte >= 0x80 && byte < 0xA0)
        return windows1252High[byte - 0x80];
    // The remaining bytes equal their code points, 0xE9 being U+00E9 in both single-byte
    // encodings.
    return byte;
}

// Stands in for a character the single-byte encoding lacks. It is written per UTF-16 unit, so a
// surrogate pair becomes two of them.
constexpr char missingCharacter = 0x1A;

char singleByteOf(char16_t character, TextFileEncoding encoding)
{
    // Looks the character up in the table in reverse: U+20AC is found at index 0 and gives 0x80.
    // U+00A0 to U+00FF are not in the table and fall through to the last line, where they keep
    // their value.
    if (encoding == TextFileEncoding::windows1252 && character >= 0x80) {
        for (int i = 0; i < 32; ++i) {
            if (windows1252High[i] == character)
                return char(0x80 + i);
        }
        // The C1 code points Windows-1252 redefines are not among its characters.
        if (character < 0xA0)
            return missingCharacter;
    }
    return character <= 0xFF ? char(character) : missingCharacter;
}

// One character of UTF-8 as decode() reads it: a byte that starts no valid
// sequence is one U+FFFD of its own, and a byte-order mark at the very start
// is dropped.
struct Utf8Character
{
    // The defaults fit both an ASCII byte and an invalid one: one byte read, one UTF-16 unit
    // produced.
    qsizetype bytes = 1;
    qsizetype units = 1;
};

Utf8Character utf8CharacterAt(QByteArrayView bytes, qsizetype at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return {};
    // Three bytes that yield no unit, so callers step over the mark without advancing their
    // character count. This holds at index 0 of the view, which must therefore be where the
    // decoded text began.
    if (at == 0 && bytes.startsWith("\xEF\xBB\xBF"))
        return {3, 0};
    // 0x80-0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and leads
    // above 0xF4 would pass U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4)
        return {};
    const qsizetype length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the view counts as invalid, one byte at a time.
    if (bytes.size() - at < length)
        return {};
    // The shift leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. E2 82 AC starts as 0x2, becomes 0x82 with the second byte and 0x20AC with the third.
    char32_t value = lead & (0x7F >> length);
    for (qsizetype i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        if (!isUtf8Continuation(byte))
            return {};
        value = (value << 6) | (byte & 0x3F);
    }
    // Indexed by length. A smaller value is an overlong form: E0 80 80 decodes to 0, below the
    // 0x800 that three bytes start at, and is rejected.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || QChar::isSurrogate(value) || value > QChar::LastValidCodePoint)
        return {};
    // A character above U+FFFF takes a surrogate pair in a QString, hence two units.
    return {length, value > 0xFFFF ? 2 : 1};
}

} // namespace

QString encodingName(TextFileEncoding encoding)
{
    switch (encoding) {
    case TextFileEncoding::utf16LittleEndian:
        return QStringLiteral("UTF-16 LE");
    case TextFileEncoding::utf16BigEndian:
        return QStringLiteral("UTF-16 BE");
    case TextFileEncoding::latin1:
        return QStringLiteral("ISO-8859-1");
    case TextFileEncoding::windows1252:
        return QStringLiteral("Windows-1252");
    case TextFileEncoding::utf8:
        break;
    }
    return QStringLiteral("UTF-8");
}

namespace TextEncoding {

QByteArray encode(QStringView text, TextFileEncoding encoding)
{
    if (encoding == TextFileEncoding::utf8)
        return text.toUtf8();
    if (isSingleByte(encoding)) {
        // One byte per UTF-16 unit, so byte offsets equal character indexes. encodedLength() and
        // characterIndexAt() rely on this for single-byte encodings.
        QByteArray bytes(text.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            bytes[i] = singleByteOf(text[i].unicode(), encoding);
        return bytes;
    }
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const quint16 unit = text[i].unicode();
        // Writes the byte order the encoding asks for, whatever the host's own is. No mark is
        // added here; bom() supplies it.
        if (encoding == TextFileEncoding::utf16LittleEndian)
            qToLittleEndian(unit, out + 2 * i);
        else
            qToBigEndian(unit, out + 2 * i);
    }
    return bytes;
}

QByteArray bom(TextFileEncoding encoding)
{
    switch (encoding) {
    case TextFileEncoding::utf16LittleEndian:
        return QByteArrayLiteral("\xFF\xFE");
    case TextFileEncoding::utf16BigEndian:
        return QByteArrayLiteral("\xFE\xFF");
    case TextFileEncoding::utf8:
    case TextFileEncoding::latin1:
    case TextFileEncoding::windows1252:
        break;
    }
    return {};
}

DecodedText decode(QByteArrayView bytes, TextFileEncoding encoding)
{
    if (isSingleByte(encoding)) {
        QString text(bytes.size(), Qt::Uninitialized);
        auto *out = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            out[i] = singleByteCharacter(static_cast<unsigned char>(bytes[i]), encoding);
        // Each byte value has a character in these encodings, so decoding can't fail.
        return {std::move(text), false};
    }
    if (encoding == TextFileEncoding::utf8) {
        // Stateless makes a sequence cut at the end an error in this call instead of holding it
        // back for a next one.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion runs when the decoder's result is turned into a QString, so hasError()
        // means something only after this line.
        QString text = decoder.decode(bytes);
        return {std::move(text), decoder.hasError()};
    }
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(text.data());
    const char *in = bytes.data();
    for (qsizetype i = 0; i < units; ++i)
        out[i] = utf16UnitAt(in, 2 * i, encoding);
    // A trailing odd byte makes no unit and is reported through the flag: five bytes give two
    // units and true.
    return {std::move(text), bytes.size() % 2 != 0};
}

// Bytes taken by the first index units of text, with index clamped to the text. In UTF-8 a U+FFFD
// counts as three bytes here, even if it came from one invalid byte; the overload on raw bytes
// counts that one byte.
qint64 encodedLength(QStringView text, TextFileEncoding encoding, qsizetype index)
{
    index = std::clamp<qsizetype>(index, 0, text.size());
    if (isUtf16(encoding))
        return 2 * qint64(index);
    if (isSingleByte(encoding))
        return index;
    qint64 bytes = 0;
    for (qsizetype i = 0; i < index; ++i) {
        const char16_t unit = text[i].unicode();
        // Both halves must lie before index to count as one four-byte character. An index between
        // them leaves the high half counted alone, as three bytes.
        if (QChar::isHighSurrogate(unit) && i + 1 < index && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += unit <= 0x7F ? 1 : unit <= 0x7FF ? 2 : 3;
        }
    }
    return bytes;
}

// The reverse of encodedLength() for text. An offset inside a character gives that character's
// index, and one past the end gives the text's size. In UTF-8 "a€b", offsets 1 to 3 give index 1
// and offset 4 gives index 2.
qsizetype characterIndexAt(QStringView text, TextFileEncoding encoding, qint64 offset)
{
    offset = qMax<qint64>(offset, 0);
    if (isUtf16(encoding))
        return qsizetype(qMin<qint64>(offset / 2, text.size()));
    if (isSingleByte(encoding))
        return qsizetype(qMin<qint64>(offset, text.size()));
    qint64 bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t unit = text[i].unicode();
        // A pair is stepped over whole, so the index returned does not fall between its halves.
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qint64 size = pair ? 4 : unit <= 0x7F ? 1 : unit <= 0x7FF ? 2 : 3;
        const qsizetype next = i + (pair ? 2 : 1);
        if (bytes + size == offset)
            return next;
        if (bytes + size > offset)
            return i; // the offset lies inside this character
        bytes += size;
        i = next;
    }
    return text.size();
}

qint64 encodedLength(QByteArrayView bytes, TextFileEncoding encoding, qsizetype index)
{
    // Fixed-width encodings need no walk. The division drops a trailing odd byte of UTF-16, so the
    // result stays on a unit boundary.
    if (encoding != TextFileEncoding::utf8) {
        const int width = unitWidth(encoding);
        return width * qint64(std::clamp<qsizetype>(index, 0, bytes.size() / width));
    }
    qsizetype at = 0;
    for (qsizetype units = 0; at < bytes.size();) {
        const Utf8Character character = utf8CharacterAt(bytes, at);
        // A character that would pass index is not taken, so an index inside a surrogate pair
        // gives the offset where the pair starts. A leading mark has no units and is taken even
        // for index 0, which then gives offset 3.
        if (units + character.units > index)
            break;
        units += character.units;
        at += character.bytes;
    }
    return at;
}

// Walks the raw bytes, so an invalid byte moves the offset by one. For 61 FF 62, offset 2 gives
// index 2, while the overload on the decoded text would count three bytes for the U+FFFD and give
// 1.
qsizetype characterIndexAt(QByteArrayView bytes, TextFileEncoding encoding, qint64 offset)
{
    offset = qMax<qint64>(offset, 0);
    if (encoding != TextFileEncoding::utf8)
        return qsizetype(qMin<qint64>(offset, bytes.size()) / unitWidth(encoding));
    qsizetype units = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const Utf8Character character = utf8CharacterAt(bytes, at);
        if (at + character.bytes > offset)
            return units; // the offset lies inside this character
        units += character.units;
        at += character.bytes;
    }
    return units;
}

} // namespace TextEncoding

namespace {

std::optional<TextFileEncoding> utf16WithoutMark(QByteArrayView head, qint64 fileLength)
{
    // Tests the length of the whole file, since the head may be cut anywhere. An odd length can't
    // be whole UTF-16 units.
    if (fileLength % 2 != 0)
        return std::nullopt;
    const qsizetype units = head.size() / 2;
    for (const TextFileEncoding order : {TextFileEncoding::utf16LittleEndian, TextFileEncoding::utf16BigEndian}) {
        qsizetype zeroHigh = 0; // a Latin-1 character, ASCII text above all
        qsizetype zeroLow = 0;  // rare in text of this order, common in the other
        for (qsizetype i = 0; i < units; ++i) {
            const quint16 unit = utf16UnitAt(head.data(), 2 * i, order);
            // A zero unit reads the same in both orders, so there is no point in trying the other
            // one.
            if (unit == 0)
                return std::nullopt;
            zeroHigh += unit < 0x100;
            zeroLow += (unit & 0xFF) == 0;
        }
        // Over half the units need a zero high byte, with less than a quarter as many zero low
        // bytes. "Hi" as 48 00 69 00 counts 2 and 0 in little endian and is accepted. As 00 48 00
        // 69 it counts 0 and 2 there, and only the big-endian pass accepts it. An empty head fits
        // neither order.
        if (2 * zeroHigh > units && 4 * zeroLow < zeroHigh)
            return order;
    }
    return std::nullopt;
}

// A control no text file holds, or one of the five bytes Windows-1252 leaves
// undefined.
bool isStrayByte(unsigned char byte)
{
    const bool textControl = byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == 0x1B;
    return (byte < 0x20 && !textControl) || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F
           || byte == 0x90 || byte == 0x9D;
}

// Pure ASCII gives no answer, as it holds no high byte to judge by. A head of 100 bytes with 3
// high and 1 stray passes, as 6 < 100 and 64 <= 100; a second stray makes 128 and fails.
bool looksWindows1252(QByteArrayView head)
{
    qsizetype high = 0;
    qsizetype stray = 0;
    for (qsizetype at = 0; at < head.size(); ++at) {
        const auto byte = static_cast<unsigned char>(head[at]);
        // One valid multi-byte sequence, or a UTF-8 mark at the start, is enough to rule
        // Windows-1252 out.
        if (byte >= 0x80 && utf8CharacterAt(head, at).bytes > 1)
            return false;
        high += byte >= 0x80;
        stray += isStrayByte(byte);
    }
    // Accents among Latin text, not most of the bytes (UTF-16 CJK, binary
    // data); and a stray byte or two (an old DOS end-of-file mark) is no binary
    // file.
    return high > 0 && 2 * high < head.size() && 64 * stray <= head.size();
}

} // namespace

// Returns nothing when neither guess fits, which leaves the choice to the caller. The three bytes
// chopped from a partial head are the most that a cut four-byte sequence can leave behind.
std::optional<TextFileEncoding> encodingWithoutMark(QByteArrayView head, qint64 fileLength)
{
    if (const std::optional<TextFileEncoding> utf16 = utf16WithoutMark(head, fileLength))
        return utf16;
    // A UTF-8 sequence cut where the head ends is no evidence either way.
    const QByteArrayView whole = head.size() < fileLength ? head.chopped(qMin<qsizetype>(3, head.size())) : head;
    if (looksWindows1252(whole))
        return TextFileEncoding::windows1252;
    return std::nullopt;
}

bool looksBinary(QByteArrayView head, TextFileEncoding encoding)
{
    // Judging decoded units keeps the zero bytes of UTF-16 text from passing for NULs, and turns
    // invalid UTF-8 into U+FFFD, which is counted below.
    const QString text = TextEncoding::decode(head, encoding).text;
    qsizetype notText = 0;
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit == 0)
            return true;
        // Tabs, line ends, form feeds and the escapes of coloured logs are text.
        const bool textControl = unit == '\t' || unit == '\n' || unit == '\r' || unit == '\f' || unit == 0x1B;
        notText += (unit < 0x20 && !textControl) || unit == 0x7F || unit == 0xFFFD;
    }
    // More than half the units must be no text: 5 of 10 still pass as text, 6 do not. An empty
    // head is text.
    return 2 * notText > text.size();
}

// Returns a byte index, in UTF-16 that of the unit's first byte, or -1.
qsizetype firstNewline(QByteArrayView bytes, TextFileEncoding encoding)
{
    const char *data = bytes.data();
    const qsizetype n = bytes.size();
    if (!isUtf16(encoding)) {
        // An empty view may have a null pointer, which memchr must not be given.
        const void *found = n > 0 ? std::memchr(data, '\n', size_t(n)) : nullptr;
        return found ? static_cast<const char *>(found) - data : -1;
    }
    for (qsizetype i = 0; i + 1 < n; i += 2) {
        // Compares whole units, because a 0x0A byte also occurs in other characters: U+010A is 0A
        // 01 in little endian.
        if (utf16UnitAt(data, i, encoding) == 0x000A)
            return i;
    }
    return -1;
}

qsizetype lastNewline(QByteArrayView bytes, TextFileEncoding encoding)
{
    const char *data = bytes.data();
    // The UTF-16 search starts at n - 2 rounded down to even: 2 for n = 5, which skips the odd
    // last byte. For n = 0 or 1 that is -2 and the loop does not run.
    const qsizetype n = bytes.size();
    if (!isUtf16(encoding))
        return bytes.lastIndexOf('\n');
    // Only even indexes hold the first byte of a unit, whatever n is.
    for (qsizetype i = (n - 2) & ~qsizetype(1); i >= 0; i -= 2) {
        if (utf16UnitAt(data, i, encoding) == 0x000A)
            return i;
    }
    return -1;
}

QByteArray foldAscii(QByteArrayView bytes)
{
    // The copy keeps the length, so an offset found in it is valid in the original bytes too.
    QByteArray folded(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        folded[i] = char(foldAscii(static_cast<unsigned char>(bytes[i])));
    return folded;
}

namespace {

// Index of the byte of the unit at i that holds an ASCII character's value:
// the one the other byte of the unit must be zero beside.
qsizetype asciiByteOf(qsizetype i, TextFileEncoding encoding)
{
    // 'a' is 61 00 in little endian and 00 61 in big endian.
    return encoding == TextFileEncoding::utf16LittleEndian ? i : i + 1;
}

} // namespace

QByteArray foldAscii(QByteArrayView bytes, TextFileEncoding encoding)
{
    if (!isUtf16(encoding))
        return foldAscii(bytes);
    QByteArray folded = bytes.toByteArray();
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // Only units below 0x80 are folded. Going byte by byte would also alter characters such as
        // U+4141, whose two bytes both look like 'A'. Other units and a trailing odd byte stay as
        // copied.
        if (const quint16 unit = utf16UnitAt(bytes.data(), i, encoding); unit < 0x80) {
            const qsizetype ascii = asciiByteOf(i, encoding);
            folded[ascii] = char(foldAscii(uchar(unit)));
        }
    }
    return folded;
}

// Builds a mask as long as folded, with 0x20, the bit in which 'A' (0x41) and 'a' (0x61) differ,
// at the lower-case ASCII letters: "ab1" gives 20 20 00. Input must be folded already, since a
// capital gets no bit.
QByteArray asciiCaseBits(QByteArrayView folded, TextFileEncoding encoding)
{
    const auto isLowerCase = [](char byte) { return byte >= 'a' && byte <= 'z'; };
    QByteArray bits(folded.size(), '\0');
    if (!isUtf16(encoding)) {
        for (qsizetype i = 0; i < folded.size(); ++i)
            bits[i] = isLowerCase(folded[i]) ? char(0x20) : char(0);
        return bits;
    }
    for (qsizetype i = 0; i + 1 < folded.size(); i += 2) {
        const qsizetype ascii = asciiByteOf(i, encoding);
        const qsizetype other = ascii == i ? i + 1 : i;
        // The unit is ASCII only if its other byte is zero. U+6161 has two bytes that look like
        // 'a' and gets no bit.
        if (folded[other] == 0 && isLowerCase(folded[ascii]))
            bits[ascii] = char(0x20);
    }
    return bits;
}

namespace {

// Counts 0x0A bytes a vector at a time: each compare adds one to a byte lane
// per line feed, and the lanes are summed before any of them can overflow.
#if defined(MOORGLASS_SSE2)
qint64 countByteLineFeedsSse2(const char *data, qsizetype n, qsizetype &i)
{
    // i is the caller's position and moves past the bytes counted here. Fewer than 32 remain for
    // the caller to finish.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    qint64 count = 0;
    while (n - i >= 32) {
        // A lane gains at most one per block, so 255 blocks, or 8160 bytes, are the most it can
        // take before a further match could wrap it to 0.
        const qsizetype blocks = qMin<qsizetype>((n - i) / 32, 255);
        __m128i first = zero;
        __m128i second = zero;
        for (qsizetype b = 0; b < blocks; ++b, i += 32) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 16));
            // A matching byte compares as 0xFF, which is -1, so subtracting the result adds one to
            // its lane.
            first = _mm_sub_epi8(first, _mm_cmpeq_epi8(low, lineFeed));
            second = _mm_sub_epi8(second, _mm_cmpeq_epi8(high, lineFeed));
        }
        // The sum of absolute differences against zero adds up eight lanes at a time into a 64-bit
        // half, at most 8 * 255 = 2040 per accumulator. Both halves are then read out.
        const __m128i sums = _mm_add_epi64(_mm_sad_epu8(first, zero), _mm_sad_epu8(second, zero));
        count += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
    return count;
}
#endif

#if defined(MOORGLASS_AVX2)
// The same scheme as the SSE2 count with blocks of 64 bytes, so a round covers up to 16320 bytes
// and up to 63 are left to the caller.
MOORGLASS_AVX2_FUNCTION qint64 countByteLineFeedsAvx2(const char *data, qsizetype n, qsizetype &i)
{
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    qint64 count = 0;
    while (n - i >= 64) {
        const qsizetype blocks = qMin<qsizetype>((n - i) / 64, 255);
        __m256i first = zero;
        __m256i second = zero;
        for (qsizetype b = 0; b < blocks; ++b, i += 64) {
            const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i));
            const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + 32));
            first = _mm256_sub_epi8(first, _mm256_cmpeq_epi8(low, lineFeed));
            second = _mm256_sub_epi8(second, _mm256_cmpeq_epi8(high, lineFeed));
        }
        // Here the sums land in four 64-bit lanes, and all four have to be added.
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(first, zero), _mm256_sad_epu8(second, zero));
        count += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) + _mm256_extract_epi64(sums, 2)
            + _mm256_extract_epi64(sums, 3);
    }
    return count;
}
#endif

// The processor must support the level passed in, as nothing here checks it. A level whose code is
// not built in falls back to the plain loop.
qint64 countByteLineFeeds(const char *data, qsizetype n, internal::ScanLevel level)
{
    qint64 count = 0;
    qsizetype i = 0;
    switch (level) {
    case internal::ScanLevel::portable:
        break;
    case internal::ScanLevel::sse2:
#if defined(MOORGLASS_SSE2)
        count = countByteLineFeedsSse2(data, n, i);
#endif
        break;
    case internal::ScanLevel::avx2:
#if defined(MOORGLASS_AVX2)
        count = countByteLineFeedsAvx2(data, n, i);
#endif
        break;
    }
    // Picks up where the vector count stopped: of 100 bytes, SSE2 counts 96 and leaves 4. If no
    // vector code ran, i is still 0 and this loop counts everything.
    for (; i < n; ++i)
        count += data[i] == '\n';
    return count;
}

qint64 countUnitLineFeeds(const char *data, qsizetype n, TextFileEncoding encoding)
{
    // The line feed unit as its two bytes in file order.
    const char first = encoding == TextFileEncoding::utf16LittleEndian ? '\n' : '\0';
    const char second = encoding == TextFileEncoding::utf16LittleEndian ? '\0' : '\n';
    qint64 count = 0;
    // Both bytes must match at an even index, so a 0x0A inside another character is not counted. A
    // trailing odd byte is ignored.
    for (qsizetype i = 0; i + 1 < n; i += 2)
        count += (data[i] == first) & (data[i + 1] == second);
    return count;
}

} // namespace

qint64 countLineFeeds(QByteArrayView bytes, TextFileEncoding encoding, internal::ScanLevel level)
{
    // The level matters only for byte encodings; UTF-16 has the one loop.
    if (isUtf16(encoding))
        return countUnitLineFeeds(bytes.data(), bytes.size(), encoding);
    return countByteLineFeeds(bytes.data(), bytes.size(), level);
}

// Gives the byte offset just after the line feed numbered count, starting from 1, or -1 when bytes
// holds fewer. A count of 0 or less gives 0, the start of the first line.
qsizetype afterLineFeed(QByteArrayView bytes, TextFileEncoding encoding, qint64 count)
{
    // Whole blocks are skipped by the vector count, so only the block that holds
    // the line feed is walked one line at a time. Blocks are even: UTF-16 units
    // never straddle two.
    constexpr qsizetype blockBytes = 4096;
    if (count <= 0)
        return 0;
    qsizetype blockStart = 0;
    while (blockStart < bytes.size()) {
        const QByteArrayView block = bytes.sliced(blockStart, qMin(blockBytes, bytes.size() - blockStart));
        const qint64 inBlock = countLineFeeds(block, encoding);
        // Strictly less, because a block with exactly count line feeds holds the wanted one. With
        // 3 in the first block and 5 in the second, a count of 4 becomes 1 and the second block is
        // walked to its first line feed.
        if (inBlock < count) {
            count -= inBlock;
            blockStart += block.size();
            continue;
        }
        qsizetype position = 0;
        while (true) {
            // firstNewline() can't return -1 here, as the block is known to hold at least count
            // more line feeds. Adding the unit width steps over the whole line feed and keeps
            // position on a unit boundary for the next slice.
            position += firstNewline(block.sliced(position), encoding) + unitWidth(encoding);
            if (--count == 0)
                return blockStart + position;
        }
    }
    return -1;
}
