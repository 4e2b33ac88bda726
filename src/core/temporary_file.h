#pragma once

#include "random_access_file.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// A path whose file is deleted when the owner goes away, unless it was handed
// over with release(). A worker's result travels in one of these, so a result
// that is dropped anywhere (a cancelled run, a closed mailbox) takes its file
// with it.
class TemporaryFile
{
public:
    TemporaryFile() = default;
    explicit TemporaryFile(QString path) : m_path(std::move(path)) {}
    TemporaryFile(TemporaryFile &&other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    TemporaryFile &operator=(TemporaryFile &&other) noexcept
    {
        if (this != &other) {
            removeFileQuietly(m_path);
            m_path = std::exchange(other.m_path, {});
        }
        return *this;
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile() { removeFileQuietly(m_path); }

    const QString &path() const { return m_path; }
    QString release() { return std::exchange(m_path, {}); }

private:
    QString m_path;
};

// Hands a file to shared owners; the last one to let go deletes it. Unlinking a
// multi-GB file takes long, so a last owner on the UI thread leaves the
// deletion to the thread pool.
std::shared_ptr<const TemporaryFile> shareTemporaryFile(TemporaryFile file);

struct CreatedTemporaryFile
{
    RandomAccessFile file;
    TemporaryFile owner;
};

// The system's temporary folder. Fails naming the folder when it does not
// exist, so nothing is ever created elsewhere in its place.
QString temporaryFolder();

// Creates one new file per name pattern in the system's temporary folder, all
// with the same stamp T replacing "%1": the microseconds since 1970, "-" and 16
// random hexadecimal digits from the system's generator, so no other user can
// foresee a name and take it first. Each file is made exclusively and
// owner-only, never through a link. When any name is taken, every file of this
// attempt is removed and another suffix is tried.
std::vector<CreatedTemporaryFile> createTemporaryFiles(const QStringList &namePatterns);

namespace internal {

// The same in a given folder at a given clock reading, the suffixes drawn
// from random.
std::vector<CreatedTemporaryFile> createTemporaryFilesIn(const QString &folder, const QStringList &namePatterns,
                                                       qint64 microseconds, const std::function<quint64()> &random);

} // namespace internal
