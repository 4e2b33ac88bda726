#pragma once

#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <optional>

// Appends one entry per failure to a dated file in a "logs" folder beside the
// executable. Logging must never make a failure worse: any problem of its own is
// reported by an empty result, never by an exception.
class LogService
{
public:
    // The folder is fixed in the program; tests and tools may point elsewhere.
    explicit LogService(QString folder = defaultFolder()) : m_folder(std::move(folder)) {}

    static QString defaultFolder();

    // Completes with the path of the file that received the entry, or nothing.
    QCoro::Task<std::optional<QString>> write(QString error, QString stackTrace) const;

private:
    QString m_folder;
};

namespace internal {

// A local date and time to the microsecond, with no time-zone designator.
struct LocalTimestamp
{
    QDate date;
    QTime time;
    int microsecond = 0; // 0..999 past time's milliseconds
};

LocalTimestamp currentLocalTimestamp();
QString logFileName(const LocalTimestamp &now);
QString logTimestamp(const LocalTimestamp &now);
QString logEntry(const LocalTimestamp &now, const QString &error, const QString &stackTrace);
std::optional<QString> appendLogEntry(const QString &folder, const QString &error, const QString &stackTrace);

} // namespace internal
