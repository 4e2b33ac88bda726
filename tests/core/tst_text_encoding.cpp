/*
 * Checks conversion between text and bytes, the guesses made about files without a mark, the
 * mapping between byte offsets and character indexes, and the line feed scans. Expected bytes are
 * written out by hand, so encoder and decoder are not merely tested against each other. Character
 * indexes count UTF-16 units, as QString does, while offsets and scan results count bytes. The
 * fast scans run on seeded random buffers and have to agree with plain loops.
 */
#include "reference_scans.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QRandomGenerator>
#include <QTest>

class TestTextEncoding : public QObject
{
    Q_OBJECT

private slots:
    // The test of the same name further down converts these rows both ways, so they hold only
    // characters that their encoding can represent.
    void encodeInEveryEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QByteArray>("bytes");

        // One, two and four bytes in UTF-8. The last character lies beyond U+FFFF and becomes the
        // surrogate pair D83D DE00 in UTF-16, whose two units are each written in the byte order
        // of the encoding.
        const QString text = QStringLiteral("a\u00e9\U0001F600");
        QTest::newRow("utf-8") << text << int(TextFileEncoding::utf8) << QByteArray("a\xC3\xA9\xF0\x9F\x98\x80");
        QTest::newRow("utf-16 le") << text << int(TextFileEncoding::utf16LittleEndian)
                                   << QByteArray("a\0\xE9\0\x3D\xD8\x00\xDE", 8);
        QTest::newRow("utf-16 be") << text << int(TextFileEncoding::utf16BigEndian)
                                   << QByteArray("\0a\0\xE9\xD8\x3D\xDE\x00", 8);
        // The literal is split before the "7" because a digit straight after \0 would be read as
        // part of the octal escape. Sixteen characters give 32 bytes.
        QTest::newRow("label in utf-16 le") << QStringLiteral("[source line 7] ")
                                            << int(TextFileEncoding::utf16LittleEndian)
                                            << QByteArray("[\0s\0o\0u\0r\0c\0e\0 \0l\0i\0n\0e\0 \0" "7\0]\0 \0", 32);
        // The two single-byte encodings differ only in 0x80-0x9F.
        QTest::newRow("iso-8859-1") << QStringLiteral("a\u00e9\u0080\u00ff\n") << int(TextFileEncoding::latin1)
                                    << QByteArray("a\xE9\x80\xFF\n");
        // Byte 80 is the euro sign here but the control character U+0080 in the row above, so
        // mixing up the two encodings fails one of them.
        QTest::newRow("windows-1252") << QStringLiteral("a\u00e9\u20ac\u2019\u0178\n")
                                      << int(TextFileEncoding::windows1252) << QByteArray("a\xE9\x80\x92\x9F\n");
        // Windows-1252 assigns no character to 81 and 9D. They map to the control codes of the
        // same value, so such bytes survive a round trip.
        QTest::newRow("windows-1252 undefined byte") << QStringLiteral("\u0081\u009d")
                                                     << int(TextFileEncoding::windows1252) << QByteArray("\x81\x9D");
    }

    // Characters without a byte of their own become the substitute byte 1A. That cannot be turned
    // back, so these rows are kept out of the round-trip test.
    void singleByteEncodingsLackSomeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QByteArray>("bytes");

        // The real question mark behind the euro sign shows that a replaced character is not
        // confused with a typed one.
        QTest::newRow("euro in iso-8859-1") << QStringLiteral("\u20ac?") << int(TextFileEncoding::latin1)
                                            << QByteArray("\x1A?");
        // Byte 80 already means the euro sign in this encoding, so U+0080 cannot be written as
        // that byte.
        QTest::newRow("c1 control in windows-1252") << QStringLiteral("\u0080") << int(TextFileEncoding::windows1252)
                                                    << QByteArray("\x1A");
        QTest::newRow("cjk in windows-1252") << QStringLiteral("\u65e5") << int(TextFileEncoding::windows1252)
                                             << QByteArray("\x1A");
    }

    void singleByteEncodingsLackSomeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, encoding);
        QFETCH(QByteArray, bytes);
        QCOMPARE(TextEncoding::encode(text, TextFileEncoding(encoding)), bytes);
    }

    void encodingNames()
    {
        QCOMPARE(encodingName(TextFileEncoding::utf8), QStringLiteral("UTF-8"));
        QCOMPARE(encodingName(TextFileEncoding::utf16LittleEndian), QStringLiteral("UTF-16 LE"));
        QCOMPARE(encodingName(TextFileEncoding::utf16BigEndian), QStringLiteral("UTF-16 BE"));
        QCOMPARE(encodingName(TextFileEncoding::latin1), QStringLiteral("ISO-8859-1"));
        QCOMPARE(encodingName(TextFileEncoding::windows1252), QStringLiteral("Windows-1252"));
    }

    // Files without a byte-order mark: the misdetections seen in use, real
    // UTF-16 text and HTML (made by iconv, which writes no mark for UTF-16LE
    // and UTF-16BE), Windows-1252 logs and UTF-8, whole or damaged.
    void encodingWithoutMark_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("fileLength"); // -1: the head is the whole file
        QTest::addColumn<int>("detected");      // -1: none, so UTF-8

        using TestSupport::iconv;
        const int utf8 = -1;
        const int le = int(TextFileEncoding::utf16LittleEndian);
        const int be = int(TextFileEncoding::utf16BigEndian);
        const int cp1252 = int(TextFileEncoding::windows1252);
        const qint64 whole = -1;
        // Plain ASCII, so in UTF-16 one byte of each unit is zero, which makes it the clearest
        // case for detection.
        const QString log = QStringLiteral("2024-05-01 12:00:01 INFO started\n2024-05-01 12:00:02 WARN slow disk\n");
        // Mostly Latin text with a dash and two CJK characters, so a few units have no zero byte
        // and detection has to tolerate them.
        const QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-16\">"
                                            "<title>Caf\u00e9</title></head>\n<body><p>cr\u00e8me br\u00fbl\u00e9e"
                                            " \u2014 \u65e5\u672c</p></body></html>\n");
        // The curly quotes, the euro sign and the dash fall into 80-9F in Windows-1252, the range
        // where ISO-8859-1 has only control codes.
        const QString accented = QStringLiteral("2024-05-01 caf\u00e9 cr\u00e8me \u201cquoted\u201d \u20ac5 \u2014 done\n");

        // The length is even and the zero is at an odd index, as in little-endian text, but a
        // single zero among plain ASCII bytes is not enough.
        QTest::newRow("ascii and a NUL at the end") << QByteArray("123\0", 4) << whole << utf8;
        QTest::newRow("a NUL before a line feed") << QByteArray("hello world\nline two\0\nline three\n", 31) << whole
                                                  << utf8;
        QTest::newRow("a NUL inside brackets") << QByteArray("[\0]", 3) << whole << utf8;
        QTest::newRow("treemagic data") << QByteArray("MIME-TreeMagic\0\n[50:x-content/video-dvd]\n"
                                                      ">\"VIDEO_TS\"=directory\n>\"video_ts\"=directory\n", 85)
                                        << whole << utf8;
        QTest::newRow("utf-16le log") << iconv(log, "UTF-16LE") << whole << le;
        QTest::newRow("utf-16be log") << iconv(log, "UTF-16BE") << whole << be;
        QTest::newRow("utf-16le html") << iconv(html, "UTF-16LE") << whole << le;
        QTest::newRow("utf-16be html") << iconv(html, "UTF-16BE") << whole << be;
        // Two bytes, one of them zero, are enough when they make up the whole file.
        QTest::newRow("one character le") << iconv(QStringLiteral("a"), "UTF-16LE") << whole << le;
        // The head has an odd number of bytes but the file an even one, so the lone last byte is
        // only a cut. In the next row the file itself is odd, which rules out UTF-16.
        QTest::newRow("head cut inside a unit") << iconv(log, "UTF-16LE").chopped(1) << 4096LL << le;
        QTest::newRow("utf-16 of odd length") << iconv(log, "UTF-16LE") + 'x' << whole << utf8;
        // Apart from the line feed no unit has a zero byte, so nothing points to UTF-16 strongly
        // enough and the answer falls back to UTF-8.
        QTest::newRow("cjk without latin text") << iconv(QStringLiteral("\u65e5\u672c\u8a9e\u306e\u30c6\n"), "UTF-16LE")
                                                << whole << utf8;
        // Starts like little-endian text, but whole units of zero follow, which text does not
        // contain.
        QTest::newRow("NUL padding") << QByteArray("a\0b\0\0\0\0\0", 8) << whole << utf8;
        // One zero is at an odd index and one at an even index, so the bytes speak for both byte
        // orders at once.
        QTest::newRow("zeros at both places") << QByteArray("a\0\0b", 4) << whole << utf8;
        QTest::newRow("windows-1252 log") << iconv(accented, "WINDOWS-1252") << whole << cp1252;
        // The accented letters used here have the same bytes in both single-byte encodings, so
        // Windows-1252 is the expected answer for Latin-1 text too.
        QTest::newRow("latin-1 log") << iconv(QStringLiteral("caf\u00e9 cr\u00e8me\n"), "ISO-8859-1") << whole << cp1252;
        // A single 1A at the very end is an old end-of-file mark and must not count as a sign of
        // binary data.
        QTest::newRow("windows-1252 with a DOS end mark")
            << iconv(log + accented, "WINDOWS-1252") + '\x1A' << whole << cp1252;
        QTest::newRow("windows-1252 cut in the head") << iconv(accented, "WINDOWS-1252") << 65'536LL << cp1252;
        QTest::newRow("utf-8 ascii") << log.toUtf8() << whole << utf8;
        QTest::newRow("empty") << QByteArray() << whole << utf8;
        QTest::newRow("utf-8 accents") << accented.toUtf8() << whole << utf8;
        QTest::newRow("utf-8 cjk and emoji") << QStringLiteral("\u65e5\u672c\u8a9e \U0001F600\n").toUtf8() << whole
                                             << utf8;
        // The valid multi-byte characters before it outweigh the one stray byte, so the file
        // counts as damaged UTF-8 and not as Windows-1252.
        QTest::newRow("damaged utf-8") << accented.toUtf8() + "caf\xE9\n" << whole << utf8;
        // E6 97 begins a three-byte character that the end of the head cuts off. It is the only
        // part outside ASCII, so taking it for an error would turn the answer into Windows-1252.
        QTest::newRow("utf-8 cut in the head") << log.toUtf8() + "\xE6\x97" << 65'536LL << utf8;
        QTest::newRow("random bytes") << QByteArray("\x9A\xFF\xC3\x12\x81\xFE\x07\xB3") << whole << utf8;
    }

    void encodingWithoutMark()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, fileLength);
        QFETCH(int, detected);
        // The leading :: is needed because this slot has the same name as the function under test
        // and hides it.
        const std::optional<TextFileEncoding> found =
            ::encodingWithoutMark(head, fileLength < 0 ? head.size() : fileLength);
        QCOMPARE(found ? int(*found) : -1, detected);
    }

    void looksBinary_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("binary");

        const int utf8 = int(TextFileEncoding::utf8);
        QTest::newRow("text") << QByteArray("line\tone\r\nline two\f\n") << utf8 << false;
        // The escape character is a control code, but coloured terminal output is still text.
        QTest::newRow("coloured log") << QByteArray("\x1B[31mERROR\x1B[0m\n") << utf8 << false;
        QTest::newRow("empty") << QByteArray() << utf8 << false;
        QTest::newRow("one NUL") << QByteArray("text\0text", 9) << utf8 << true;
        QTest::newRow("png header") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << utf8 << true;
        // Four of the six bytes are invalid, while in the next row it is one of thirteen. The
        // verdict depends on the share of bad bytes, not on finding one.
        QTest::newRow("mostly invalid utf-8") << QByteArray("\xFF\xFE\xFD" "ab\xFC") << utf8 << true;
        QTest::newRow("a few invalid bytes") << QByteArray("caf\xE9 au lait\n") << utf8 << false;
        QTest::newRow("mostly controls") << QByteArray("\x01\x02\x03\x04a") << utf8 << true;
        // Three of these six bytes would be invalid as UTF-8. Under Latin-1 each byte is a
        // character, so the encoding passed in changes the verdict.
        QTest::newRow("latin-1 is text there") << QByteArray("caf\xE9\xE9\xE9") << int(TextFileEncoding::latin1)
                                               << false;
        QTest::newRow("utf-16 text") << TextEncoding::encode(QStringLiteral("text\n"), TextFileEncoding::utf16BigEndian)
                                     << int(TextFileEncoding::utf16BigEndian) << false;
        // Two zero bytes form the character U+0000 here. In the row above zeros are just the high
        // halves of letters and do not count.
        QTest::newRow("utf-16 NUL") << QByteArray("a\0\0\0", 4) << int(TextFileEncoding::utf16LittleEndian) << true;
    }

    void looksBinary()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, encoding);
        QFETCH(bool, binary);
        QCOMPARE(::looksBinary(head, TextFileEncoding(encoding)), binary);
    }

    void encodeInEveryEncoding()
    {
        QFETCH(QString, text);
        QFETCH(int, encoding);
        QFETCH(QByteArray, bytes);
        QCOMPARE(TextEncoding::encode(text, TextFileEncoding(encoding)), bytes);
        // Decoding starts from the expected bytes rather than from the encoder's output, so equal
        // mistakes in both directions cannot cancel out.
        QCOMPARE(TextEncoding::decode(bytes, TextFileEncoding(encoding)).text, text);
    }

    void byteOrderMarks()
    {
        // UTF-8 has no mark by default, although a file may carry one; code that wants to write it
        // has to supply the bytes itself.
        QCOMPARE(TextEncoding::bom(TextFileEncoding::utf8), QByteArray());
        QCOMPARE(TextEncoding::bom(TextFileEncoding::utf16LittleEndian), QByteArray("\xFF\xFE"));
        QCOMPARE(TextEncoding::bom(TextFileEncoding::utf16BigEndian), QByteArray("\xFE\xFF"));
        QCOMPARE(TextEncoding::bom(TextFileEncoding::latin1), QByteArray());
        QCOMPARE(TextEncoding::bom(TextFileEncoding::windows1252), QByteArray());
    }

    void decodeFlagsDamage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("replaced");

        QTest::newRow("valid utf-8") << QByteArray("plain \xE2\x82\xAC") << int(TextFileEncoding::utf8) << false;
        QTest::newRow("truncated character") << QByteArray("\xE2\x82") << int(TextFileEncoding::utf8) << true;
        // C0 AF would be "/" written in two bytes. UTF-8 demands the shortest form, so it counts
        // as damage.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << int(TextFileEncoding::utf8) << true;
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << int(TextFileEncoding::utf8) << true;
        // The unit D800 has no partner, yet QString can hold it as it stands, so nothing is
        // replaced and the flag stays off.
        QTest::newRow("utf-16 lone surrogate is kept")
            << QByteArray("\x00\xD8", 2) << int(TextFileEncoding::utf16LittleEndian) << false;
        // The last byte is half a unit and cannot become a character, which is reported as damage.
        QTest::newRow("utf-16 odd length") << QByteArray("a\0b", 3) << int(TextFileEncoding::utf16LittleEndian)
                                           << true;
    }

    void decodeFlagsDamage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QFETCH(bool, replaced);
        const TextEncoding::DecodedText decoded = TextEncoding::decode(bytes, TextFileEncoding(encoding));
        QCOMPARE(decoded.replacedInvalid, replaced);
        // Checked for UTF-8 alone, where invalid bytes turn into U+FFFD; for UTF-16 the test asks
        // only for the flag.
        if (replaced && encoding == int(TextFileEncoding::utf8))
            QVERIFY(decoded.text.contains(QChar(0xFFFD)));
    }

    void characterOffsets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<qint64>("byteOffset");
        QTest::addColumn<qsizetype>("index");
        QTest::addColumn<qint64>("bytesBefore");

        const int utf8 = int(TextFileEncoding::utf8);
        const int le = int(TextFileEncoding::utf16LittleEndian);
        // In UTF-8 the characters start at bytes 0, 1, 3, 6 and 10 of 11. Their indexes are 0, 1,
        // 2, 3 and 5, because the fourth one takes two UTF-16 units.
        const QString mixed = QStringLiteral("a\u00e9\u20ac\U0001F600b"); // 1, 2, 3, 4 bytes, then 1
        QTest::newRow("ascii") << mixed << utf8 << 1LL << qsizetype(1) << 1LL;
        QTest::newRow("inside two-byte char") << mixed << utf8 << 2LL << qsizetype(1) << 1LL;
        QTest::newRow("after two-byte char") << mixed << utf8 << 3LL << qsizetype(2) << 3LL;
        QTest::newRow("inside three-byte char") << mixed << utf8 << 5LL << qsizetype(2) << 3LL;
        // An offset inside a character moves back to its start: byte 8 lies in the one from 6 to
        // 9, so the index is 3 with 6 bytes before it. Index 4, the middle of the pair, is never
        // the answer.
        QTest::newRow("inside surrogate pair") << mixed << utf8 << 8LL << qsizetype(3) << 6LL;
        QTest::newRow("after surrogate pair") << mixed << utf8 << 10LL << qsizetype(5) << 10LL;
        // Offsets beyond either end are limited to the text: 99 gives the end, index 6 after 11
        // bytes, and the next row's -5 gives 0.
        QTest::newRow("beyond the text") << mixed << utf8 << 99LL << qsizetype(6) << 11LL;
        QTest::newRow("negative") << mixed << utf8 << -5LL << qsizetype(0) << 0LL;
        // Units start at even bytes, so byte 5 belongs to the unit at 4, which has index 2.
        QTest::newRow("utf-16 odd byte") << mixed << le << 5LL << qsizetype(2) << 4LL;
        // One byte a character, whatever the character.
        const QString old = QStringLiteral("a\u00e9\u20acb");
        // The euro sign does not exist in this encoding but is still replaced by exactly one byte,
        // so the counts hold.
        QTest::newRow("iso-8859-1") << old << int(TextFileEncoding::latin1) << 2LL << qsizetype(2) << 2LL;
        QTest::newRow("windows-1252") << old << int(TextFileEncoding::windows1252) << 3LL << qsizetype(3) << 3LL;
        QTest::newRow("windows-1252 beyond") << old << int(TextFileEncoding::windows1252) << 9LL << qsizetype(4)
                                             << 4LL;
    }

    void characterOffsets()
    {
        QFETCH(QString, text);
        QFETCH(int, encoding);
        QFETCH(qint64, byteOffset);
        QFETCH(qsizetype, index);
        QFETCH(qint64, bytesBefore);
        const auto enc = TextFileEncoding(encoding);
        QCOMPARE(TextEncoding::characterIndexAt(text, enc, byteOffset), index);
        // Goes back from the index to bytes. For an offset inside a character the result is
        // smaller than the offset, which is why the table lists both.
        QCOMPARE(TextEncoding::encodedLength(text, enc, index), bytesBefore);
        // Undamaged text counts the same over its bytes.
        const QByteArray bytes = TextEncoding::encode(text, enc);
        QCOMPARE(TextEncoding::characterIndexAt(bytes, enc, byteOffset), index);
        QCOMPARE(TextEncoding::encodedLength(bytes, enc, index), bytesBefore);
    }

    void damagedUtf8CountsTheBytesItReplaced_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("index");
        QTest::addColumn<qint64>("byteOffset");

        // Each damaged byte becomes one replacement character, so four of them and the "k" give
        // index 5 at byte 5.
        QTest::newRow("stray continuations") << QByteArray("\x80\x80\x80\x80key") << qsizetype(5) << 5LL;
        QTest::newRow("truncated before ascii") << QByteArray("\xE2\x82x") << qsizetype(2) << 2LL;
        QTest::newRow("overlong") << QByteArray("\xC0\xAFx") << qsizetype(2) << 2LL;
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80x") << qsizetype(3) << 3LL;
        QTest::newRow("beyond the last code point") << QByteArray("\xF4\x90\x80\x80x") << qsizetype(4) << 4LL;
        // One byte of damage and a valid three-byte character put index 2 at byte 4.
        QTest::newRow("valid after damage") << QByteArray("\xFF\xE2\x82\xACx") << qsizetype(2) << 4LL;
        // A replacement character that really is in the file takes three bytes. Counting each
        // U+FFFD in the decoded text as one damaged byte would give 1.
        QTest::newRow("a real U+FFFD") << QByteArray("\xEF\xBF\xBDx") << qsizetype(1) << 3LL;
        // decode() drops a byte-order mark only where the bytes start.
        QTest::newRow("leading mark") << QByteArray("\xEF\xBB\xBFx\xEF\xBB\xBFy") << qsizetype(2) << 7LL;
    }

    // These counts have to come from the bytes: the decoded text no longer shows how many bytes a
    // character stood for. In the last row the dropped mark still counts, so index 2 is at 3 + 1 +
    // 3 = 7.
    void damagedUtf8CountsTheBytesItReplaced()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, index);
        QFETCH(qint64, byteOffset);
        const auto utf8 = TextFileEncoding::utf8;
        QCOMPARE(TextEncoding::encodedLength(bytes, utf8, index), byteOffset);
        QCOMPARE(TextEncoding::characterIndexAt(bytes, utf8, byteOffset), index);
    }

    // Every character boundary the walk finds is one decode() sees: the bytes
    // before it decode to the characters before it.
    void utf8WalkAgreesWithDecode()
    {
        // Whole characters, stray continuation bytes, lead bytes alone and sequences cut short.
        // Neighbours may complete each other, as E2 82 followed by 80 does, so the walk has to
        // judge the joined bytes and not the pieces.
        static const QByteArray pieces[] = {"a",        "\n",         "\x80",         "\xBF",     "\xC0",
                                            "\xC2",     "\xC3\xA9",    "\xE0",         "\xE2\x82", "\xE2\x82\xAC",
                                            "\xED\xA0", "\xEF\xBB\xBF", "\xF0\x9F\x98", "\xF4",     "\xF5",
                                            "\xFF",     "\xF0\x9F\x98\x80"};
        QRandomGenerator random(15);
        for (int round = 0; round < 2000; ++round) {
            QByteArray bytes;
            for (int i = random.bounded(12); i > 0; --i)
                bytes += pieces[random.bounded(int(std::size(pieces)))];
            const QString text = TextEncoding::decode(bytes, TextFileEncoding::utf8).text;
            // The full text has to account for all bytes. A buffer with nothing but a mark decodes
            // to no text, and its three bytes are still to be counted.
            QCOMPARE(TextEncoding::encodedLength(bytes, TextFileEncoding::utf8, text.size()), bytes.size());
            for (qsizetype i = 0; i <= text.size(); ++i) {
                // Between the two halves of a surrogate pair there is no byte boundary, since
                // UTF-8 writes the pair as one character of four bytes.
                if (i > 0 && i < text.size() && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate())
                    continue;
                const qint64 offset = TextEncoding::encodedLength(bytes, TextFileEncoding::utf8, i);
                QCOMPARE(TextEncoding::decode(bytes.first(offset), TextFileEncoding::utf8).text, text.first(i));
                QCOMPARE(TextEncoding::characterIndexAt(bytes, TextFileEncoding::utf8, offset), i);
            }
        }
    }

    void newlineScans_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");

        const int utf8 = int(TextFileEncoding::utf8);
        const int le = int(TextFileEncoding::utf16LittleEndian);
        const int be = int(TextFileEncoding::utf16BigEndian);
        QTest::newRow("utf-8") << QByteArray("a\nb\nc") << utf8 << 1 << 3;
        QTest::newRow("utf-8 none, CR only") << QByteArray("a\rb") << utf8 << -1 << -1;
        QTest::newRow("empty") << QByteArray() << le << -1 << -1;
        // Results are byte indexes: the second line feed is the third unit and is reported as 4.
        QTest::newRow("le") << QByteArray("\n\0a\0\n\0", 6) << le << 0 << 4;
        // The bytes 00 0A form U+0A00 in little endian, which is another character.
        QTest::newRow("le byte-swapped is not a line feed") << QByteArray("\0\na\0", 4) << le << -1 << -1;
        // The pair 0A 00 is there, but at index 1, across two units.
        QTest::newRow("le odd index is not a unit") << QByteArray("a\n\0b", 4) << le << -1 << -1;
        QTest::newRow("be") << QByteArray("\0\na\0\0\n", 6) << be << 0 << 4;
        QTest::newRow("be byte-swapped is not a line feed") << QByteArray("\n\0", 2) << be << -1 << -1;
        // The last 0A has no second half, so the last line feed is still the one at 0.
        QTest::newRow("odd length ignores the lone byte") << QByteArray("\n\0\n", 3) << le << 0 << 0;
    }

    void newlineScans()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QFETCH(int, first);
        QFETCH(int, last);
        QCOMPARE(firstNewline(bytes, TextFileEncoding(encoding)), qsizetype(first));
        QCOMPARE(lastNewline(bytes, TextFileEncoding(encoding)), qsizetype(last));
    }

    void foldingTouchesOnlyAsciiCapitals()
    {
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        const QByteArray folded = foldAscii(all);
        // Capitals move up by 32, so 65 becomes 97. The cast to uchar keeps bytes from 128 on from
        // turning negative in the comparison.
        for (int i = 0; i < 256; ++i)
            QCOMPARE(int(uchar(folded[i])), i >= 'A' && i <= 'Z' ? i + 32 : i);
    }

    void lineFeedCountAgreesWithThePlainLoop_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("level");
        const char *const encodings[] = {"utf8", "utf16le", "utf16be"};
        const char *const levels[] = {"portable", "SSE2", "AVX2"};
        // The loop value is used both as the enum value and as the index of the label, so the
        // labels must follow the order of the enum.
        for (int encoding = 0; encoding < 3; ++encoding) {
            for (const internal::ScanLevel level : internal::supportedScanLevels())
                QTest::addRow("%s %s", encodings[encoding], levels[int(level)]) << encoding << int(level);
        }
    }

    // Dense and sparse line feeds, every start alignment, lengths around the
    // block sizes, and runs longer than one lane can count without a carry.
    void lineFeedCountAgreesWithThePlainLoop()
    {
        QFETCH(int, encoding);
        QFETCH(int, level);
        const auto textEncoding = TextFileEncoding(encoding);
        const auto scanLevel = internal::ScanLevel(level);
        QRandomGenerator random(3);
        for (int round = 0; round < 400; ++round) {
            // The first 100 rounds cover the lengths 0 to 99 one by one, where the handling of
            // leftover bytes matters most; later ones are long enough for many blocks.
            const int length = round < 100 ? round : int(random.bounded(20000));
            // Two of density * 4 draws give a line feed or a zero byte, so density 1 makes half of
            // the bytes special and density 60 one in 120. The zeros are needed for UTF-16 line
            // feeds to form.
            const quint32 density = 1 + random.bounded(round % 3 == 0 ? 2u : 60u);
            QByteArray bytes(length, Qt::Uninitialized);
            for (char &byte : bytes) {
                const quint32 draw = random.bounded(density * 4);
                byte = draw < 2 ? "\n\0"[draw] : char(random.bounded(256));
            }
            // Moves the start by up to 17 bytes without passing the end, which sliced() requires.
            // An odd start also pairs the bytes into different UTF-16 units.
            const int start = int(random.bounded(qMin(length, 17) + 1));
            const QByteArrayView view = QByteArrayView(bytes).sliced(start);
            QCOMPARE(countLineFeeds(view, textEncoding, scanLevel), Reference::plainLineFeedCount(view, textEncoding));
        }
        // Longer than a 16-bit counter can hold, which is 65,535. As UTF-16 the same bytes are
        // units of 0A0A, so there the expected count is zero.
        const QByteArray allLineFeeds(70000, '\n');
        QCOMPARE(countLineFeeds(allLineFeeds, textEncoding, scanLevel),
                 Reference::plainLineFeedCount(allLineFeeds, textEncoding));
    }

    void afterLineFeedAgreesWithThePlainLoop_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::newRow("utf8") << int(TextFileEncoding::utf8);
        QTest::newRow("utf16le") << int(TextFileEncoding::utf16LittleEndian);
        QTest::newRow("utf16be") << int(TextFileEncoding::utf16BigEndian);
    }

    // Dense and sparse line feeds around the skipped blocks, every count from
    // the first line feed to one past the last, and odd trailing bytes.
    void afterLineFeedAgreesWithThePlainLoop()
    {
        QFETCH(int, encoding);
        const auto textEncoding = TextFileEncoding(encoding);
        QRandomGenerator random(5);
        for (int round = 0; round < 200; ++round) {
            const int length = round < 40 ? round : int(random.bounded(20000));
            // Up to 3000 here, so some buffers have long stretches without a line feed that can be
            // skipped in whole blocks.
            const quint32 density = 1 + random.bounded(round % 3 == 0 ? 2u : 3000u);
            QByteArray bytes(length, Qt::Uninitialized);
            for (char &byte : bytes) {
                const quint32 draw = random.bounded(density * 4);
                byte = draw < 2 ? "\n\0"[draw] : char(random.bounded(256));
            }
            const qint64 lineFeeds = Reference::plainLineFeedCount(bytes, textEncoding);
            // Below 100 line feeds the step is 1 and each count is tried. Above that it is random:
            // 5000 line feeds give steps of 1 to 100, which keeps the quadratic cost of the plain
            // loop down. The limit allows one count more than there are line feeds.
            for (qint64 count = 0; count <= lineFeeds + 1; count += 1 + random.bounded(qMax<qint64>(lineFeeds / 50, 1))) {
                QCOMPARE(afterLineFeed(bytes, textEncoding, count),
                         Reference::plainAfterLineFeed(bytes, textEncoding, count));
            }
        }
    }
};

// Everything here works on bytes in memory, so no graphical application is started.
QTEST_GUILESS_MAIN(TestTextEncoding)
#include "tst_text_encoding.moc"
