/*
 * Exercises the bounded copying of a file into the temporary folder, through the worker called
 * directly and through the awaited call. Sources are written to one temporary directory while
 * TMPDIR points at another, so whatever the copying leaves behind can be listed on its own. That
 * listing is checked after each test row, which makes the failure tests check for leftovers
 * without code of their own.
 */
#include "errors.h"
#include "file_snapshot.h"
#include "test_support.h"

#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace TestSupport;

class TestFileSnapshot : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_temp; // the temporary folder the copies go to

private slots:
    // Runs once before the tests, so that Qt's lookup of the temporary folder, which reads TMPDIR
    // on Unix, already finds m_temp when the first copy is made.
    void initTestCase() { qputenv("TMPDIR", QFile::encodeName(m_temp.path())); }

    // Runs after each data row. It retries because a copy may vanish a moment after its last owner
    // has gone.
    void cleanup() { QTRY_COMPARE(temporaryFiles(m_temp), QStringList()); }

    void copiesUpToTheLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("cut");
        QTest::newRow("shorter") << 1000LL << 4096LL << false;
        QTest::newRow("exactly the limit") << 4096LL << 4096LL << false;
        QTest::newRow("one byte more") << 4097LL << 4096LL << true;
        QTest::newRow("pieces of a MiB") << 3 * MiB + 5 << 2 * MiB + 1 << true;
        QTest::newRow("empty") << 0LL << 4096LL << false;
    }

    // The copy is owner-only in the temporary folder, holds the first bytes up
    // to the limit, and goes with its last owner.
    void copiesUpToTheLimit()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QFETCH(bool, cut);
        QByteArray bytes;
        // Numbered lines differ from one another, so a piece copied twice, dropped or put in the
        // wrong order changes the content. Equal filler bytes would hide that.
        for (qint64 i = 0; bytes.size() < size; ++i)
            bytes += "line " + QByteArray::number(i) + '\n';
        bytes.truncate(size);
        const QString path = writeFile(m_dir, QStringLiteral("source.txt"), bytes);

        FileSnapshot snapshot = internal::snapshotWorker(path, limit);
        const QString copy = snapshot.copy->path();
        QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(m_temp.path()).absoluteFilePath());
        QCOMPARE(readAll(copy), bytes.first(qMin(size, limit)));
        QCOMPARE(snapshot.cut, cut);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(copy).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, 0600u);
        snapshot.copy.reset();
        QTRY_VERIFY(!QFileInfo::exists(copy));
    }

    // A file that cannot be read leaves no copy behind (cleanup checks).
    void aFailureLeavesNoCopy_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << m_dir.filePath(QStringLiteral("missing"));
        QTest::newRow("folder") << m_dir.path();
        // /dev/zero never reaches an end, so this has to fail by what the path is, not by running
        // out of data.
        QTest::newRow("device") << QStringLiteral("/dev/zero");
    }

    void aFailureLeavesNoCopy()
    {
        QFETCH(QString, path);
        QVERIFY_THROWS_EXCEPTION(FileSystemError, internal::snapshotWorker(path, 4096));
    }

    void aKernelFileIsReadOnce()
    {
        if (!QFileInfo::exists(QStringLiteral("/proc/self/status")))
            QSKIP("no /proc here");
        // Files under /proc report a size of 0 although reading them yields text, so a copy sized
        // by the reported length would come out empty here.
        const auto taken = await(takeSnapshot(QStringLiteral("/proc/self/status")));
        QVERIFY2(taken.value, qPrintable(taken.error));
        QVERIFY(readAll(taken.value->copy->path()).startsWith("Name:"));
        QVERIFY(!taken.value->cut);
    }
};

QTEST_MAIN(TestFileSnapshot)
#include "tst_file_snapshot.moc"
