/*
 * Makes sets of new files that share one random name stamp, and passes a single file to shared
 * owners whose last one deletes it. createTemporaryFiles() checks the folder, reads the clock once
 * and hands both, with the system generator, to createTemporaryFilesIn(), which tries whole sets
 * until one is complete. A folder or a free name that can't be found ends in a FileSystemError.
 */
#include "temporary_file.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>

#include <chrono>

namespace {

// Random names clash only when somebody can read the generator; give up
// rather than spin.
constexpr int maxAttempts = 100;

QString stamp(qint64 microseconds, quint64 suffix)
{
    // The suffix is zero-padded to 16 digits: 255 at microsecond 5 gives "5-00000000000000ff".
    return QStringLiteral("%1-%2").arg(microseconds).arg(suffix, 16, 16, QLatin1Char('0'));
}

} // namespace

QString temporaryFolder()
{
    const QString folder = QDir::tempPath();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    // Qt answers an empty path for a TMPDIR that does not exist, which joined
    // to a name would point at the root folder.
    const QString asked = qEnvironmentVariable("TMPDIR");
    throw FileSystemError(QStringLiteral("Temporary folder not found"), folder.isEmpty() ? asked : folder);
}

std::vector<CreatedTemporaryFile> createTemporaryFiles(const QStringList &namePatterns)
{
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return internal::createTemporaryFilesIn(temporaryFolder(), namePatterns, now,
                                            [] { return QRandomGenerator::system()->generate64(); });
}

std::shared_ptr<const TemporaryFile> shareTemporaryFile(TemporaryFile file)
{
    // The deleter runs on whichever thread drops the last reference. Without an application object
    // it deletes in place, as on a worker thread.
    return std::shared_ptr<const TemporaryFile>(new TemporaryFile(std::move(file)), [](const TemporaryFile *last) {
        const QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            QThreadPool::globalInstance()->start([last] { delete last; });
        else
            delete last;
    });
}

namespace internal {

std::vector<CreatedTemporaryFile> createTemporaryFilesIn(const QString &folder, const QStringList &namePatterns,
                                                       qint64 microseconds, const std::function<quint64()> &random)
{
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const QString name = stamp(microseconds, random());
        // Declared inside the loop, so a failed attempt destroys the owners collected so far, and
        // their files with them, before another suffix is drawn.
        std::vector<CreatedTemporaryFile> files;
        for (const QString &pattern : namePatterns) {
            const QString path = folder + QDir::separator() + pattern.arg(name);
            std::optional<RandomAccessFile> file = RandomAccessFile::tryCreateExclusive(path);
            if (!file)
                break;
            files.push_back(CreatedTemporaryFile{std::move(*file), TemporaryFile(path)});
        }
        // The inner loop stops at the first file that can't be made, so only a complete set has
        // this size. An empty pattern list succeeds at once with no files.
        if (files.size() == size_t(namePatterns.size()))
            return files;
    }
    throw FileSystemError(QStringLiteral("No free temporary file name"), folder);
}

} // namespace internal
