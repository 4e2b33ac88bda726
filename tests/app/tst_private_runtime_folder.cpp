/*
 * Checks the object that gives the process a runtime folder of its own when the session names
 * none. One test clears XDG_RUNTIME_DIR and follows the folder from its making to its removal, for
 * three starting states of the temporary and cache folders; the other shows that a session's
 * folder is left as it was. The environment belongs to the whole process, so each test sets the
 * variables it relies on before constructing the object.
 */
#include "private_runtime_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestPrivateRuntimeFolder : public QObject
{
    Q_OBJECT

private slots:
    // Where the session names no runtime folder, one of the program's own is
    // made owner-only, named for Qt, and gone with the object; the root
    // folder never receives one.
    void madeWhereTheSessionHasNone_data()
    {
        QTest::addColumn<bool>("temporaryFolderExists");
        QTest::addColumn<bool>("cacheExists");
        QTest::addColumn<QString>("parent");
        QTest::newRow("in the temporary folder") << true << true << "tmp";
        QTest::newRow("in the cache when TMPDIR is missing") << false << true << "cache";
        QTest::newRow("in a cache made for it") << false << false << "cache";
    }

    void madeWhereTheSessionHasNone()
    {
        QFETCH(bool, temporaryFolderExists);
        QFETCH(bool, cacheExists);
        QFETCH(QString, parent);
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        if (temporaryFolderExists)
            QVERIFY(folder.mkdir(QStringLiteral("tmp")));
        if (cacheExists)
            QVERIFY(folder.mkdir(QStringLiteral("cache")));
        // TMPDIR and XDG_CACHE_HOME are set in each row, even where the folder they name was not
        // made; that is how a missing folder is tested.
        qputenv("TMPDIR", QFile::encodeName(folder.filePath(QStringLiteral("tmp"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath(QStringLiteral("cache"))));
        qunsetenv("XDG_RUNTIME_DIR");
        // Listed beforehand because the root may already hold a matching name; only a change
        // counts.
        const QStringList inRoot = QDir::root().entryList({QStringLiteral("*runtime*")});
        QString made;
        {
            const PrivateRuntimeFolder runtime;
            made = runtime.path();
            QCOMPARE(QFileInfo(made).absolutePath(), folder.filePath(parent));
            QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), made);
            struct stat status {};
            // lstat does not follow links, so a link to a folder would fail the directory check.
            QCOMPARE(::lstat(QFile::encodeName(made).constData(), &status), 0);
            QVERIFY(S_ISDIR(status.st_mode));
            QCOMPARE(status.st_mode & 07777, 0700u);
            QCOMPARE(status.st_uid, ::geteuid());
            // A file left inside means the removal has to take the contents too.
            QFile socketLike(made + QStringLiteral("/left by Qt"));
            QVERIFY(socketLike.open(QIODevice::WriteOnly));
        }
        QVERIFY(!QFileInfo::exists(made));
        QVERIFY(qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"));
        QCOMPARE(QDir::root().entryList({QStringLiteral("*runtime*")}), inRoot);
    }

    void theSessionsFolderIsKept()
    {
        QTemporaryDir session;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));
        {
            const PrivateRuntimeFolder runtime;
            QVERIFY(runtime.path().isEmpty());
            QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), session.path());
        }
        QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), session.path());
        QVERIFY(QFileInfo(session.path()).isDir());
    }
};

QTEST_GUILESS_MAIN(TestPrivateRuntimeFolder)
#include "tst_private_runtime_folder.moc"
