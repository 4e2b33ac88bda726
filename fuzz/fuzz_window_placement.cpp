// Window placement and decoding on random bytes, encodings, kinds, offsets,
// anchors and budgets small enough for short inputs to reach every edge.

#include "file_window_service.h"
#include "fuzz_support.h"
#include "text_encoding.h"

#include <QStringDecoder>

namespace {

// Turns each fuzzer input into a small file on disk, opens it, loads one window from it and checks
// both results against the same bytes held in memory. The leading input bytes pick settings,
// anchor, offset, suffix and byte order mark, and the rest is the file's body. The length and
// encoding found on opening go into the window request, so detection is checked before placement.
const char *const suffixes[] = {".log", ".json", ".csv", ".filtered.txt"};
const QByteArray marks[] = {QByteArray(), QByteArray("\xEF\xBB\xBF"), QByteArray("\xFF\xFE"), QByteArray("\xFE\xFF")};

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only once its result becomes a QString, so hasError() depends on this
    // variable being made first. Stateless makes a sequence cut off at the end an error.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool isContinuationAt(const QByteArray &bytes, qint64 offset)
{
    return offset < bytes.size() && isUtf8Continuation(static_cast<unsigned char>(bytes[qsizetype(offset)]));
}

bool hasNulUnit(const QByteArray &bytes)
{
    // Looks at aligned pairs only: 41 00 00 42 has no zero unit, 41 42 00 00 has one. Zero reads
    // the same in both byte orders.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    // Bits 0-1 choose the mark, 2-3 the suffix, 4-5 a forced encoding and 7 the default settings:
    // 0x36 gives FF FE, .json and windows1252.
    const unsigned shape = input.byte();
    const bool screenSettings = shape & 0x80;
    WindowSettings settings;
    if (!screenSettings) {
        settings = WindowSettings{1 + input.byte() * 2, 1 + input.byte(), 1 + input.byte(), 1 + input.byte(),
                                  1 + input.byte(), 1 + input.byte(), qint64(input.byte() % 8) - 1};
    }
    const WindowAnchor anchor = WindowAnchor(input.byte() % 3);
    // Runs from -16 to 65519, so requests before the file and past a short file's end both occur.
    const qint64 offset = qint64(input.word()) - 16;
    const QByteArray bytes = marks[shape % 4] + input.rest();
    const QString path = writeScratchFile(QLatin1String(suffixes[(shape >> 2) % 4]), bytes);

    // Now and then read as one of the single-byte encodings a user can choose.
    std::optional<TextFileEncoding> chosen;
    if (shape & 0x10)
        chosen = shape & 0x20 ? TextFileEncoding::windows1252 : TextFileEncoding::latin1;
    const internal::OpenReply opened = internal::openWorker(path, chosen);
    const qint64 bom = opened.bomLength;
    const qint64 length = opened.length;
    FUZZ_CHECK(length == bytes.size());
    // Detection: UTF-16 only for whole units, and text that is valid UTF-8
    // without a NUL always stays UTF-8.
    if (!chosen && opened.bomLength == 0) {
        if (isUtf16(opened.encoding))
            FUZZ_CHECK(bytes.size() % 2 == 0 && !hasNulUnit(bytes));
        if (!bytes.contains('\0') && isValidUtf8(bytes))
            FUZZ_CHECK(opened.encoding == TextFileEncoding::utf8);
    }
    const FileWindow window = internal::loadWindowWorker(
        {std::make_shared<const OpenedFile>(OpenedFile{path, opened.length, opened.encoding, bom}), offset, anchor,
         settings});

    FUZZ_CHECK(bom <= window.start && window.start <= window.end && window.end <= length);
    FUZZ_CHECK(window.isStart == (window.start <= bom));
    FUZZ_CHECK(window.isEnd == (window.end >= length));
    FUZZ_CHECK(window.text
               == TextEncoding::decode(bytes.mid(window.start, window.end - window.start), opened.encoding).text);
    if (isSingleByte(opened.encoding)) {
        FUZZ_CHECK(!window.replacedInvalid);
        FUZZ_CHECK(window.text.size() == window.end - window.start);
    } else if (isUtf16(opened.encoding)) {
        FUZZ_CHECK((window.start - bom) % 2 == 0);
        // A body of odd length leaves one byte over, so a window may stop off a unit only at the
        // file's end.
        FUZZ_CHECK((window.end - bom) % 2 == 0 || window.end == length);
    } else if (isValidUtf8(bytes.mid(bom))) {
        FUZZ_CHECK(!isContinuationAt(bytes, window.start));
        FUZZ_CHECK(!isContinuationAt(bytes, window.end));
        FUZZ_CHECK(!window.replacedInvalid);
    }
    return 0;
}
