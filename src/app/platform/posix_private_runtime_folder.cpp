// The POSIX part of private_runtime_folder.h. Another system replaces this unit.

#include "private_runtime_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace {

// Where the folder goes: the temporary folder when it exists, else the user's
// cache (XDG_CACHE_HOME, or .cache in the home folder), made if missing.
QString parentFolder()
{
    const QString temporary = QDir::tempPath();
    if (!temporary.isEmpty() && QFileInfo(temporary).isDir())
        return temporary;
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return QDir().mkpath(cache) ? cache : QString();
}

} // namespace

PrivateRuntimeFolder::PrivateRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QString parent = parentFolder();
    if (parent.isEmpty())
        return;
    // mkdtemp makes it owner-only under a name nobody could take first.
    QByteArray name = QFile::encodeName(parent + QStringLiteral("/moorglass-runtime-XXXXXX"));
    if (!::mkdtemp(name.data()))
        return;
    m_path = QFile::decodeName(name);
    ::setenv("XDG_RUNTIME_DIR", name.constData(), 1);
}

PrivateRuntimeFolder::~PrivateRuntimeFolder()
{
    if (m_path.isEmpty())
        return;
    QDir(m_path).removeRecursively();
    ::unsetenv("XDG_RUNTIME_DIR");
}
