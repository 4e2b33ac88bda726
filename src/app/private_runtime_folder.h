#pragma once

#include <QString>

// Qt keeps its runtime files in the folder the session names in
// XDG_RUNTIME_DIR. Without one it makes "runtime-<user>" in the temporary
// folder, and with TMPDIR naming a folder that does not exist, that is the
// root folder ("/runtime-root"). So where the session names none, the program
// makes a private folder for its own life before Qt starts: owner-only, in the
// temporary folder or, when that is missing, in the user's cache, and removed
// with this object. One object per process, made before the QApplication.
class PrivateRuntimeFolder
{
public:
    PrivateRuntimeFolder();
    ~PrivateRuntimeFolder();
    PrivateRuntimeFolder(const PrivateRuntimeFolder &) = delete;
    PrivateRuntimeFolder &operator=(const PrivateRuntimeFolder &) = delete;

    // The folder made, or empty when the session has one or none could be made
    // (Qt then falls back as before).
    const QString &path() const { return m_path; }

private:
    QString m_path;
};
