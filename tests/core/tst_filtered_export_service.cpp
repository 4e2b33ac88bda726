/*
 * Checks the export of a filtered result to a destination file, both as a plain copy and with the
 * "[source line N] " labels taken off. Most tests write a small result into a temporary folder,
 * open it, await the export and then compare the destination's bytes, the error text or the folder
 * listing. Listings taken before and after show whether a partial file was left behind. Two random
 * tests skip the files and hold the stripper's block path to its unit-by-unit path, and the last
 * test runs the line filter first and compares the exported text with a simple grep.
 */
#include "file_filter_service.h"
#include "file_window_service.h"
#include "filtered_export_service.h"
#include "random_access_file.h"
#include "test_support.h"
#include "text_encoding.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Gives the bare units without a byte order mark. Callers put FF FE in front themselves, which
// lets them join several encoded pieces into one text.
QByteArray le(QStringView text)
{
    return TextEncoding::encode(text, TextFileEncoding::utf16LittleEndian);
}

// The lines of source (split after every LF) that hold needle, as grep -F
// prints them, except that a last line without LF stays without one.
QByteArray grepLines(const QByteArray &source, const QByteArray &needle)
{
    QByteArray lines;
    // The loop ends because end is past start in each round. For "a\nb" the slices are 0 to 2 and
    // 2 to 3; an empty source gives no lines.
    for (qsizetype start = 0; start < source.size();) {
        const qsizetype feed = source.indexOf('\n', start);
        const qsizetype end = feed < 0 ? source.size() : feed + 1;
        const QByteArray line = source.sliced(start, end - start);
        if (line.contains(needle))
            lines += line;
        start = end;
    }
    return lines;
}

// The reference the block path is held to: the stripper fed one unit at a time.
QByteArray stripUnitByUnit(const QByteArray &data, TextFileEncoding encoding)
{
    // data must hold a whole number of units, or the last slice would reach past its end. Both
    // callers pass freshly encoded text, which does.
    const qsizetype unit = unitWidth(encoding);
    internal::SourceLabelStripper stripper(encoding);
    QByteArray stripped;
    for (qsizetype i = 0; i < data.size(); i += unit) {
        // The cast matters where char is signed: a byte such as 0xCE would otherwise widen to
        // 0xFFCE instead of 0x00CE.
        const quint16 value = unit == 1 ? static_cast<unsigned char>(data[i]) : utf16UnitAt(data, i, encoding);
        stripper.add(value, QByteArrayView(data).sliced(i, unit), stripped);
    }
    // Text may stop inside a possible label, such as "[so". Only this call tells the stripper that
    // no unit follows, so the held bytes can come out.
    stripper.finish(stripped);
    return stripped;
}

// await() needs a value to report.
QCoro::Task<bool> completed(QCoro::Task<void> task)
{
    // An exception from the task passes through here, so true is reported only for a task that
    // returned normally. A cancelled export returns normally too.
    co_await std::move(task);
    co_return true;
}

// Everything in a folder, the hidden new file of an export included.
QStringList entries(const QString &folder)
{
    // The System flag is needed for FIFOs and for links whose target is missing, which several
    // tests put in their folders. Sorting by name makes two listings comparable with ==.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Files may grow to this size while it lives; a write beyond fails with EFBIG
// (root included) instead of raising SIGXFSZ, as on a file system that is full.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, so whatever else is written to a file meanwhile meets
    // it too. Keep the scope of an instance as small as the export it is meant for.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // By default the signal ends the process, so it is ignored before the limit goes down.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, because a process
        // without privileges could not raise it again and the destructor would fail to restore the
        // old state.
        const rlimit limited{bytes, m_previous.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &limited) != 0)
            qFatal("cannot limit the file size");
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        // The handler comes back after the limit, the reverse of the constructor, so no write can
        // meet the low limit with the signal active.
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the limit and the handler a second time, at a moment the first owner
    // does not expect.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};

// Runs as another user while it lives, where the test runs as root: root passes
// every permission check, so what a user meets is tried as "nobody".
class UnprivilegedUser
{
public:
    UnprivilegedUser()
    {
        // An ordinary user already meets permission checks, so nothing is changed and the object
        // still counts as available.
        if (::geteuid() != 0)
            return;
        // The group has to go first: once the effective user is no longer root, the process may
        // not change its group. Only the effective ids are set, which leaves the way back to root
        // open for the destructor.
        m_dropped = ::setegid(nobody) == 0 && ::seteuid(nobody) == 0;
        m_available = m_dropped;
    }
    ~UnprivilegedUser()
    {
        // Here the user comes first, since taking group 0 back needs root again. Going on after a
        // failure would run the remaining tests as the wrong user, hence the abort.
        if (m_dropped && (::seteuid(0) != 0 || ::setegid(0) != 0))
            qFatal("cannot take the privileges back");
    }
    UnprivilegedUser(const UnprivilegedUser &) = delete;
    UnprivilegedUser &operator=(const UnprivilegedUser &) = delete;

    // False only when the process is root and could not switch. The caller has to skip then,
    // because root would pass the checks under test.
    bool available() const { return m_available; }

private:
    static constexpr uid_t nobody = 65534;
    bool m_dropped = false;
    bool m_available = true;
};

} // namespace

// Qt Test calls the private slots as tests and takes the rows of a test from the slot with the
// same name plus "_data". One object serves them all, so m_dir is shared; tests that compare
// folder listings make a folder of their own to keep other tests' files out of them.
class TestFilteredExportService : public QObject
{
    Q_OBJECT

private:
    // Lies under the current directory rather than the system's temporary folder, and is removed
    // with the test object.
    QTemporaryDir m_dir{QDir::currentPath() + QStringLiteral("/tst_filtered_export_XXXXXX")};

    // Aborts the whole program on failure. QVERIFY is no choice here, as it returns without a
    // value and this method must return one.
    OpenedFilePtr open(const QString &path)
    {
        const auto opened = await(FileWindowService().open(path));
        if (!opened.value)
            qFatal("cannot open %s", qPrintable(path));
        return *opened.value;
    }

    // Exports result over a destination that already exists, empty by default, and returns what
    // the destination then holds. Failures come back as text in angle brackets, so the caller's
    // QCOMPARE fails and shows the reason.
    QByteArray exported(const QByteArray &result, bool stripLabels, qint64 chunkSize,
                        const QByteArray &existingDestination = {})
    {
        const OpenedFilePtr file = open(writeFile(m_dir, QStringLiteral("result.filtered.txt"), result));
        const QString destination = writeFile(m_dir, QStringLiteral("export.txt"), existingDestination);
        QList<double> progress;
        // The service is a temporary, yet it outlives the export: it is destroyed at the end of
        // the full expression, after await() has returned.
        const auto outcome = await(completed(FilteredExportService(chunkSize).exportFile(
            file, [&progress](double f) { progress.append(f); }, destination, stripLabels)));
        if (!outcome.value)
            return "<failed: " + outcome.error.toUtf8() + ">";
        // A result with data must report exactly 1.0 as its last progress. For an empty one no
        // report is required.
        if (file->hasData() && (progress.isEmpty() || progress.last() != 1.0))
            return "<progress did not reach 1>";
        return readAll(destination);
    }

private slots:
    void removesLabels_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QByteArray>("expected");

        // The last line has no LF and must not gain one.
        QTest::newRow("three labelled lines")
            << QByteArray("[source line 1] a\n[source line 5] bb\n[source line 9] c") << QByteArray("a\nbb\nc");
        QTest::newRow("CR LF") << QByteArray("[source line 1] a\r\n[source line 2] b\r\n") << QByteArray("a\r\nb\r\n");
        // A label counts only at the start of a line. What follows the removed one is content,
        // even if it looks the same.
        QTest::newRow("only the first label of a line")
            << QByteArray("[source line 1] [source line 2] x\n") << QByteArray("[source line 2] x\n");
        QTest::newRow("no digits") << QByteArray("[source line ] x\n") << QByteArray("[source line ] x\n");
        QTest::newRow("no closing bracket") << QByteArray("[source line 12 x\n") << QByteArray("[source line 12 x\n");
        QTest::newRow("no space after bracket")
            << QByteArray("[source line 12]x\n") << QByteArray("[source line 12]x\n");
        // The LF breaks off the unfinished label, whose bytes stay, and also starts a new line, so
        // the complete label after it is removed.
        QTest::newRow("line end inside a label")
            << QByteArray("[source line 12\n[source line 3] y\n") << QByteArray("[source line 12\ny\n");
        QTest::newRow("empty lines") << QByteArray("\n\n[source line 3] y\n") << QByteArray("\n\ny\n");
        // "[source li" could still become a label when the data ends, so it has to be written out
        // at the end rather than dropped.
        QTest::newRow("file ends inside a label") << QByteArray("[source line 1] a\n[source li")
                                                  << QByteArray("a\n[source li");
        // The line filter ends lines at LF only: text after a lone CR is content.
        QTest::newRow("lone CR keeps label-like text")
            << QByteArray("[source line 1] a\r[source line 9] b\n") << QByteArray("a\r[source line 9] b\n");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // The mark does not keep the first line's label from being recognised. The expected
        // literal is split because "\xBFa" would be read as one longer hex escape.
        QTest::newRow("UTF-8 mark kept") << QByteArray("\xEF\xBB\xBF[source line 1] a") << QByteArray("\xEF\xBB\xBF" "a");
        QTest::newRow("UTF-16 LE") << QByteArray("\xFF\xFE") + le(u"[source line 1] a\r\n[source line 22] Ω\n")
                                   << QByteArray("\xFF\xFE") + le(u"a\r\nΩ\n");
        // The mark alone tells the two byte orders apart, as the file name is the same for every
        // row.
        QTest::newRow("UTF-16 BE")
            << QByteArray("\xFE\xFF") + TextEncoding::encode(u"[source line 1] a\n", TextFileEncoding::utf16BigEndian)
            << QByteArray("\xFE\xFF") + TextEncoding::encode(u"a\n", TextFileEncoding::utf16BigEndian);
        // U+015B and U+3120 have the low bytes of "[" and " " but other values.
        QTest::newRow("UTF-16 units with high bytes are not a label")
            << QByteArray("\xFF\xFE") + le(u"\u015Bsource line 1] a\n[source line 2]\u3120b\n")
            << QByteArray("\xFF\xFE") + le(u"\u015Bsource line 1] a\n[source line 2]\u3120b\n");
        // A file of two bytes holds no text at all, but the mark itself must still be copied.
        QTest::newRow("UTF-16 mark only") << QByteArray("\xFF\xFE") << QByteArray("\xFF\xFE");
        // The odd byte is the file's last: it follows the held candidate.
        QTest::newRow("UTF-16 odd byte after a held candidate")
            << QByteArray("\xFF\xFE") + le(u"[source line 1] a\n[so") + "Z"
            << QByteArray("\xFF\xFE") + le(u"a\n[so") + "Z";
    }

    void removesLabels()
    {
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, expected);

        // Chunks of 1, 3 and 7 bytes split labels and UTF-16 units everywhere.
        for (const qint64 chunkSize : {1LL, 3LL, 7LL, MiB})
            QCOMPARE(exported(result, true, chunkSize), expected);
    }

    void labelAcrossTheChunkBorderIsRemoved()
    {
        // The first line with its label takes 16 + (MiB - 20) + 1 = MiB - 3 bytes. The second
        // label therefore has "[so" in the first chunk and the rest in the second.
        const QByteArray first = QByteArray(MiB - 20, 'a') + "\n";
        const QByteArray result = "[source line 1] " + first + "[source line 2] b\n";
        // Guards the arithmetic: if a length above is changed so that the label no longer
        // straddles the border, the test fails here instead of passing without testing anything.
        QVERIFY(result.indexOf("[source line 2]") < MiB && result.indexOf("b\n", MiB - 20) > MiB);
        QCOMPARE(exported(result, true, MiB), first + "b\n");

        // In UTF-16 the border also splits a code unit.
        const QByteArray units = QByteArray("\xFF\xFE") + le(u"[source line 1] ") + le(QString(MiB / 2 - 17, u'x'))
                                 + le(u"\n[source line 2] y\n");
        QCOMPARE(units.size() % 2, 0);
        // Mark, label and x units take 2 + 32 + (MiB - 34) = MiB bytes. A chunk of MiB + 1 thus
        // ends after the first byte of the LF in front of the second label.
        QCOMPARE(exported(units, true, MiB + 1),
                 QByteArray("\xFF\xFE") + le(QString(MiB / 2 - 17, u'x')) + le(u"\ny\n"));
    }

    void plainCopyIsByteExact()
    {
        // Without stripping, label text must stay, and so must the odd byte at the end that forms
        // no UTF-16 unit. Chunks of 3 bytes also cut units in half.
        const QByteArray json = QByteArray("\xFF\xFE") + le(u"[\n{\"a\": \"[source line 1] \"}\n]") + "!";
        for (const qint64 chunkSize : {3LL, MiB})
            QCOMPARE(exported(json, false, chunkSize), json);
    }

    void existingLongerDestinationIsTruncated()
    {
        // If the new bytes were only laid over the old ones, thousands of x would follow the short
        // result.
        QCOMPARE(exported("[source line 1] a\n", true, MiB, QByteArray(10'000, 'x')), QByteArray("a\n"));
        QCOMPARE(exported("abc", false, MiB, QByteArray(10'000, 'x')), QByteArray("abc"));
    }

    // The old destination survives a failed export whole, and the partial new
    // file is gone.
    void aFailedWriteLeavesTheOldFile()
    {
        QTemporaryDir folder(m_dir.filePath(QStringLiteral("full_XXXXXX")));
        const QString destination = writeFile(folder, QStringLiteral("saved.log"), "old content\n");
        const OpenedFilePtr file =
            open(writeFile(folder, QStringLiteral("big.filtered.txt"), QByteArray(4 * MiB, 'x')));
        const QStringList before = entries(folder.path());
        Outcome<bool> outcome;
        {
            // The result is 4 MiB, so the write fails partway, after data has already gone out.
            // The limit ends with this block, before the checks below touch files again.
            const FileSizeLimit limit(MiB + 1000);
            outcome = await(completed(FilteredExportService().exportFile(file, {}, destination, false)));
        }
        QVERIFY(!outcome.value);
        // This is the system's text for EFBIG. It shows that the export failed for the intended
        // reason and not for another one.
        QVERIFY2(outcome.error.endsWith(QLatin1String("File too large")), qPrintable(outcome.error));
        QCOMPARE(readAll(destination), QByteArray("old content\n"));
        QCOMPARE(entries(folder.path()), before);
    }

    // Cancels from inside the progress callback, which makes the moment exact: the second report
    // of a file of 64 chunks, well before its end.
    void aCancelledExportLeavesTheOldFile()
    {
        QTemporaryDir folder(m_dir.filePath(QStringLiteral("cancel_XXXXXX")));
        const QString destination = writeFile(folder, QStringLiteral("saved.log"), "old content\n");
        const OpenedFilePtr file =
            open(writeFile(folder, QStringLiteral("big.filtered.txt"), QByteArray(64 * 1024, 'x')));
        const QStringList before = entries(folder.path());
        // A named object, unlike in the other tests, because the callback has to reach the running
        // service to cancel it.
        FilteredExportService service(1024);
        QList<double> progress;
        qsizetype entriesWhileRunning = 0;
        const auto outcome = await(completed(service.exportFile(
            file,
            [&](double fraction) {
                progress.append(fraction);
                if (progress.size() == 2) {
                    // Taken before the cancel, while the new file must still be there.
                    entriesWhileRunning = entries(folder.path()).size();
                    service.cancel();
                }
            },
            destination, false)));
        // Cancelling is not an error: the task returns normally and leaves the old destination in
        // place.
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        // No further progress may be reported once the cancel is in.
        QCOMPARE(progress.size(), 2);
        // The one extra entry is the new file written beside the destination. It shows that the
        // export had really begun, so the clean listing at the end means something.
        QCOMPARE(entriesWhileRunning, before.size() + 1);
        QCOMPARE(readAll(destination), QByteArray("old content\n"));
        QCOMPARE(entries(folder.path()), before);
    }

    // Neither a FIFO nor a directory is opened, so nothing can block.
    void aDestinationThatIsNoRegularFileIsRefused_data()
    {
        // The kind is also the name of the entry in the test's folder that serves as destination.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("FIFO") << "fifo" << "Not a regular file";
        QTest::newRow("directory") << "directory" << "Is a directory";
        QTest::newRow("link to a FIFO") << "link" << "Not a regular file";
    }

    void aDestinationThatIsNoRegularFileIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir folder(m_dir.filePath(QStringLiteral("special_XXXXXX")));
        const OpenedFilePtr file = open(writeFile(folder, QStringLiteral("r.filtered.txt"), "[source line 1] a\n"));
        const QString fifo = folder.filePath(QStringLiteral("fifo"));
        // Nobody reads from this FIFO, so a plain open for writing would wait for ever and hang
        // the test.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("directory")));
        QVERIFY(QFile::link(fifo, folder.filePath(QStringLiteral("link"))));
        const QStringList before = entries(folder.path());
        const QString destination = folder.filePath(kind);
        const auto outcome = await(completed(FilteredExportService().exportFile(file, {}, destination, true)));
        QVERIFY(!outcome.value);
        // The message names the path as the caller gave it, also when that path is a link and the
        // fault lies with its target.
        QCOMPARE(outcome.error, destination + QStringLiteral(": ") + message);
        QCOMPARE(entries(folder.path()), before);
        QVERIFY(QFileInfo(fifo).isFile() == false && QFileInfo::exists(fifo));
    }

    // The file being exported, under any of its names, is never replaced.
    void theExportedFileItselfIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("same path") << "result.filtered.txt";
        // The folder "sub" must exist for this path to resolve, which is why the test creates it.
        QTest::newRow("relative parts") << "sub/../result.filtered.txt";
        QTest::newRow("symbolic link") << "symbolic";
        QTest::newRow("hard link") << "hard";
    }

    void theExportedFileItselfIsRefused()
    {
        QFETCH(QString, name);
        QTemporaryDir folder(m_dir.filePath(QStringLiteral("same_XXXXXX")));
        const QByteArray content = "[source line 1] a\n";
        const QString result = writeFile(folder, QStringLiteral("result.filtered.txt"), content);
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(result, folder.filePath(QStringLiteral("symbolic"))));
        // A hard link shares no part of its path with the result and is no link to follow. Only
        // the identity of the file itself can show that both are one.
        QCOMPARE(::link(QFile::encodeName(result).constData(),
                        QFile::encodeName(folder.filePath(QStringLiteral("hard"))).constData()),
                 0);
        const QStringList before = entries(folder.path());
        const QString destination = folder.filePath(name);
        const auto outcome = await(completed(FilteredExportService().exportFile(open(result), {}, destination, true)));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error, destination + QStringLiteral(": Destination is the file being exported"));
        QCOMPARE(readAll(result), content);
        QCOMPARE(entries(folder.path()), before);
    }

    void sameFileMeansOneFileUnderAnyName_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("same");
        QTest::newRow("same path") << "file" << true;
        QTest::newRow("relative parts") << "sub/../file" << true;
        QTest::newRow("symbolic link") << "symbolic" << true;
        QTest::newRow("hard link") << "hard" << true;
        QTest::newRow("another file") << "another" << false;
        // Equal content in a separate file does not count as the same file.
        QTest::newRow("a copy") << "copy" << false;
        // A path without a file gives false rather than an error, as an export to a new
        // destination needs.
        QTest::newRow("not there yet") << "missing" << false;
    }

    void sameFileMeansOneFileUnderAnyName()
    {
        QFETCH(QString, other);
        QFETCH(bool, same);
        QTemporaryDir folder;
        const QString file = writeFile(folder, QStringLiteral("file"), "content");
        writeFile(folder, QStringLiteral("another"), "other content");
        writeFile(folder, QStringLiteral("copy"), "content");
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(file, folder.filePath(QStringLiteral("symbolic"))));
        QCOMPARE(::link(QFile::encodeName(file).constData(),
                        QFile::encodeName(folder.filePath(QStringLiteral("hard"))).constData()),
                 0);
        // Asked in both orders, so the answer may not depend on which side is the link or the
        // missing file.
        QCOMPARE(isSameFile(file, folder.filePath(other)), same);
        QCOMPARE(isSameFile(folder.filePath(other), file), same);
    }

    // What the shell's ">" could not write is refused with the system's words,
    // and nothing in either folder changes.
    void aDestinationTheUserCannotWriteIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("read-only file") << "read-only.log";
        QTest::newRow("link to a read-only file") << "link-to-read-only";
        QTest::newRow("file in a read-only folder") << "locked/writable.log";
        QTest::newRow("new file in a read-only folder") << "locked/new.log";
        QTest::newRow("missing file of a link into a read-only folder") << "link-into-locked";
    }

    void aDestinationTheUserCannotWriteIsRefused()
    {
        QFETCH(QString, name);
        // Not placed in m_dir: a QTemporaryDir is open to its owner only, and the other user could
        // not pass through that one.
        QTemporaryDir folder;
        const QString locked = folder.filePath(QStringLiteral("locked"));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("locked")));
        const QString readOnly = writeFile(folder, QStringLiteral("read-only.log"), "old\n");
        const QString writable = writeFile(folder, QStringLiteral("locked/writable.log"), "old\n");
        QVERIFY(QFile::link(readOnly, folder.filePath(QStringLiteral("link-to-read-only"))));
        QVERIFY(QFile::link(QStringLiteral("locked/new.log"), folder.filePath(QStringLiteral("link-into-locked"))));
        const OpenedFilePtr file = open(writeFile(folder, QStringLiteral("r.filtered.txt"), "[source line 1] new\n"));
        // Lets the other user enter this folder and create files in it. Otherwise every row would
        // be refused because of the folder, whatever the export checks.
        QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
        // Replacing a file by renaming needs rights on the folder only, and this folder grants
        // them. The refusal therefore has to come from the mode of the file itself.
        QCOMPARE(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
        // This file would accept a write, but its folder takes no new file beside it, and the
        // export is refused there too.
        QCOMPARE(::chmod(QFile::encodeName(writable).constData(), 0666), 0);
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
        const QStringList before = entries(folder.path());
        const QStringList lockedBefore = entries(locked);
        const QString destination = folder.filePath(name);
        Outcome<bool> outcome;
        {
            // Covers the export alone. The original user is back at the end of the block, also
            // when QSKIP returns from within it.
            const UnprivilegedUser user;
            if (!user.available())
                QSKIP("cannot run as another user");
            outcome = await(completed(FilteredExportService().exportFile(file, {}, destination, true)));
        }
        // Comes before the checks because a failed one returns at once, and an ordinary user could
        // not empty a locked folder when the temporary folder is removed.
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0755), 0);
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error, destination + QStringLiteral(": Permission denied"));
        QCOMPARE(entries(folder.path()), before);
        QCOMPARE(entries(locked), lockedBefore);
        QCOMPARE(readAll(readOnly), QByteArray("old\n"));
        QCOMPARE(readAll(writable), QByteArray("old\n"));
    }

    // A link whose file is missing creates that file, as the shell's ">" does,
    // through the same replacement beside it; the link stays a link.
    void aLinkToAMissingFileCreatesIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("created");
        QTest::newRow("relative link") << "saved.log" << "out/missing.log";
        // Two steps: chain.log leads by an absolute path to saved.log, which leads on to the
        // missing file.
        QTest::newRow("link to a link") << "chain.log" << "out/missing.log";
    }

    void aLinkToAMissingFileCreatesIt()
    {
        QFETCH(QString, name);
        QFETCH(QString, created);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("out")));
        // The target is relative to the folder of the link, not to the current directory, so an
        // export that resolved it wrongly would miss "out".
        QVERIFY(QFile::link(QStringLiteral("out/missing.log"), folder.filePath(QStringLiteral("saved.log"))));
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("saved.log")), folder.filePath(QStringLiteral("chain.log"))));
        const OpenedFilePtr file = open(writeFile(folder, QStringLiteral("r.filtered.txt"), "[source line 1] new\n"));
        const QStringList before = entries(folder.path());
        const QString destination = folder.filePath(name);
        const auto outcome = await(completed(FilteredExportService().exportFile(file, {}, destination, true)));
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QVERIFY(QFileInfo(destination).isSymLink());
        QCOMPARE(readAll(folder.filePath(created)), QByteArray("new\n"));
        // Neither a new file nor a leftover may appear beside the links; the file belongs in
        // "out", where the next check expects it as the only entry.
        QCOMPARE(entries(folder.path()), before);
        QCOMPARE(entries(folder.filePath(QStringLiteral("out"))), QStringList{QFileInfo(created).fileName()});
    }

    // The replaced file keeps its permissions; a link keeps leading to it.
    void theReplacedFileKeepsItsModeAndItsLinks()
    {
        QTemporaryDir folder(m_dir.filePath(QStringLiteral("mode_XXXXXX")));
        const QString target = writeFile(folder, QStringLiteral("target.log"), "old\n");
        // A mode that a newly created file would not normally get, so it can only come from the
        // file that was replaced.
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        const QString link = folder.filePath(QStringLiteral("link.log"));
        QVERIFY(QFile::link(target, link));
        const OpenedFilePtr file = open(writeFile(folder, QStringLiteral("r.filtered.txt"), "[source line 1] new\n"));
        const auto outcome = await(completed(FilteredExportService().exportFile(file, {}, link, true)));
        QVERIFY2(outcome.value, qPrintable(outcome.error));
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QCOMPARE(readAll(target), QByteArray("new\n"));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
        // The mask takes in the set-id and sticky bits as well, so none of them may appear
        // unasked.
        QCOMPARE(status.st_mode & 07777, 0640u);
    }

    // A result that loses bytes while it is exported would leave a shorter copy
    // that looks complete.
    void resultShorterThanAtOpenFails_data()
    {
        QTest::addColumn<bool>("stripLabels");
        QTest::addColumn<qint64>("keptBytes");
        QTest::newRow("emptied") << true << 0LL;
        // With chunks of 512 bytes, 1000 falls inside the second chunk, which covers 512 to 1023.
        QTest::newRow("inside a chunk") << true << 1000LL;
        // 1024 is exactly two chunks: the data ends on a border, with no partly filled chunk to
        // give the loss away.
        QTest::newRow("on a chunk border") << false << 1024LL;
        QTest::newRow("one byte short") << false << 4095LL;
    }

    void resultShorterThanAtOpenFails()
    {
        QFETCH(bool, stripLabels);
        QFETCH(qint64, keptBytes);
        // 300 lines of 18 bytes are 5400, cut to 4096, which makes eight chunks of 512.
        const QString path = writeFile(m_dir, QStringLiteral("shrinking.filtered.txt"),
                                       QByteArray("[source line 1] a\n").repeated(300).left(4096));
        const OpenedFilePtr file = open(path);
        // The first progress report shortens the file, so the loss falls between open and the end
        // of the export. std::exchange yields false on the first call only, and later reports
        // leave the file alone.
        const auto truncateOnce = [&path, keptBytes, done = false](double) mutable {
            if (!std::exchange(done, true))
                QFile::resize(path, keptBytes);
        };
        const auto outcome = await(completed(FilteredExportService(512).exportFile(
            file, truncateOnce, m_dir.filePath(QStringLiteral("shrinking-export.txt")), stripLabels)));
        QVERIFY(!outcome.value);
        // The path named is that of the result, not of the destination.
        QCOMPARE(outcome.error, path + QStringLiteral(": The file changed while it was being read"));
    }

    void missingResultFails()
    {
        // Built by hand because open() would abort on a file that does not exist. The length above
        // zero claims data that the export then has to look for.
        auto file = std::make_shared<OpenedFile>();
        file->path = m_dir.filePath(QStringLiteral("missing.filtered.txt"));
        file->length = 5;
        const auto outcome = await(
            completed(FilteredExportService().exportFile(file, {}, m_dir.filePath(QStringLiteral("x.txt")), true)));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error, file->path + QStringLiteral(": No such file or directory"));
    }

    // The block path must give what feeding one unit at a time gives.
    void blockStripperAgreesWithTheUnitLoop()
    {
        // The seed is fixed, so a failing round comes back on the next run. The same holds for the
        // other random tests.
        QRandomGenerator random(11);
        // Fragments that join into whole labels, such as "[source line " + "12" + "] ", as well as
        // into broken and repeated ones.
        const QList<QByteArray> pieces = {"[source line ", "12", "] ", "\n", "\r", "x", "[", "]", " ", "0", "[so"};
        for (int round = 0; round < 2000; ++round) {
            const TextFileEncoding encoding =
                random.bounded(2) ? TextFileEncoding::utf8 : TextFileEncoding::utf16BigEndian;
            QByteArray text;
            // From 0 to 11 pieces, so empty data is tried as well.
            const int count = random.bounded(12);
            for (int i = 0; i < count; ++i)
                text += pieces[random.bounded(pieces.size())];
            const QByteArray data = TextEncoding::encode(QString::fromLatin1(text), encoding);
            const qsizetype unit = unitWidth(encoding);

            const QByteArray expected = stripUnitByUnit(data, encoding);

            internal::SourceLabelStripper blocks(encoding);
            QByteArray actual;
            for (qsizetype at = 0; at < data.size();) {
                // Pieces are 1 to 6 units long and may end anywhere in a label, but not inside a
                // unit: addUnits is given whole units here.
                const qsizetype size = qMin(data.size() - at, unit * (1 + random.bounded(6)));
                blocks.addUnits(QByteArrayView(data).sliced(at, size), actual);
                at += size;
            }
            blocks.finish(actual);
            QCOMPARE(actual, expected);
        }
    }

    // The block path on whole result-like documents: every line labelled or
    // nearly so, long and empty lines, CR LF and lone CR, long digit runs,
    // UTF-16 units that only look like label characters, and pieces of any
    // size, so labels and candidates are split at every position.
    void blockStripperAgreesWithTheUnitLoopOnDocuments()
    {
        QRandomGenerator random(29);
        // Complete labels come first, then texts that miss by a character, and at the end no
        // label. No expected output is listed, as the test asks only that both paths agree.
        const QStringList starts = {QStringLiteral("[source line 7] "), QStringLiteral("[source line 123456] "),
                                    QStringLiteral("[source line 00000000000000000000000042] "),
                                    QStringLiteral("[source line 12x] "), QStringLiteral("[source line ] "),
                                    QStringLiteral("[source line 5]"), QStringLiteral("[source line 5]x "),
                                    QStringLiteral("[source lin"), QStringLiteral("[source line_1] "),
                                    QStringLiteral("[source  line 1] "), QStringLiteral(" [source line 1] "),
                                    QStringLiteral("[Source line 1] "), QStringLiteral("\u015Bsource line 1] "),
                                    QStringLiteral("[source line 1]\u3120"), QString()};
        const QStringList contents = {QStringLiteral("a"), QStringLiteral("ERROR [db] id=1 commit"),
                                      QStringLiteral("[source line 9] again"), QString(), QStringLiteral("Ω\u3120"),
                                      QString(300, u'x')};
        // The empty end runs two lines together, which puts the next label in the middle of a
        // line.
        const QStringList ends = {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r"), QString()};
        const TextFileEncoding encodings[] = {TextFileEncoding::utf8, TextFileEncoding::utf16LittleEndian,
                                              TextFileEncoding::utf16BigEndian};
        for (int round = 0; round < 600; ++round) {
            const TextFileEncoding encoding = encodings[random.bounded(3)];
            QString text;
            for (int line = random.bounded(40); line > 0; --line) {
                text += starts[random.bounded(starts.size())] + contents[random.bounded(contents.size())];
                text += ends[random.bounded(ends.size())];
            }
            const QByteArray data = TextEncoding::encode(text, encoding);
            const qsizetype unit = unitWidth(encoding);

            const QByteArray expected = stripUnitByUnit(data, encoding);

            internal::SourceLabelStripper blocks(encoding);
            // Starts with text in it to show that the stripper appends to its output and leaves
            // what is already there alone.
            QByteArray actual = "kept";
            // Even rounds use pieces of up to 20 units, about the length of a label, so most
            // labels are cut. Odd rounds go up to 2000, which passes many lines in one call.
            const qsizetype largest = round % 2 == 0 ? 20 : 2000;
            for (qsizetype at = 0; at < data.size();) {
                const qsizetype size = qMin(data.size() - at, unit * (1 + random.bounded(largest)));
                blocks.addUnits(QByteArrayView(data).sliced(at, size), actual);
                at += size;
            }
            blocks.finish(actual);
            QCOMPARE(actual, "kept" + expected);
        }
    }

    // Past 8 MiB the export flushes what it has written on the side while it
    // goes on; every byte still arrives, in order.
    void largeExportKeepsEveryByte()
    {
        QByteArray result;
        QByteArray expected;
        // The number makes every line different and the x run varies its length, so a lost,
        // doubled or swapped block shows up in the comparison.
        for (int line = 0; result.size() < 20 * MiB; ++line) {
            const QByteArray content = "line " + QByteArray::number(line) + ' ' + QByteArray(line % 300, 'x') + '\n';
            result += "[source line " + QByteArray::number(line * 3 + 1) + "] " + content;
            expected += content;
        }
        QCOMPARE(exported(result, true, MiB), expected);
        QCOMPARE(exported(result, false, MiB), result);
    }

    // Runs filter and export one after the other: the labels the filter adds must be exactly what
    // the export takes away.
    void filterThenExportEqualsGrep()
    {
        QRandomGenerator random(5);
        QByteArray source;
        // The source itself contains label text, which must survive because only the filter's own
        // label in front of it goes. "Needle" must not count as a match, and "\r\n" adds extra
        // line ends.
        const QList<QByteArray> words = {"needle", "hay", "[source line 4] ", "\r", "\r\n", "Needle", " "};
        for (int line = 0; line < 3000; ++line) {
            const int count = random.bounded(6);
            for (int i = 0; i < count; ++i)
                source += words[random.bounded(words.size())];
            source += '\n';
        }
        // The last line matches but has no LF, and the round trip must not add one.
        source += "last needle";
        const QString sourcePath = writeFile(m_dir, QStringLiteral("round.txt"), source);

        FileFilterService filter(FileFilterSettings{4096, 64, 0us});
        const auto filtered = await(filter.filter(open(sourcePath), QStringLiteral("needle"), true));
        // Two things are checked: that the filter did not fail, and that it handed back a result
        // and not an empty pointer.
        QVERIFY2(filtered.value && *filtered.value, qPrintable(filtered.error));
        const QString resultPath = (*filtered.value)->outputPath();
        const QString destination = m_dir.filePath(QStringLiteral("round.out"));
        const auto exportedOutcome =
            await(completed(FilteredExportService(4096).exportFile(open(resultPath), {}, destination, true)));
        // Removed before the checks, since a failed one returns at once and would leave the file
        // behind.
        QFile::remove(resultPath);
        QVERIFY2(exportedOutcome.value, qPrintable(exportedOutcome.error));
        const QByteArray expected = grepLines(source, "needle");
        // Keeps the comparison from passing on two outputs that are nearly empty.
        QVERIFY(expected.size() > 1000);
        QCOMPARE(readAll(destination), expected);
    }
};

// Supplies a main with an application object but no GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestFilteredExportService)
#include "tst_filtered_export_service.moc"
