#include "file_change_monitor.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <sys/time.h>

using namespace TestSupport;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FileChange)

namespace {

void appendTo(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size())
        qFatal("cannot append to %s", qPrintable(path));
}

// Rewrites the bytes in place: the same file (device and inode), new content.
void overwrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.write(bytes) != bytes.size())
        qFatal("cannot overwrite %s", qPrintable(path));
}

// A new file put in place of the old one, the way a log rotation does it.
void replace(const QString &path, const QByteArray &bytes)
{
    const QString fresh = path + QStringLiteral(".new");
    QFile file(fresh);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(fresh));
    file.close();
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0)
        qFatal("cannot rename onto %s", qPrintable(path));
}

// A new modification time a whole second away, whatever the clock's grain.
void touch(const QString &path)
{
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    const timeval times[2] = {{status.st_atim.tv_sec, 0}, {status.st_mtim.tv_sec + 5, 0}};
    if (::utimes(QFile::encodeName(path).constData(), times) != 0)
        qFatal("cannot touch %s", qPrintable(path));
}

FileChange lastChange(const QSignalSpy &spy)
{
    return spy.last().first().value<FileChange>();
}

// Bytes written at offset 0 of the file as it stands, as pwrite does: the same
// size when they fit.
void writeAtStart(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.write(bytes) != bytes.size())
        qFatal("cannot write into %s", qPrintable(path));
}

// Three hundred numbered lines: longer than both samples together, so a rewrite
// of its first bytes leaves the bytes at its end as they were.
QByteArray watchedLines()
{
    QByteArray bytes;
    for (int i = 1; i <= 300; ++i)
        bytes += "line " + QByteArray::number(i) + '\n';
    return bytes;
}

enum class Edit {
    append,
    truncate,
    overwriteLonger,
    overwriteSameSize,
    overwriteStartSameSize,
    replace,
    remove,
    replaceByFolder,
    replaceByFifo,
    replaceByDeviceLink
};

} // namespace

Q_DECLARE_METATYPE(Edit)

class TestFileChangeMonitor : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    static void apply(Edit edit, const QString &path)
    {
        switch (edit) {
        case Edit::append:
            appendTo(path, "more\n");
            break;
        case Edit::truncate:
            QVERIFY(QFile::resize(path, 5));
            break;
        case Edit::overwriteLonger:
            overwrite(path, QByteArray("something else entirely, and longer than before\n").repeated(100));
            break;
        case Edit::overwriteSameSize:
            overwrite(path, watchedLines().toUpper());
            touch(path);
            break;
        case Edit::overwriteStartSameSize:
            writeAtStart(path, QByteArray("LINE 1\nLINE 2\n"));
            touch(path);
            break;
        case Edit::replace:
            replace(path, "rotated\n");
            break;
        case Edit::remove:
            QVERIFY(QFile::remove(path));
            break;
        case Edit::replaceByFolder:
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
            break;
        case Edit::replaceByFifo:
            QVERIFY(QFile::remove(path));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case Edit::replaceByDeviceLink:
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        }
    }

private slots:
    void initTestCase() { qRegisterMetaType<FileChange>(); }

    // Each edit is told apart by the stat poll alone (network mounts send no
    // events) and by kernel events alone (no poll for a minute).
    void classifiesTheChange_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("polled");

        const QList<std::tuple<const char *, Edit, FileChangeKind>> edits{
            {"grown", Edit::append, FileChangeKind::grown},
            {"truncated", Edit::truncate, FileChangeKind::shrunk},
            {"rewritten longer in place", Edit::overwriteLonger, FileChangeKind::rewritten},
            {"rewritten in place, same size", Edit::overwriteSameSize, FileChangeKind::rewritten},
            {"start rewritten in place, same size", Edit::overwriteStartSameSize, FileChangeKind::rewritten},
            {"replaced by a rename", Edit::replace, FileChangeKind::replaced},
            {"deleted", Edit::remove, FileChangeKind::deleted},
            // No file to show is there any more: as good as deleted.
            {"replaced by a folder", Edit::replaceByFolder, FileChangeKind::deleted},
            {"replaced by a FIFO", Edit::replaceByFifo, FileChangeKind::deleted},
            {"replaced by a link to a device", Edit::replaceByDeviceLink, FileChangeKind::deleted},
        };
        for (const auto &[name, edit, kind] : edits) {
            QTest::addRow("%s, polled", name) << edit << int(kind) << true;
            QTest::addRow("%s, events", name) << edit << int(kind) << false;
        }
    }

    void classifiesTheChange()
    {
        QFETCH(Edit, edit);
        QFETCH(int, kind);
        QFETCH(bool, polled);
        const QString path = m_dir.filePath(QStringLiteral("watched.log"));
        QFile::remove(path);
        QDir(path).removeRecursively();
        writeFile(m_dir, QStringLiteral("watched.log"), watchedLines());
        const OpenedFilePtr file = openFile(path);
        FileChangeMonitor monitor(file, polled ? 50ms : 60s);
        QSignalSpy spy(&monitor, &FileChangeMonitor::changed);
        apply(edit, path);
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(int(lastChange(spy).kind), kind);
        QCOMPARE(lastChange(spy).stamp.has_value(), FileChangeKind(kind) != FileChangeKind::deleted);
    }

    // A look at an unchanged file, or one whose time alone moved, says nothing.
    void noChangeNoSignal()
    {
        const QString path = writeFile(m_dir, QStringLiteral("quiet.log"), "line 1\n");
        FileChangeMonitor monitor(openFile(path), 60s);
        QSignalSpy spy(&monitor, &FileChangeMonitor::changed);
        monitor.checkNow();
        QCOMPARE(spy.size(), 0);

        touch(path);
        monitor.checkNow();
        // The old end is read on the pool; a real change after the touch shows
        // that the touch itself was looked at and passed over.
        appendTo(path, "line 2\n");
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::grown);
    }

    // The opening is what counts: a change before the watch began sends no
    // event, yet it is reported without waiting for the poll.
    void aChangeBeforeTheWatchIsSeen()
    {
        const QString path = writeFile(m_dir, QStringLiteral("early.log"), "start\n");
        const OpenedFilePtr file = openFile(path);
        appendTo(path, "early\n");
        FileChangeMonitor monitor(file, 60s);
        QSignalSpy spy(&monitor, &FileChangeMonitor::changed);
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::grown);
    }

    // A writer's burst sends an event per write; the file changed once.
    void aBurstOfAppendsIsOneChange()
    {
        const QString path = writeFile(m_dir, QStringLiteral("burst.log"), "start\n");
        FileChangeMonitor monitor(openFile(path), 60s);
        QSignalSpy spy(&monitor, &FileChangeMonitor::changed);
        for (int i = 0; i < 50; ++i)
            appendTo(path, "appended line\n");
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::grown);
        QCOMPARE(lastChange(spy).stamp->size, 6 + 50 * 14);
        monitor.checkNow();
        QCOMPARE(spy.size(), 1);
    }

    // A busy folder (a /tmp where compilers write) must not keep waking the
    // viewer: the folder is watched only while the file is missing, to see a
    // new one appear at the path, and the file itself while it is there.
    void watchesTheFolderOnlyWhileTheFileIsMissing()
    {
        const QString path = writeFile(m_dir, QStringLiteral("alone.log"), "line 1\n");
        const QString folder = QFileInfo(path).absolutePath();
        FileChangeMonitor monitor(openFile(path), 60s);
        QSignalSpy spy(&monitor, &FileChangeMonitor::changed);
        const auto *watcher = monitor.findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        QCOMPARE(watcher->files(), QStringList{path});
        QCOMPARE(watcher->directories(), QStringList{});

        QVERIFY(QFile::remove(path));
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::deleted);
        QCOMPARE(watcher->directories(), QStringList{folder});
        QCOMPARE(watcher->files(), QStringList{});

        writeFile(m_dir, QStringLiteral("alone.log"), "fresh\n");
        QTRY_COMPARE(spy.size(), 2);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::replaced);
        QCOMPARE(watcher->files(), QStringList{path});
        QCOMPARE(watcher->directories(), QStringList{});

        // Rotated while open elsewhere: the old file is not gone, so its watch
        // would stay quiet about the new one.
        QFile held(path);
        QVERIFY(held.open(QIODevice::ReadOnly));
        replace(path, "rotated\n");
        QTRY_COMPARE(spy.size(), 3);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::replaced);
        appendTo(path, "after rotation\n");
        QTRY_COMPARE(spy.size(), 4);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::grown);
        QCOMPARE(watcher->directories(), QStringList{});
    }

    // Each change is measured against the last one reported, and the watch
    // follows the path to the new file after a deletion or a rotation.
    void followsTheFileAtThePath_data()
    {
        QTest::addColumn<bool>("polled");
        QTest::newRow("polled") << true;
        QTest::newRow("events") << false;
    }

    void followsTheFileAtThePath()
    {
        QFETCH(bool, polled);
        const QString path = writeFile(m_dir, QStringLiteral("rotating.log"), "line 1\n");
        FileChangeMonitor monitor(openFile(path), polled ? 50ms : 60s);
        QSignalSpy spy(&monitor, &FileChangeMonitor::changed);

        appendTo(path, "line 2\n");
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::grown);
        QCOMPARE(lastChange(spy).stamp->size, 14);
        appendTo(path, "line 3\n");
        QTRY_COMPARE(spy.size(), 2);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::grown);

        QVERIFY(QFile::remove(path));
        QTRY_COMPARE(spy.size(), 3);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::deleted);
        writeFile(m_dir, QStringLiteral("rotating.log"), "fresh\n");
        QTRY_COMPARE(spy.size(), 4);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::replaced);
        QCOMPARE(lastChange(spy).stamp->size, 6);

        appendTo(path, "next\n");
        QTRY_COMPARE(spy.size(), 5);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::grown);
        replace(path, "rotated\n");
        QTRY_COMPARE(spy.size(), 6);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::replaced);
        appendTo(path, "after rotation\n");
        QTRY_COMPARE(spy.size(), 7);
        QCOMPARE(lastChange(spy).kind, FileChangeKind::grown);
    }
};

QTEST_GUILESS_MAIN(TestFileChangeMonitor)
#include "tst_file_change_monitor.moc"
