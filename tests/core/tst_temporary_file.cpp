/*
 * Checks who deletes a temporary result file, on which thread, and how new files get their names.
 * A shared owner released on the test's main thread passes the deletion to the global thread pool,
 * while one released on another thread deletes at once, so the tests either wait for the pool or
 * look straight away. The naming tests work in directories of their own and pass in the clock
 * value, which makes the time part of a name predictable and leaves the random part to tell names
 * apart.
 */
#include "temporary_file.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

// The %1 takes the clock value and the random part together, and each call is expected to create
// one file per pattern.
const QStringList resultPatterns{QStringLiteral("moorglass_%1.filtered.txt"), QStringLiteral("moorglass_%1.line")};

quint64 systemRandom()
{
    return QRandomGenerator::system()->generate64();
}

} // namespace

class TestTemporaryFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void theLastSharedOwnerDeletesTheFile()
    {
        const QString path = writeFile(m_dir, QStringLiteral("shared.txt"), "result\n");
        auto first = shareTemporaryFile(TemporaryFile(path));
        auto second = first;
        QCOMPARE(second->path(), path);
        first.reset();
        // The deletion would run on the pool, so the wait is needed before the check: without it
        // the file could still exist merely because its deletion had not run yet.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(QFile::exists(path));
        second.reset();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(!QFile::exists(path));
    }

    void theUiThreadLeavesTheDeletionToThePool()
    {
        const QString path = writeFile(m_dir, QStringLiteral("large.txt"), "result\n");
        auto owner = shareTemporaryFile(TemporaryFile(path));
        // Keeps the pool busy, so a deletion handed to it cannot finish before the next check.
        BlockedPool pool;
        owner.reset();
        // Queued behind the blocked pool rather than done here.
        QVERIFY(QFile::exists(path));
        pool.release();
        // After the release the deletion runs on another thread at some later moment, so the check
        // is repeated until it holds or times out.
        QTRY_VERIFY(!QFile::exists(path));
    }

    // Another user who reads the clock cannot take the names first: links
    // planted at every name a clock-based sequence would try from this moment
    // are never followed and never block.
    void plantedLinksAtTheClocksNamesDoNotBlock()
    {
        QTemporaryDir folder;
        const QString victim = writeFile(folder, QStringLiteral("victim"), "another user's file\n");
        const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
        // Plants 10,000 consecutive values for both patterns, 20,000 links in all, starting at the
        // very value passed to the call below.
        for (qint64 stamp = now; stamp < now + 10'000; ++stamp) {
            for (const QString &pattern : resultPatterns)
                QVERIFY(QFile::link(victim, folder.filePath(pattern.arg(stamp))));
        }
        const std::vector<CreatedTemporaryFile> files =
            internal::createTemporaryFilesIn(folder.path(), resultPatterns, now, &systemRandom);
        QCOMPARE(files.size(), size_t(2));
        // Expects the clock value, a hyphen and 16 hex digits, which is the width of one 64-bit
        // random number.
        const QRegularExpression form(QStringLiteral("^moorglass_%1-[0-9a-f]{16}\\.filtered\\.txt$").arg(now));
        const QString name = QFileInfo(files[0].owner.path()).fileName();
        QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
        for (const CreatedTemporaryFile &created : files) {
            struct stat status {};
            // lstat() looks at the entry itself; stat() would follow a link and report the file
            // behind it as regular.
            QCOMPARE(::lstat(QFile::encodeName(created.owner.path()).constData(), &status), 0);
            QVERIFY(S_ISREG(status.st_mode));
            QCOMPARE(status.st_mode & 07777, 0600u);
        }
        QCOMPARE(readAll(victim), QByteArray("another user's file\n"));
    }

    // The name is no function of the clock: the same reading gives another
    // name, even once the first is free again.
    void theSameClockReadingGivesAnotherName()
    {
        QTemporaryDir folder;
        QString first;
        {
            const auto files = internal::createTemporaryFilesIn(folder.path(), resultPatterns, 1000, &systemRandom);
            // Only the path is kept. The owners go out of scope at the brace and delete their
            // files, so the name is free again for the second call.
            first = files[0].owner.path();
        }
        QVERIFY(!QFileInfo::exists(first));
        const auto files = internal::createTemporaryFilesIn(folder.path(), resultPatterns, 1000, &systemRandom);
        QVERIFY(files[0].owner.path() != first);
    }

    void aWorkerThreadDeletesAtOnce()
    {
        const QString path = writeFile(m_dir, QStringLiteral("worker.txt"), "result\n");
        auto owner = shareTemporaryFile(TemporaryFile(path));
        QThread *worker = QThread::create([&owner] { owner.reset(); });
        worker->start();
        // The wait comes before the check and before the delete: the thread uses the local owner
        // by reference and must have ended. No polling follows, since the file has to be gone by
        // then.
        QVERIFY(worker->wait());
        delete worker;
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_MAIN(TestTemporaryFile)
#include "tst_temporary_file.moc"
