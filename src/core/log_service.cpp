/*
 * Appends error reports to one text file per local day and yields that file's path, or nothing
 * when a step fails. The coroutine hands folder and texts to a pool thread, where a single
 * function creates the folder, reads the clock, formats name and entry from that reading and syncs
 * the file before closing it.
 */
#include "log_service.h"

#include "random_access_file.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include <chrono>
#include <ctime>

QString LogService::defaultFolder()
{
    // Symbolic links are resolved first, so a program started through a link logs beside the real
    // executable.
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return QDir(QFileInfo(executable).absolutePath()).filePath(QStringLiteral("logs"));
}

QCoro::Task<std::optional<QString>> LogService::write(QString error, QString stackTrace) const
{
    // The append runs on a worker so a slow or hung disk never stalls the screen;
    // one append call keeps concurrent entries from interleaving.
    co_return co_await QtConcurrent::run(&internal::appendLogEntry, m_folder, error, stackTrace);
}

namespace internal {

LocalTimestamp currentLocalTimestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The fraction of the second is split in two below: 123456 gives 123 milliseconds in the QTime
    // and 456 in microsecond.
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1'000'000;
    std::tm local{};
    // Unlike localtime, this fills the caller's own struct, so entries written on several pool
    // threads cannot overwrite each other's time.
    localtime_r(&seconds, &local);
    return LocalTimestamp{QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                          QTime(local.tm_hour, local.tm_min, local.tm_sec, int(micros / 1000)),
                          int(micros % 1000)};
}

QString logFileName(const LocalTimestamp &now)
{
    return QStringLiteral("%1-%2-%3.log")
        .arg(now.date.year(), 4, 10, QLatin1Char('0'))
        .arg(now.date.month(), 2, 10, QLatin1Char('0'))
        .arg(now.date.day(), 2, 10, QLatin1Char('0'));
}

QString logTimestamp(const LocalTimestamp &now)
{
    QString stamp = QStringLiteral("%1T%2.%3")
                        .arg(now.date.toString(QStringLiteral("yyyy-MM-dd")),
                             now.time.toString(QStringLiteral("HH:mm:ss")))
                        .arg(now.time.msec(), 3, 10, QLatin1Char('0'));
    // Three more digits follow the milliseconds only when needed: 5 ms and 7 µs end in .005007, 5
    // ms alone in .005.
    if (now.microsecond != 0)
        stamp += QStringLiteral("%1").arg(now.microsecond, 3, 10, QLatin1Char('0'));
    return stamp;
}

QString logEntry(const LocalTimestamp &now, const QString &error, const QString &stackTrace)
{
    return QLatin1Char('[') + logTimestamp(now) + QLatin1String("] ") + error + QLatin1Char('\n') + stackTrace
           + QLatin1String("\n\n");
}

std::optional<QString> appendLogEntry(const QString &folder, const QString &error, const QString &stackTrace)
{
    try {
        // An existing folder also counts as success.
        if (!QDir().mkpath(folder))
            return std::nullopt;
        // One reading of the clock names the file and stamps the entry, so an
        // entry written at midnight lands in the file of its own date.
        const LocalTimestamp now = currentLocalTimestamp();
        const QString path = QDir(folder).filePath(logFileName(now));
        RandomAccessFile file = RandomAccessFile::openForAppend(path);
        file.append(logEntry(now, error, stackTrace).toUtf8());
        file.syncToDisk();
        file.close();
        return path;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace internal
