/*
 * Checks on which thread a shared temporary file is deleted once its last owner lets go. An owner
 * dropped on the main thread hands the deletion to the global thread pool, so those tests drain,
 * block or poll the pool; one dropped on another thread deletes before reset() returns.
 */
#include "temporary_file.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

using namespace TestSupport;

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
        // Without this wait, a deletion wrongly queued by the first reset could still be pending
        // and the next check would pass by luck.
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
        BlockedPool pool;
        owner.reset();
        // Queued behind the blocked pool rather than done here.
        QVERIFY(QFile::exists(path));
        pool.release();
        QTRY_VERIFY(!QFile::exists(path));
    }

    void aWorkerThreadDeletesAtOnce()
    {
        const QString path = writeFile(m_dir, QStringLiteral("worker.txt"), "result\n");
        auto owner = shareTemporaryFile(TemporaryFile(path));
        // The worker drops the only owner, so the deletion is over once wait() returns.
        QThread *worker = QThread::create([&owner] { owner.reset(); });
        worker->start();
        QVERIFY(worker->wait());
        delete worker;
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_MAIN(TestTemporaryFile)
#include "tst_temporary_file.moc"
