#pragma once

#include "errors.h"
#include "file_window_service.h"
#include "models.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <unistd.h>

namespace TestSupport {

// What an awaited task gave: its value, or the text of the error it threw.
template<typename T>
struct Outcome
{
    std::optional<T> value;
    QString error;
};

template<typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (const FileSystemError &error) {
        outcome.error = error.text();
    } catch (const FormatError &error) {
        outcome.error = error.text();
    }
    co_return outcome;
}

// Runs the event loop until the task is done. A task that throws would hang
// QCoro::waitFor, so the error is caught inside the coroutine.
template<typename T>
Outcome<T> await(QCoro::Task<T> task)
{
    return QCoro::waitFor(capture(std::move(task)));
}

constexpr qint64 MiB = 1024 * 1024;
inline const QByteArray utf8Bom("\xEF\xBB\xBF");

inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

// The file's bytes, or "<missing>".
QByteArray readAll(const QString &path);

// The text in another encoding, converted by the iconv tool: fixtures made by an
// independent encoder. A conversion that fails ends the test run.
QByteArray iconv(const QString &text, const char *encoding);

// Every file left in a folder, hidden ones included: a test's stand-in for the
// system's temporary folder must be empty after each run.
QStringList temporaryFiles(const QTemporaryDir &folder);

// "line N" lines from first on, each with its line feed, N written with at
// least digits digits, so a fixture's lines are told apart by their text.
QByteArray numberedLines(int count, int digits = 1, int first = 1);
// "line 000001" to the count, twelve bytes a line with its line feed, the last
// without one, so a byte offset names its line; lineText is one of them.
QByteArray fixedWidthLines(int count);
QString lineText(qint64 line);
// The window line, from 0, as the text surface counts them.
QString windowLine(const QString &text, qsizetype index);

// Opens a fixture the way the screen does; a fixture that cannot be opened
// ends the test run.
inline OpenedFilePtr openFile(const QString &path)
{
    const auto opened = await(FileWindowService().open(path));
    if (!opened.value)
        qFatal("cannot open fixture %s", qPrintable(path));
    return *opened.value;
}

// Root reads and writes everything; to see a permission failure the test drops
// its effective user for a moment. Does nothing when not run as root.
class AsUnprivilegedUser
{
public:
    AsUnprivilegedUser() : m_wasRoot(::geteuid() == 0)
    {
        if (m_wasRoot && ::seteuid(65534) != 0)
            qFatal("cannot drop privileges");
    }
    ~AsUnprivilegedUser()
    {
        if (m_wasRoot && ::seteuid(0) != 0)
            qFatal("cannot restore privileges");
    }
    AsUnprivilegedUser(const AsUnprivilegedUser &) = delete;
    AsUnprivilegedUser &operator=(const AsUnprivilegedUser &) = delete;

private:
    bool m_wasRoot;
};

// Holds every thread of the global pool, so one-shot work (window loads, chunk
// reads) waits in its queue until release().
class BlockedPool
{
public:
    BlockedPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount()), m_release(std::make_shared<QSemaphore>())
    {
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start([release = m_release] { release->acquire(); });
    }
    ~BlockedPool() { release(); }
    BlockedPool(const BlockedPool &) = delete;
    BlockedPool &operator=(const BlockedPool &) = delete;

    void release()
    {
        m_release->release(m_threads);
        m_threads = 0;
    }

private:
    int m_threads;
    // Shared with the blocking tasks: one whose thread was still busy starts
    // only after release(), maybe after this object is gone, and must still
    // find its permit rather than wait on freed memory and hang the pool (and
    // with it the test's exit) for good.
    std::shared_ptr<QSemaphore> m_release;
};

} // namespace TestSupport
