#include "text_encoding.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstring>

QByteArray encode(QStringView text, TextFileEncoding encoding)
{
    if (!isUtf16(encoding))
        return text.toUtf8();
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const quint16 unit = text[i].unicode();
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
        break;
    }
    return {};
}

DecodedText decode(QByteArrayView bytes, TextFileEncoding encoding)
{
    if (!isUtf16(encoding)) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        return {std::move(text), decoder.hasError()};
    }
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(text.data());
    const char *in = bytes.data();
    for (qsizetype i = 0; i < units; ++i)
        out[i] = utf16UnitAt(in, 2 * i, encoding);
    return {std::move(text), bytes.size() % 2 != 0};
}

qsizetype firstNewline(QByteArrayView bytes, TextFileEncoding encoding)
{
    const char *data = bytes.data();
    const qsizetype n = bytes.size();
    if (!isUtf16(encoding)) {
        const void *found = n > 0 ? std::memchr(data, '\n', size_t(n)) : nullptr;
        return found ? static_cast<const char *>(found) - data : -1;
    }
    for (qsizetype i = 0; i + 1 < n; i += 2) {
        if (utf16UnitAt(data, i, encoding) == 0x000A)
            return i;
    }
    return -1;
}

qsizetype lastNewline(QByteArrayView bytes, TextFileEncoding encoding)
{
    const char *data = bytes.data();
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
    QByteArray folded(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        folded[i] = char(foldAscii(static_cast<unsigned char>(bytes[i])));
    return folded;
}
