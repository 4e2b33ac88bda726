/*
 * Checks how a file is opened and how a window of its text is cut, from encoding detection down to
 * exact byte ranges and decoded characters. Tests put known bytes on disk, open them, and compare
 * the results with offsets that count from the first byte of the file, any byte order mark
 * included. Some call the internal worker functions directly and get plain values or exceptions;
 * others go through FileWindowService and wait for a task that ends in a value or an error text.
 * Opening comes first in both cases, because a load needs the opened file's path, length, encoding
 * and mark length.
 */
#include "file_kind.h"
#include "file_window_service.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// The LL suffix makes this and its multiples 64-bit. 1 GiB would still fit an int, but the 5 * GiB
// used for the sparse file would not.
constexpr qint64 GiB = 1024LL * 1024 * 1024;

// Taking a QByteArray lets callers pass a plain literal. A literal converted this way ends at its
// first NUL, so pieces with NUL bytes need an explicit length.
QByteArray repeated(const QByteArray &piece, int times)
{
    return piece.repeated(times);
}

// Puts the mark in front of the encoded text, so data starts at byte 2 and character n of plain
// BMP text is at 2 + 2n. "ab\ncd\nef\n" has 9 characters and gives 20 bytes.
QByteArray utf16le(const QString &text)
{
    return TextEncoding::bom(TextFileEncoding::utf16LittleEndian)
           + TextEncoding::encode(text, TextFileEncoding::utf16LittleEndian);
}

QByteArray utf16be(const QString &text)
{
    return TextEncoding::bom(TextFileEncoding::utf16BigEndian)
           + TextEncoding::encode(text, TextFileEncoding::utf16BigEndian);
}

// A file as opened, for the window worker: how it reads the bytes.
OpenedFilePtr openedFile(const QString &path, qint64 length, TextFileEncoding encoding, qint64 bomLength = 0)
{
    // Members of OpenedFile that are not listed here keep their defaults, so files built this way
    // carry no real stamp or tail. The caller vouches for the length and encoding; nothing is read
    // from disk to check them.
    return std::make_shared<const OpenedFile>(OpenedFile{path, length, encoding, bomLength});
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot with the same name plus _data first
// to fill its table. Column names and types there must match the QFETCH lines of the test, or the
// fetch fails at run time. A failed QVERIFY or QCOMPARE returns from the function it stands in.
class TestFileWindowService : public QObject
{
    Q_OBJECT

private:
    // One folder serves all tests of the object and is removed with it. Names such as a.log are
    // used by many rows, so a test must write its bytes before it opens the file.
    QTemporaryDir m_dir;

    // Runs write, open and load in one go on the calling thread, with default window settings. The
    // name matters as much as the bytes: its suffix decides whether the window is placed by lines
    // or by bytes.
    FileWindow windowOf(const QString &name, const QByteArray &bytes, qint64 offset, WindowAnchor anchor)
    {
        const QString path = writeFile(m_dir, name, bytes);
        // The encoding and mark length come from real detection, so a row's bytes also decide how
        // its window is read. Bytes that were detected differently would shift the expected
        // offsets.
        const internal::OpenReply opened = internal::openWorker(path);
        return internal::loadWindowWorker({openedFile(path, opened.length, opened.encoding, opened.bomLength),
                                           offset, anchor, WindowSettings{}});
    }

private slots:
    // The encoding column holds raw enum values: 0 is UTF-8, 1 is UTF-16 little endian and 2 is
    // big endian. An incomplete or almost matching mark counts as data, so its length stays 0.
    void openDetectsByteOrderMark_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<qint64>("bomLength");

        QTest::newRow("empty") << QByteArray() << 0 << 0LL;
        QTest::newRow("one byte FF") << QByteArray("\xFF") << 0 << 0LL;
        QTest::newRow("FF FE only") << QByteArray("\xFF\xFE") << 1 << 2LL;
        // The explicit length 4 keeps the NUL byte; without it the array would end after the two
        // mark bytes.
        QTest::newRow("FE FF + data") << QByteArray("\xFE\xFF\x00\x61", 4) << 2 << 2LL;
        QTest::newRow("incomplete UTF-8 mark") << QByteArray("\xEF\xBB") << 0 << 0LL;
        // The letter x is not a hex digit, so it ends the \xBF escape and becomes a data byte of
        // its own.
        QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBFx") << 0 << 3LL;
        QTest::newRow("UTF-8 mark only") << QByteArray("\xEF\xBB\xBF") << 0 << 3LL;
        QTest::newRow("near miss EF BB BE") << QByteArray("\xEF\xBB\xBEx") << 0 << 0LL;
        // These four bytes are also the UTF-32 little endian mark. Here they mean a two-byte
        // UTF-16 mark followed by one U+0000 character.
        QTest::newRow("FF FE 00 00 stays UTF-16 LE") << QByteArray("\xFF\xFE\x00\x00", 4) << 1 << 2LL;
        QTest::newRow("UTF-16 without mark is recognised") << QByteArray("a\0b\0", 4) << 1 << 0LL;
    }

    void openDetectsByteOrderMark()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QFETCH(qint64, bomLength);

        const QString path = writeFile(m_dir, QStringLiteral("open.txt"), bytes);
        // The temporary service lives until the end of this full expression, so the wait has to
        // finish inside it. Storing the task and waiting on a later line would leave it with a
        // destroyed service.
        const auto opened = await(FileWindowService().open(path));
        QVERIFY2(opened.value, qPrintable(opened.error));
        const OpenedFile &file = **opened.value;
        QCOMPARE(file.path, path);
        QCOMPARE(file.length, qint64(bytes.size()));
        QCOMPARE(int(file.encoding), encoding);
        QCOMPARE(file.bomLength, bomLength);
    }

    // Plain UTF-8 without a mark also reports byteOrderMark as its origin, with mark length 0;
    // detected is expected just for unmarked UTF-16 and for windows-1252. In the 64 KiB row,
    // 32,768 characters of two bytes fill exactly 65,536 bytes, so the NUL bytes that would give
    // "abc" away as UTF-16 lie right behind the part that is looked at.
    void openRecognisesTheEncoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("chosen"); // -1: detect
        QTest::addColumn<int>("encoding");
        QTest::addColumn<qint64>("bomLength");
        QTest::addColumn<int>("origin");
        QTest::addColumn<bool>("binary");

        // No enum value is negative, so -1 can stand for "no choice" in an int column.
        const int detect = -1;
        const int utf8 = int(TextFileEncoding::utf8);
        const int le = int(TextFileEncoding::utf16LittleEndian);
        const int be = int(TextFileEncoding::utf16BigEndian);
        const int latin1 = int(TextFileEncoding::latin1);
        const int windows1252 = int(TextFileEncoding::windows1252);
        const int mark = int(EncodingOrigin::byteOrderMark);
        const int detected = int(EncodingOrigin::detected);
        const int chosen = int(EncodingOrigin::chosen);
        // Mixes ASCII, three CJK characters and an emoji. In UTF-16 the ASCII part gives many NUL
        // bytes, the CJK part none, and the emoji a surrogate pair.
        const QString lines = QStringLiteral("2024-05-01 started\n\u65e5\u672c\u8a9e \U0001F600\n");

        QTest::newRow("le with mark") << utf16le(lines) << detect << le << 2LL << mark << false;
        QTest::newRow("be with mark") << utf16be(lines) << detect << be << 2LL << mark << false;
        QTest::newRow("le without mark") << TextEncoding::encode(lines, TextFileEncoding::utf16LittleEndian) << detect << le
                                         << 0LL << detected << false;
        QTest::newRow("be without mark") << TextEncoding::encode(lines, TextFileEncoding::utf16BigEndian) << detect << be
                                         << 0LL << detected << false;
        // Past the first 64 KiB nothing is looked at.
        QTest::newRow("le text after 64 KiB of cjk")
            << TextEncoding::encode(QString(32'768, QChar(0x65e5)) + QStringLiteral("abc\n"),
                                    TextFileEncoding::utf16LittleEndian)
            << detect << utf8 << 0LL << mark << false;
        QTest::newRow("utf-8 cjk and emoji") << lines.toUtf8() << detect << utf8 << 0LL << mark << false;
        QTest::newRow("utf-8 with mark") << utf8Bom + lines.toUtf8() << detect << utf8 << 3LL << mark << false;
        // Each accented byte is followed by a plain character, so none of them forms a UTF-8
        // sequence. The literal is split before the last e because e is a hex digit and would be
        // drawn into the \xE9 escape.
        QTest::newRow("latin-1 log") << QByteArray("caf\xE9 cr\xE8me br\xFBl\xE9" "e\n") << detect << windows1252 << 0LL
                                     << detected << false;
        // Three bytes cannot be whole UTF-16 units, so the NUL marks the file as binary. Binary
        // files are still given an encoding, UTF-8, and can be opened.
        QTest::newRow("odd ascii with a NUL") << QByteArray("[\0]", 3) << detect << utf8 << 0LL << mark << true;
        QTest::newRow("NUL bytes") << QByteArray("ELF\0\0\0\x01\x02", 8) << detect << utf8 << 0LL << mark << true;
        // Contains no NUL at all, so the binary flag has to come from something other than a
        // search for NUL bytes.
        QTest::newRow("random bytes") << QByteArray("\x9A\xFF\xC3\x12\x81\xFE\x07\xB3") << detect << utf8 << 0LL
                                      << mark << true;
        // Without a choice, similar bytes are reported as windows-1252. Latin-1 is expected in
        // this table just when it is asked for.
        QTest::newRow("chosen latin-1") << QByteArray("caf\xE9\n") << latin1 << latin1 << 0LL << chosen << false;
        QTest::newRow("chosen windows-1252") << QByteArray("\x93q\x94\n") << windows1252 << windows1252 << 0LL
                                             << chosen << false;
        QTest::newRow("chosen utf-8 skips its mark") << utf8Bom + QByteArray("x") << utf8 << utf8 << 3LL << chosen
                                                     << false;
        // A mark is skipped only if it belongs to the chosen encoding. Here FE FF stays in the
        // data and the length is 0, while the next row, with the matching choice, skips 2 bytes.
        QTest::newRow("chosen le over a be mark") << utf16be(QStringLiteral("ab")) << le << le << 0LL << chosen
                                                  << false;
        QTest::newRow("chosen be keeps its mark") << utf16be(QStringLiteral("ab")) << be << be << 2LL << chosen
                                                  << false;
        // Choosing an encoding does not switch off the binary check: the NUL bytes of the UTF-16
        // text are still there when it is read as UTF-8.
        QTest::newRow("chosen utf-8 over utf-16") << TextEncoding::encode(lines, TextFileEncoding::utf16LittleEndian)
                                                  << utf8 << utf8 << 0LL << chosen << true;
    }

    void openRecognisesTheEncoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, chosen);
        QFETCH(int, encoding);
        QFETCH(qint64, bomLength);
        QFETCH(int, origin);
        QFETCH(bool, binary);

        const QString path = writeFile(m_dir, QStringLiteral("recognise.log"), bytes);
        // A negative number becomes an empty optional, which asks for detection; any other number
        // is cast back to the enum and overrides it.
        const std::optional<TextFileEncoding> choice =
            chosen < 0 ? std::nullopt : std::optional(TextFileEncoding(chosen));
        const auto opened = await(FileWindowService().open(path, choice));
        QVERIFY2(opened.value, qPrintable(opened.error));
        const OpenedFile &file = **opened.value;
        QCOMPARE(file.length, qint64(bytes.size()));
        QCOMPARE(int(file.encoding), encoding);
        QCOMPARE(file.bomLength, bomLength);
        QCOMPARE(int(file.encodingOrigin), origin);
        QCOMPARE(file.looksBinary, binary);
        QVERIFY(!file.reportsNoSize);
    }

    // Every UTF-8 text file of this machine that is at hand, CJK and emoji
    // among them, opens as UTF-8 and as text.
    void realUtf8FilesAreNeverMisdetected()
    {
        // These count files, not characters: each contains() below adds 0 or 1.
        qsizetype cjk = 0;
        qsizetype emoji = 0;
        const QRegularExpression cjkCharacter(QStringLiteral("[\\x{4E00}-\\x{9FFF}]"));
        const QRegularExpression emojiCharacter(QStringLiteral("[\\x{1F300}-\\x{1FAFF}]"));
        for (const QString &folder : {QStringLiteral("/usr/share/doc"), QStringLiteral("/usr/share/X11/locale")}) {
            QDirIterator files(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                // Only the first detectionBytes bytes are judged here, so damage further on in a
                // file does not exclude it from the check.
                const QByteArray head = file.read(detectionBytes);
                // Stateful, so a character cut at the end of the head is no damage.
                QStringDecoder strict(QStringDecoder::Utf8);
                const QString text = strict.decode(head);
                // Leaves out files for which UTF-8 text is not the plain expectation. A NUL is
                // valid UTF-8, so the decoder does not reject it and it needs its own test; a mark
                // would settle the encoding without any look at the text.
                if (strict.hasError() || head.contains('\0') || head.startsWith("\xEF\xBB\xBF"))
                    continue;
                const internal::OpenReply opened = internal::openWorker(path);
                QVERIFY2(opened.encoding == TextFileEncoding::utf8 && opened.origin == EncodingOrigin::byteOrderMark,
                         qPrintable(path));
                QVERIFY2(!opened.looksBinary, qPrintable(path));
                cjk += text.contains(cjkCharacter);
                emoji += text.contains(emojiCharacter);
            }
        }
        // Without both kinds of text the run proves too little to count as passed, so it is
        // reported as skipped. A wrongly detected file has already failed the test inside the
        // loop.
        if (cjk == 0 || emoji == 0)
            QSKIP("this machine has no UTF-8 text with CJK characters or emoji in its documentation");
    }

    // Files under /proc report size 0 although reading them gives data. Both cases have length 0,
    // so reportsNoSize is what tells them apart: false for a truly empty file, true for
    // /proc/cpuinfo.
    void aFileThatReportsNoSizeIsNotTakenForEmpty()
    {
        const QString empty = writeFile(m_dir, QStringLiteral("empty.log"), {});
        QVERIFY(!internal::openWorker(empty).reportsNoSize);
        if (!QFileInfo::exists(QStringLiteral("/proc/cpuinfo")))
            QSKIP("no /proc here");
        const auto opened = await(FileWindowService().open(QStringLiteral("/proc/cpuinfo")));
        QVERIFY2(opened.value, qPrintable(opened.error));
        QCOMPARE((*opened.value)->length, 0);
        QVERIFY((*opened.value)->reportsNoSize);
    }

    void singleByteWindowsSplitNoCharacter()
    {
        // 0x80-0xBF would be UTF-8 continuation bytes; here each is a character,
        // so a byte-placed window starts and ends exactly where it was asked to.
        const QByteArray bytes = QByteArray("a,\x80\x93\xE9\xBF\xBF\n").repeated(4);
        // The csv suffix matters: a text file's start would be moved back to the beginning of its
        // line, which would hide where the byte range was placed.
        const QString path = writeFile(m_dir, QStringLiteral("old.csv"), bytes);
        for (const TextFileEncoding encoding : {TextFileEncoding::latin1, TextFileEncoding::windows1252}) {
            WindowSettings settings;
            // Five bytes from offset 3 give the range 3 to 8: 93 E9 BF BF and the line feed. Read
            // as UTF-8, byte 3 would be inside a character and the start would have to move.
            settings.csvWindowBytes = 5;
            const FileWindow window = internal::loadWindowWorker(
                {openedFile(path, bytes.size(), encoding), 3, WindowAnchor::start, settings});
            QCOMPARE(window.start, 3);
            QCOMPARE(window.end, 8);
            QCOMPARE(window.text, TextEncoding::decode(bytes.mid(3, 5), encoding).text);
            QVERIFY(!window.replacedInvalid);
        }
        const FileWindow windows1252 = internal::loadWindowWorker(
            {openedFile(path, bytes.size(), TextFileEncoding::windows1252), 0, WindowAnchor::start, WindowSettings{}});
        // One pattern is 8 bytes and so 8 characters. The two encodings differ just at 0x80 and
        // 0x93: windows-1252 gives the euro sign and an opening quote, Latin-1 the control
        // characters U+0080 and U+0093.
        QCOMPARE(windows1252.text.left(8), QStringLiteral("a,\u20ac\u201c\u00e9\u00bf\u00bf\n"));
        const FileWindow latin1 = internal::loadWindowWorker(
            {openedFile(path, bytes.size(), TextFileEncoding::latin1), 0, WindowAnchor::start, WindowSettings{}});
        QCOMPARE(latin1.text.left(8), QStringLiteral("a,\u0080\u0093\u00e9\u00bf\u00bf\n"));
    }

    // What the change monitor later compares with: the file's identity and the
    // bytes before its end, as they were when it was opened.
    void openStampsTheFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("shorter than the tail") << QByteArray("\xEF\xBB\xBF" "a\nb\n");
        QTest::newRow("longer than the tail") << QByteArray("0123456789\n").repeated(30);
    }

    // The file is examined with stat before it is opened, so the stamp must match what the system
    // reported for the untouched file. Device and inode together identify the file even if another
    // one later takes its path.
    void openStampsTheFile()
    {
        QFETCH(QByteArray, bytes);
        const QString path = writeFile(m_dir, QStringLiteral("stamped.log"), bytes);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        const OpenedFilePtr file = openFile(path);
        QCOMPARE(file->stamp.size, bytes.size());
        QCOMPARE(file->stamp.device, quint64(status.st_dev));
        QCOMPARE(file->stamp.inode, quint64(status.st_ino));
        // Seconds are widened to 64 bits before the multiplication, since seconds times
        // 1,000,000,000 is far beyond 32 bits.
        QCOMPARE(file->stamp.modifiedNs, qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec);
        // The tail is the last 64 bytes, or the whole content if that is shorter. It is raw: the
        // 7-byte row includes its UTF-8 mark. The 330-byte row keeps bytes 266 to 330.
        QCOMPARE(file->tail, bytes.right(64));
    }

    // Each refusal must come back as an error text made of the path, a colon and the reason, not
    // as a value.
    void openRefusesWhatIsNotAReadableFile()
    {
        const QString missing = m_dir.filePath(QStringLiteral("missing.log"));
        QCOMPARE(await(FileWindowService().open(missing)).error, missing + QStringLiteral(": No such file or directory"));

        const QString folder = m_dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(await(FileWindowService().open(folder)).error, folder + QStringLiteral(": Is a directory"));

        // Reading a FIFO would wait for a writer forever; it must fail at once.
        const QString fifo = m_dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(await(FileWindowService().open(fifo)).error, fifo + QStringLiteral(": Not a regular file"));

        // Reading this device never reaches an end, so it too has to be refused by its type before
        // any read.
        QCOMPARE(await(FileWindowService().open(QStringLiteral("/dev/zero"))).error,
                 QStringLiteral("/dev/zero: Not a regular file"));
    }

    void openReportsUnreadableFile()
    {
        // Uses a folder of its own because the permissions of the folder have to be changed. Other
        // users get the right to pass through it, so the refusal comes from the file and not from
        // the folder above it.
        QTemporaryDir open(QDir::tempPath() + QStringLiteral("/moorglass-test-XXXXXX"));
        QVERIFY(QFile::setPermissions(open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        const QString path = writeFile(open, QStringLiteral("secret.log"), "x\n");
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        // Root may read a file whatever its permission bits say, so the check needs a user without
        // that right. Being declared after the folder, this object is destroyed before it, and the
        // folder is removed last.
        AsUnprivilegedUser unprivileged;
        // Checks that the right type is thrown. The second call below is there to read the text,
        // and it would compare nothing if no exception came, so this line has to stand first.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, internal::openWorker(path));
        try {
            internal::openWorker(path);
        } catch (const FileSystemError &error) {
            QCOMPARE(error.text(), path + QStringLiteral(": Permission denied"));
        }
    }

    // Letter case is ignored and just the end of the name counts: a.json.bak is text. A .filtered
    // part before the suffix outranks csv, so x.filtered.csv is a filtered file.
    void fileKindComesFromTheName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::newRow("json") << "/d/a.json" << int(FileKind::json);
        QTest::newRow("JSON capitals") << "/d/DATA.JSON" << int(FileKind::json);
        QTest::newRow("json filter result") << "/tmp/moorglass_json_1.json" << int(FileKind::json);
        QTest::newRow("filtered before csv") << "/d/x.filtered.csv" << int(FileKind::filtered);
        QTest::newRow("line filter result") << "/tmp/moorglass_1.filtered.txt" << int(FileKind::filtered);
        QTest::newRow("csv") << "/d/Table.CSV" << int(FileKind::csv);
        QTest::newRow("log") << "/d/server.log" << int(FileKind::text);
        QTest::newRow("json in the middle") << "/d/a.json.bak" << int(FileKind::text);
    }

    void fileKindComesFromTheName()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QCOMPARE(int(fileKind(path)), kind);
    }

    // Ranges are half open: start is the first byte of the window, end the one after its last.
    // Three rules combine in these rows: a byte budget around the offset, a move to a line or
    // character boundary, and a limit of 800 lines. Where lines are short, the line limit decides;
    // where there is no line feed, the budget does.
    void windowPlacement_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<bool>("replacedInvalid");

        const int start = int(WindowAnchor::start);
        const int center = int(WindowAnchor::center);
        const int end = int(WindowAnchor::end);
        const QByteArray lines("alpha\nbravo\ncharlie\n"); // line starts 0, 6, 12; length 20

        // Byte 8 is the second letter after the start of "bravo", so a text file goes back to 6.
        // The csv, json and filtered rows keep 8, because there the start need not be a line
        // start.
        QTest::newRow("text start mid-line snaps to line") << "a.log" << lines << 8LL << start << 6LL << 20LL << false;
        QTest::newRow("text start on line start") << "a.log" << lines << 12LL << start << 12LL << 20LL << false;
        QTest::newRow("csv start mid-line is cut") << "a.csv" << lines << 8LL << start << 8LL << 20LL << false;
        QTest::newRow("json start mid-line is cut") << "a.json" << lines << 8LL << start << 8LL << 20LL << false;
        QTest::newRow("filtered start mid-line is cut")
            << "a.filtered.txt" << lines << 8LL << start << 8LL << 20LL << false;
        QTest::newRow("text center covers small file") << "a.log" << lines << 10LL << center << 0LL << 20LL << false;
        // Centre candidate 3,621 moves back to the line start at 3,620; then 400
        // lines before the requested line are kept.
        QTest::newRow("csv center snaps to a nearby line start")
            << "c.csv" << repeated("abcdefghi\n", 4'000) << 20'005LL << center << 16'000LL << 24'000LL << false;
        QTest::newRow("text end at length") << "a.log" << lines << 20LL << end << 0LL << 20LL << false;
        QTest::newRow("text end mid-line stops there") << "a.log" << lines << 8LL << end << 0LL << 8LL << false;
        // Nothing lies before the first data byte, so a window ending there would be empty. The
        // first window of the file is given instead.
        QTest::newRow("end at first data byte is first window")
            << "a.log" << lines << 0LL << end << 0LL << 20LL << false;
        QTest::newRow("csv end at first data byte is first window")
            << "a.csv" << lines << 0LL << end << 0LL << 20LL << false;
        QTest::newRow("offset clamped below") << "a.log" << lines << -50LL << start << 0LL << 20LL << false;
        // 999 is beyond the 20 bytes of the file, and the result is its last line, 12 to 20, not
        // an empty window at the end.
        QTest::newRow("offset clamped above") << "a.log" << lines << 999LL << start << 12LL << 20LL << false;
        QTest::newRow("no final line feed") << "a.log" << QByteArray("one\ntwo") << 5LL << start << 4LL << 7LL
                                            << false;

        // Offsets count the mark, so data runs from 3 to 23. No window starts inside the mark,
        // even when offset 0 is asked for.
        const QByteArray withBom = QByteArray("\xEF\xBB\xBF") + lines;
        QTest::newRow("BOM: end at first data byte")
            << "b.log" << withBom << 3LL << end << 3LL << 23LL << false;
        QTest::newRow("BOM: start before data") << "b.log" << withBom << 0LL << start << 3LL << 23LL << false;

        // Three-byte characters: x at 0, then euro signs at 1, 4, 7, ...
        const QByteArray euros = "x" + repeated("\xE2\x82\xAC", 10) + "\n";
        QTest::newRow("utf-8 start inside character moves forward")
            << "e.csv" << euros << 2LL << start << 4LL << 32LL << false;
        QTest::newRow("utf-8 end inside character moves back")
            << "e.csv" << euros << 5LL << end << 0LL << 4LL << false;
        QTest::newRow("utf-8 text start inside character")
            << "e.log" << euros << 3LL << start << 4LL << 32LL << false;
        QTest::newRow("invalid utf-8 is replaced")
            << "bad.log" << QByteArray("\xC3\xA9k\xFF\xFEok\n") << 0LL << start << 0LL << 8LL << true;

        // The characters start at even offsets from 2: a 2, b 4, line feed 6, c 8, d 10. An odd
        // request goes back one byte to stay on whole units, so 9 becomes 8, and an end at 11
        // becomes 10.
        const QByteArray le = utf16le(QStringLiteral("ab\ncd\nef\n")); // bom 2, length 20
        QTest::newRow("utf-16 le odd request moves back")
            << "u.csv" << le << 9LL << start << 8LL << 20LL << false;
        QTest::newRow("utf-16 le text start snaps to line")
            << "u.log" << le << 10LL << start << 8LL << 20LL << false;
        QTest::newRow("utf-16 le end mid-line") << "u.log" << le << 11LL << end << 2LL << 10LL << false;
        const QByteArray be = utf16be(QStringLiteral("ab\ncd\nef\n"));
        // 13 goes back to the unit at 12, the line feed that closes the line "cd", so the window
        // starts at 8 where that line begins.
        QTest::newRow("utf-16 be text start snaps to line")
            << "v.log" << be << 13LL << start << 8LL << 20LL << false;
        // Five data bytes make two whole units and one byte left over. The window still ends at
        // the length 7, and the leftover is reported as replaced.
        QTest::newRow("utf-16 odd data length drops last byte")
            << "o.log" << QByteArray("\xFF\xFE" "a\0\n\0b", 7) << 2LL << start << 2LL << 7LL << true;
        QTest::newRow("utf-16 byte-swapped line feed is no line feed")
            << "s.log" << QByteArray("\xFF\xFE" "a\0\0\nb\0", 8) << 6LL << start << 6LL << 8LL << false;

        // Files without data give an empty window with start equal to end, placed behind the mark
        // if there is one. Such a window is both the start and the end of the file.
        QTest::newRow("empty file") << "empty.log" << QByteArray() << 0LL << start << 0LL << 0LL << false;
        QTest::newRow("BOM-only file") << "bom.log" << QByteArray("\xEF\xBB\xBF") << 3LL << end << 3LL << 3LL << false;
        QTest::newRow("utf-16 BOM-only file") << "bom16.log" << QByteArray("\xFE\xFF") << 5LL << center << 2LL << 2LL
                                              << false;

        // 100,000 bytes without a line feed until byte 70,000: the budget falls
        // back to 8,192 and the end moves to the line feed after it.
        QByteArray longLine(100'000, 'a');
        longLine[70'000] = '\n';
        QTest::newRow("no line feed near start: budget 8192, end at next line feed")
            << "long.log" << longLine << 0LL << start << 0LL << 70'001LL << false;
        QTest::newRow("no line feed at all: budget 8192")
            << "long.log" << QByteArray(200'000, 'a') << 0LL << start << 0LL << 8'192LL << false;
        // The budget of 8,192 is split in half around the request: 100,000 - 4,096 = 95,904 and
        // 100,000 + 4,096 = 104,096.
        QTest::newRow("no line feed at all: center")
            << "long.log" << QByteArray(200'000, 'a') << 100'000LL << center << 95'904LL << 104'096LL << false;
        QTest::newRow("no line feed at all: end")
            << "long.log" << QByteArray(200'000, 'a') << 200'000LL << end << 191'808LL << 200'000LL << false;
        QTest::newRow("json window is never line-limited")
            << "one.json" << QByteArray(20'000, '{') << 0LL << start << 0LL << 8'192LL << false;
        // 8,192 is not a multiple of the 3-byte line, so the end cuts a line. It also holds about
        // 2,730 lines, which shows that the 800-line limit does not apply to json.
        QTest::newRow("json one-line file of lines stays byte-placed")
            << "many.json" << repeated("{}\n", 5'000) << 0LL << start << 0LL << 8'192LL << false;
        // 800 lines of 4 bytes are 3,200 bytes, so a window from 100 ends at 3,300. The next two
        // rows follow the same sum: 800 * 4 = 3,200 and 800 * 11 = 8,800.
        QTest::newRow("csv budget") << "big.csv" << repeated("a,b\n", 20'000) << 100LL << start << 100LL
                                    << 3'300LL << false;
        QTest::newRow("filtered budget") << "r.filtered.txt" << repeated("abc\n", 10'000) << 0LL << start << 0LL
                                         << 3'200LL << false;
        QTest::newRow("text budget ends after line") << "big.log" << repeated("0123456789\n", 30'000) << 0LL << start
                                                    << 0LL << 8'800LL << false;

        const QByteArray lines800 = repeated("l\n", 800);
        const QByteArray lines801 = repeated("l\n", 801);
        QTest::newRow("start: 800 complete lines are kept") << "l.log" << lines800 << 0LL << start << 0LL << 1'600LL
                                                           << false;
        QTest::newRow("start: 801 lines keep 800") << "l.log" << lines801 << 0LL << start << 0LL << 1'600LL << false;
        // After the final line feed an empty last line begins, and it takes one of the 800 places.
        // That leaves 799 full lines, so the start moves to 1,600 - 1,598 = 2.
        QTest::newRow("end: 800 lines keep 799") << "l.log" << lines800 << 1'600LL << end << 2LL << 1'600LL << false;
        QTest::newRow("end: 801 lines keep 799") << "l.log" << lines801 << 1'602LL << end << 4LL << 1'602LL << false;
        // Byte 2,001 is in the line that starts at 2,000. 400 lines of 2 bytes before it give
        // 1,200, and 800 lines from there end at 2,800.
        QTest::newRow("center: 400 lines before the request")
            << "l.log" << repeated("l\n", 2'000) << 2'001LL << center << 1'200LL << 2'800LL << false;
        // Just five lines lie before byte 10, so the window starts at 0 and the unused places go
        // to lines after the request.
        QTest::newRow("center near the start keeps 800 from the top")
            << "l.log" << repeated("l\n", 2'000) << 10LL << center << 0LL << 1'600LL << false;
        QTest::newRow("csv is line-limited too")
            << "l.csv" << repeated("l\n", 2'000) << 0LL << start << 0LL << 1'600LL << false;
        QTest::newRow("lone CR ends a line for the limit")
            << "cr.log" << repeated("l\r", 900) + "\n" << 0LL << start << 0LL << 1'600LL << false;
    }

    void windowPlacement()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, offset);
        QFETCH(int, anchor);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(bool, replacedInvalid);

        const FileWindow window = windowOf(name, bytes, offset, WindowAnchor(anchor));
        QCOMPARE(window.start, start);
        QCOMPARE(window.end, end);
        // A window that begins right after the mark counts as the start of the file, so the
        // comparison is with the mark length and not with 0.
        QCOMPARE(window.isStart, start <= internal::openWorker(m_dir.filePath(name)).bomLength);
        QCOMPARE(window.isEnd, end >= bytes.size());
        QCOMPARE(window.replacedInvalid, replacedInvalid);
        const internal::OpenReply opened = internal::openWorker(m_dir.filePath(name));
        // The text has to be the decoded byte range and nothing else, so no character may be
        // added, lost or cut at either edge.
        QCOMPARE(window.text, TextEncoding::decode(bytes.mid(start, end - start), opened.encoding).text);
    }

    // Line ends are passed on as they are in the file, CR LF included, and the emoji comes through
    // as its surrogate pair.
    void windowTextIsExact()
    {
        const QString le = windowOf(QStringLiteral("t.log"), utf16le(QStringLiteral("h\u00e9\r\n\U0001F600\n")), 2,
                                    WindowAnchor::start)
                               .text;
        QCOMPARE(le, QStringLiteral("h\u00e9\r\n\U0001F600\n"));
        // C3 announces a second byte, but "(" cannot be one. Just C3 becomes U+FFFD and the
        // bracket survives.
        QCOMPARE(windowOf(QStringLiteral("bad.log"), QByteArray("\xC3\xA9" "a\xC3(b"), 0, WindowAnchor::start).text,
                 QStringLiteral("\u00e9a\uFFFD(b"));
        const FileWindow lone = windowOf(QStringLiteral("lone.log"), QByteArray("\xFF\xFE\x00\xD8\x41\x00", 6), 2,
                                         WindowAnchor::start);
        const QChar loneUnits[] = {QChar(0xD800), QChar(u'A')};
        QCOMPARE(lone.text, QString(loneUnits, 2));
        QVERIFY(!lone.replacedInvalid);
    }

    // rel, first and last are byte positions within the given bytes, with last one past the end.
    // Lines are counted by their starts, so a final line end opens one more, empty line.
    void lineBoundedSlice_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("rel");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");

        const int utf8 = int(TextFileEncoding::utf8);
        const int le = int(TextFileEncoding::utf16LittleEndian);
        const int be = int(TextFileEncoding::utf16BigEndian);
        const int start = int(WindowAnchor::start);
        const int center = int(WindowAnchor::center);
        const int end = int(WindowAnchor::end);
        // Two lines at most: line starts after LF, after a lone CR, once after CR LF.
        QTest::newRow("two lines fit") << QByteArray("a\nb") << utf8 << 0 << start << 0 << 3;
        QTest::newRow("final line feed is a line start") << QByteArray("a\nb\n") << utf8 << 0 << start << 0 << 4;
        QTest::newRow("CR LF counts once") << QByteArray("a\r\nb\r\nc") << utf8 << 0 << start << 0 << 6;
        QTest::newRow("lone CR is a line end") << QByteArray("a\rb\rc") << utf8 << 0 << start << 0 << 4;
        QTest::newRow("CR as last byte ends a line") << QByteArray("a\nb\r") << utf8 << 0 << start << 0 << 4;
        // Lines start at 0, 2, 4 and 6, the last one empty. The last two starts are 4 and 6, which
        // leaves "c\n".
        QTest::newRow("end keeps the last") << QByteArray("a\nb\nc\n") << utf8 << 6 << end << 4 << 6;
        // With two lines allowed, one goes before the line at rel: "b\n" from 2 and "c\n" from 4,
        // up to 6. In the next row rel is at the end, so the slice is the last two lines, 6 to 9.
        QTest::newRow("center around rel") << QByteArray("a\nb\nc\nd\ne") << utf8 << 4 << center << 2 << 6;
        QTest::newRow("center clamped at the end") << QByteArray("a\nb\nc\nd\ne") << utf8 << 9 << center << 6 << 9;
        QTest::newRow("utf-16 le CR LF counts once")
            << QByteArray("a\0\r\0\n\0b\0\n\0c\0", 12) << le << 0 << start << 0 << 10;
        QTest::newRow("utf-16 be lone CR") << QByteArray("\0a\0\r\0b\0\r\0c", 10) << be << 0 << start << 0 << 8;
        // Seven bytes hold three whole units. The CR in the last one still ends its line at 6, and
        // the odd byte after it is left out.
        QTest::newRow("utf-16 CR in last whole unit") << QByteArray("\0a\0\n\0\r\0", 7) << be << 0 << start << 0 << 6;
    }

    void lineBoundedSlice()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QFETCH(int, rel);
        QFETCH(int, anchor);
        QFETCH(int, first);
        QFETCH(int, last);

        // The limit is a parameter, so two lines are enough to test the rules that windows apply
        // with 800.
        const auto slice = internal::lineBoundedSlice(bytes, TextFileEncoding(encoding), rel, WindowAnchor(anchor), 2);
        QCOMPARE(slice.first, qsizetype(first));
        QCOMPARE(slice.second, qsizetype(last));
    }

    void windowBeyondFourGiB()
    {
        // Sparse: the zeros cost no disk, the offsets need all 64 bits.
        const QString path = m_dir.filePath(QStringLiteral("sparse.log"));
        // 4.5 GiB does not fit 32 bits. Cut to 32 bits it would be 512 MiB, where there are only
        // zeros, so the text check below would fail.
        const qint64 at = 4 * GiB + GiB / 2;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The size is set first and the text is then written inside it, so that unwritten
            // zeros lie on both sides of the two lines.
            QVERIFY(file.resize(5 * GiB));
            QVERIFY(file.seek(at));
            QVERIFY(file.write("hello\nworld\n") == 12);
        }
        const auto opened = await(FileWindowService().open(path));
        QVERIFY2(opened.value, qPrintable(opened.error));
        const auto window = await(FileWindowService().loadWindow(*opened.value, at + 8, WindowAnchor::start));
        QVERIFY2(window.value, qPrintable(window.error));
        // at + 8 is inside "world", and the line feed of "hello\n" is at at + 5, so the window
        // starts at at + 6.
        QCOMPARE(window.value->start, at + 6);
        QCOMPARE(window.value->text.left(6), QStringLiteral("world\n"));
        QVERIFY(window.value->end > at + 12);
        QVERIFY(!window.value->isStart);

        const auto last = await(FileWindowService().loadWindow(*opened.value, 5 * GiB, WindowAnchor::end));
        QVERIFY2(last.value, qPrintable(last.error));
        QCOMPARE(last.value->end, 5 * GiB);
        // The zeros before the end contain no line feed, so the window is the plain budget of
        // 8,192 bytes.
        QCOMPARE(last.value->start, 5 * GiB - 8'192);
        QVERIFY(last.value->isEnd);
    }

    void shrunkOrVanishedFile()
    {
        const QString path = writeFile(m_dir, QStringLiteral("shrinks.log"), repeated("0123456789\n", 100));
        const auto opened = await(FileWindowService().open(path));
        QVERIFY(opened.value);
        // Leaves 5 of the 100 lines, 5 * 11 = 55 bytes, while the opened file still records a
        // length of 1,100.
        QVERIFY(QFile::resize(path, 55));

        const auto window = await(FileWindowService().loadWindow(*opened.value, 0, WindowAnchor::start));
        QVERIFY2(window.value, qPrintable(window.error));
        QCOMPARE(window.value->text, QString::fromLatin1(repeated("0123456789\n", 5)));
        QCOMPARE(window.value->end, 55);
        // 600 was a valid offset at opening time but is now far past the end. The load still
        // succeeds and gives what is left of the file.
        const auto middle = await(FileWindowService().loadWindow(*opened.value, 600, WindowAnchor::center));
        QVERIFY2(middle.value, qPrintable(middle.error));
        QCOMPARE(middle.value->text, QString::fromLatin1(repeated("0123456789\n", 5)));

        QVERIFY(QFile::remove(path));
        // Opening the file earlier does not keep it readable: a load goes back to the path and
        // reports its absence as an error.
        QCOMPARE(await(FileWindowService().loadWindow(*opened.value, 0, WindowAnchor::start)).error,
                 path + QStringLiteral(": No such file or directory"));
    }

    void concurrentLoadsShareNothing()
    {
        const QString path = writeFile(m_dir, QStringLiteral("many.log"), repeated("line of text\n", 100'000));
        // Declared before the tasks, so it outlives them. The other tests can use a temporary
        // service because they wait within the same expression.
        const FileWindowService service;
        const auto opened = await(service.open(path));
        QVERIFY(opened.value);
        std::vector<QCoro::Task<Outcome<FileWindow>>> loads;
        // All sixteen loads are created before the first one is waited for, so they can overlap.
        // Their offsets reach 1,200,000 in a file of 1,300,000 bytes.
        for (int i = 0; i < 16; ++i)
            loads.push_back(capture(service.loadWindow(*opened.value, i * 80'000, WindowAnchor::center)));
        for (int i = 0; i < 16; ++i) {
            // Waiting consumes the task, so it is moved out of the vector and each entry can be
            // used once.
            const Outcome<FileWindow> window = QCoro::waitFor(std::move(loads[i]));
            QVERIFY2(window.value, qPrintable(window.error));
            QVERIFY(window.value->start <= i * 80'000 && i * 80'000 <= window.value->end);
            // A line is 13 bytes, so every line start is a multiple of 13. A start mixed up with
            // that of another load would already fail the range check above.
            QCOMPARE(window.value->start % 13, 0);
        }
    }
};

// Gives the tests a QCoreApplication without a GUI, so they run without a display. The class is
// declared in a .cpp file, so the generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TestFileWindowService)
#include "tst_file_window_service.moc"
