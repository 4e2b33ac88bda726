#pragma once

#include "cpu_dispatch.h"
#include "models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The byte helpers every service shares: encoding text into a file's encoding,
// byte-order marks, decoding windows, line-feed scans and ASCII case folding.

// "UTF-8", "UTF-16 LE", "UTF-16 BE", "ISO-8859-1" or "Windows-1252".
QString encodingName(TextFileEncoding encoding);

namespace TextEncoding {

struct DecodedText
{
    QString text;
    bool replacedInvalid = false;
};

// Bytes of text in the encoding, without a byte-order mark. A character a
// single-byte encoding lacks becomes 0x1A (SUB), which text does not hold, so
// a query with it finds nothing rather than a question mark.
QByteArray encode(QStringView text, TextFileEncoding encoding);

// The byte-order mark that starts a result file: none for UTF-8.
QByteArray bom(TextFileEncoding encoding);

// UTF-8 invalid sequences become U+FFFD; UTF-16 units are kept as they are, lone
// surrogates included, and an odd trailing byte is dropped. Either damage sets
// replacedInvalid. Single-byte encodings have no invalid bytes.
DecodedText decode(QByteArrayView bytes, TextFileEncoding encoding);

// Bytes the first index characters (UTF-16 units) of text take in the
// encoding. Exact for text that decode replaced nothing in: a U+FFFD that
// stands for damaged bytes counts as three.
qint64 encodedLength(QStringView text, TextFileEncoding encoding, qsizetype index);

// The index of the character of text that holds the byte at offset, or the
// one just behind when offset is where a character ends; exact as above.
qsizetype characterIndexAt(QStringView text, TextFileEncoding encoding, qint64 offset);

// The same two, counted over the bytes decode(bytes) came from: each U+FFFD
// that replaced damaged UTF-8 counts as the byte it stands for.
qint64 encodedLength(QByteArrayView bytes, TextFileEncoding encoding, qsizetype index);
qsizetype characterIndexAt(QByteArrayView bytes, TextFileEncoding encoding, qint64 offset);

} // namespace TextEncoding

// How many bytes at the start of a file are read to recognise it.
inline constexpr qsizetype detectionBytes = 65'536;

// The encoding the first bytes of a file of fileLength bytes without a
// byte-order mark are in, when they show it; nothing means UTF-8.
// UTF-16 on strong evidence only: most units hold one zero byte on the same
// side (Latin text), no unit is NUL, zero bytes on the other side are rare, and
// the file has whole units (the head may end inside one where it was cut).
// Windows-1252 when bytes 0x80-0xFF stand among Latin text and never form a
// valid multi-byte UTF-8 sequence, and hardly a byte is a control no text
// holds: one valid sequence keeps UTF-8, damaged or not.
std::optional<TextFileEncoding> encodingWithoutMark(QByteArrayView head, qint64 fileLength);

// The data bytes at the start of a file hold a NUL character, or are mostly
// neither text nor the controls text files use.
bool looksBinary(QByteArrayView head, TextFileEncoding encoding);

inline bool isUtf16(TextFileEncoding encoding)
{
    return encoding == TextFileEncoding::utf16LittleEndian || encoding == TextFileEncoding::utf16BigEndian;
}

// Every byte a character of its own: no sequence is ever split or invalid.
inline bool isSingleByte(TextFileEncoding encoding)
{
    return encoding == TextFileEncoding::latin1 || encoding == TextFileEncoding::windows1252;
}

// Bytes of one line feed, and the step between code units.
inline int unitWidth(TextFileEncoding encoding)
{
    return isUtf16(encoding) ? 2 : 1;
}

inline bool isUtf8Continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The code unit whose first byte is at index i, read in the file's byte order.
inline quint16 utf16UnitAt(const char *bytes, qsizetype i, TextFileEncoding encoding)
{
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return encoding == TextFileEncoding::utf16LittleEndian ? quint16(first | (second << 8))
                                                           : quint16((first << 8) | second);
}

// Index of the first or last line feed (0x0A, or the unit 0x000A at an even index
// for UTF-16), or -1. A lone carriage return is not a line feed.
qsizetype firstNewline(QByteArrayView bytes, TextFileEncoding encoding);
qsizetype lastNewline(QByteArrayView bytes, TextFileEncoding encoding);

// Case-insensitive literal matching folds the ASCII letters A-Z to a-z and
// nothing else: in UTF-8 and single-byte text a byte of its own, in UTF-16 a
// code unit 0x0041 to 0x005A, never a byte inside another character.
inline unsigned char foldAscii(unsigned char byte)
{
    return unsigned(byte - 'A') < 26u ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

QByteArray foldAscii(QByteArrayView bytes);
// Bytes of whole code units of the encoding, folded as above; in UTF-16 an odd
// trailing byte is kept as it is.
QByteArray foldAscii(QByteArrayView bytes, TextFileEncoding encoding);
// Per byte of a folded pattern, the bit a file byte is ORed with before it is
// compared: 0x20 where the byte is a lower-case ASCII letter that stands for a
// character of its own (in UTF-16 the low byte of the unit), else 0. A file
// byte b then matches pattern byte p exactly when (b | bit) == p, given that
// the other bytes of the unit match too.
QByteArray asciiCaseBits(QByteArrayView folded, TextFileEncoding encoding);

// Number of line feeds: bytes 0x0A for UTF-8, units 0x000A formed from the
// complete byte pairs for UTF-16 (an odd trailing byte is not examined). Counting
// whole files, it runs many bytes at a time; level must be one of
// internal::supportedScanLevels().
qint64 countLineFeeds(QByteArrayView bytes, TextFileEncoding encoding,
                      internal::ScanLevel level = internal::fastestScanLevel());

// Index just past the count-th line feed, counted as countLineFeeds does: where
// a line starts. 0 for a count below 1; -1 when bytes hold fewer line feeds.
qsizetype afterLineFeed(QByteArrayView bytes, TextFileEncoding encoding, qint64 count);
