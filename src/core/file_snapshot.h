#pragma once

#include "temporary_file.h"

#include <QString>

#include <QCoroTask>

#include <memory>

// A file of the kernel's kind (under /proc or /sys) says it is empty and makes
// up its bytes as it is read, so nothing read from it twice agrees. It is shown
// from a copy read once instead: a temporary file, owner-only and created
// exclusively like every other, deleted with the last owner.
struct FileSnapshot
{
    std::shared_ptr<const TemporaryFile> copy;
    // The file had more than snapshotLimitBytes; the copy holds its start.
    bool cut = false;
};

inline constexpr qint64 snapshotLimitBytes = 64 * 1024 * 1024;

// Reads path once on a worker; fails with the file system's error, leaving no
// copy behind.
QCoro::Task<FileSnapshot> takeSnapshot(QString path);

namespace internal {

FileSnapshot snapshotWorker(const QString &path, qint64 limit);

} // namespace internal
