/*
 * Lets tests inspect what is on disk.
 */
#include "test_support.h"

namespace TestSupport {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // The marker tells a failed open from an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList temporaryFiles(const QTemporaryDir &folder)
{
    return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
}

} // namespace TestSupport
