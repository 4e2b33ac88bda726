/*
 * Checks the log writer: the text of timestamps and file names, the layout of appended entries,
 * and the result when no regular log file can be written. Formatting is compared at fixed times,
 * while the writes use the real clock and go to folders under a QTemporaryDir. An awaited write
 * has two layers: the outer value says that the call completed, the inner one holds the log's
 * path, or nothing on failure.
 */
#include "log_service.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

class TestLogService : public QObject
{
    Q_OBJECT

private slots:
    void timestampHasThreeOrSixFractionDigits_data()
    {
        QTest::addColumn<int>("millisecond");
        QTest::addColumn<int>("microsecond");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole millisecond") << 45 << 0 << QStringLiteral("2025-03-07T09:05:01.045");
        // The microsecond count is the part below the millisecond, padded to three digits: 45 and
        // 6 give 045006.
        QTest::newRow("with microseconds") << 45 << 6 << QStringLiteral("2025-03-07T09:05:01.045006");
        QTest::newRow("zero millisecond") << 0 << 0 << QStringLiteral("2025-03-07T09:05:01.000");
    }

    void timestampHasThreeOrSixFractionDigits()
    {
        QFETCH(int, millisecond);
        QFETCH(int, microsecond);
        QFETCH(QString, expected);
        const internal::LocalTimestamp at{QDate(2025, 3, 7), QTime(9, 5, 1, millisecond), microsecond};
        QCOMPARE(internal::logTimestamp(at), expected);
        QCOMPARE(internal::logFileName(at), QStringLiteral("2025-03-07.log"));
    }

    void entriesAreAppendedToTheDaysFile()
    {
        QTemporaryDir dir;
        // None of these three folder levels exists yet, so the first write has to create the whole
        // path.
        const QString folder = dir.filePath(QStringLiteral("install/bin/logs"));
        const LogService log(folder);

        const auto first = await(log.write(QStringLiteral("/data/x.log: Permission denied"), QStringLiteral("open")));
        QVERIFY(first.value);
        QVERIFY(first.value->has_value());
        const QString path = **first.value;
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\\.log$")).match(QFileInfo(path).fileName()).hasMatch());

        const auto second = await(log.write(QStringLiteral("second \u00e9"), QString()));
        QVERIFY(second.value && second.value->has_value());
        QCOMPARE(**second.value, path);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString content = QString::fromUtf8(file.readAll());
        const QString stamp = QStringLiteral("\\[\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.(\\d{3}|\\d{6})\\] ");
        // Message, detail and a blank line each end in a line feed. An empty detail still takes
        // its line, which is why the second entry ends in three.
        const QRegularExpression entries(QStringLiteral("^") + stamp + QStringLiteral("/data/x.log: Permission denied\nopen\n\n")
                                         + stamp + QStringLiteral("second \u00e9\n\n\n$"));
        QVERIFY2(entries.match(content).hasMatch(), qPrintable(content));
    }

    void failureGivesNoneAndNeverThrows()
    {
        QTemporaryDir dir;
        // A file where the folder should be: the folder cannot be created.
        const QString blocker = writeFile(dir, QStringLiteral("bin"), "not a folder");
        const auto blocked = await(LogService(blocker + QStringLiteral("/logs")).write(QStringLiteral("e"), QString()));
        // The failure arrives as an empty inner value, not as an error of the call.
        QVERIFY(blocked.value);
        QVERIFY(!blocked.value->has_value());

        // A program folder nobody may write to, as after a system-wide install.
        const QString readOnly = dir.filePath(QStringLiteral("ro"));
        QVERIFY(QDir().mkpath(readOnly));
        QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                    | QFileDevice::ExeOther));
        // Others need search permission on the temporary folder, or the attempt would stop there
        // and not at the read-only one.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        std::optional<QString> written;
        {
            // The guard lives only for this block: appendLogEntry runs directly inside it, and the
            // checks follow after its end.
            AsUnprivilegedUser unprivileged;
            written = internal::appendLogEntry(readOnly + QStringLiteral("/logs"), QStringLiteral("e"), QString());
        }
        QVERIFY(!written.has_value());
        QVERIFY(!QFileInfo::exists(readOnly + QStringLiteral("/logs")));
    }

    // A FIFO in place of today's file: opening it to write would wait for a
    // reader for ever, and with a reader the entry would go nowhere.
    void aFifoInPlaceOfTheLogGivesNone_data()
    {
        QTest::addColumn<bool>("withReader");
        QTest::newRow("no reader") << false;
        QTest::newRow("a reader") << true;
    }

    void aFifoInPlaceOfTheLogGivesNone()
    {
        QFETCH(bool, withReader);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkpath(folder));
        // The name is worked out with the writer's own functions, so that the FIFO sits at the
        // path it will try to open.
        const QString today = QDir(folder).filePath(internal::logFileName(internal::currentLocalTimestamp()));
        QCOMPARE(::mkfifo(QFile::encodeName(today).constData(), 0600), 0);
        // O_NONBLOCK lets the reading end open at once although no writer exists yet. The
        // descriptor stays open until the write is done.
        const int reader = withReader ? ::open(QFile::encodeName(today).constData(), O_RDONLY | O_NONBLOCK) : -1;
        QCOMPARE(reader >= 0, withReader);
        const auto written = await(LogService(folder).write(QStringLiteral("e"), QString()));
        if (reader >= 0)
            ::close(reader);
        QVERIFY(written.value);
        QVERIFY(!written.value->has_value());
    }
};

QTEST_GUILESS_MAIN(TestLogService)
#include "tst_log_service.moc"
