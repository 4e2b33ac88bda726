#include "temporary_file.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QThreadPool>

#include <chrono>

namespace {

// A clash that keeps coming back is somebody squatting on the names; give up
// rather than spin.
constexpr int maxAttempts = 10'000;

} // namespace

std::vector<CreatedTemporaryFile> createTemporaryFiles(const QStringList &namePatterns)
{
    const QString folder = QDir::tempPath();
    qint64 stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    for (int attempt = 0; attempt < maxAttempts; ++attempt, ++stamp) {
        std::vector<CreatedTemporaryFile> files;
        for (const QString &pattern : namePatterns) {
            const QString path = folder + QDir::separator() + pattern.arg(stamp);
            std::optional<RandomAccessFile> file = RandomAccessFile::tryCreateExclusive(path);
            if (!file)
                break;
            files.push_back(CreatedTemporaryFile{std::move(*file), TemporaryFile(path)});
        }
        if (files.size() == size_t(namePatterns.size()))
            return files;
    }
    throw FileSystemError(QStringLiteral("No free temporary file name"), folder);
}

std::shared_ptr<const TemporaryFile> shareTemporaryFile(TemporaryFile file)
{
    return std::shared_ptr<const TemporaryFile>(new TemporaryFile(std::move(file)), [](const TemporaryFile *last) {
        const QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            QThreadPool::globalInstance()->start([last] { delete last; });
        else
            delete last;
    });
}
