#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

// Reads the fuzzer's input field by field; running out yields zeros.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    unsigned byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    unsigned word() { return byte() | (byte() << 8); }
    QByteArray rest()
    {
        const QByteArray bytes(reinterpret_cast<const char *>(m_data + m_position), qsizetype(m_size - m_position));
        m_position = m_size;
        return bytes;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_position = 0;
};

// One scratch file per fuzzing process and suffix, rewritten for every input.
inline QString scratchPath(const QString &suffix)
{
    return QDir::tempPath() + QStringLiteral("/moorglass-fuzz-%1%2").arg(::getpid()).arg(suffix);
}

// Removed when the fuzzer exits, so a run leaves nothing in the temporary
// folder; a crash keeps them beside its reproducer.
inline void removeAtExit(const QString &path)
{
    // Never destroyed: it must outlive every other static the exit handler may follow.
    static QStringList *const paths = [] {
        std::atexit([] {
            for (const QString &scratch : *paths)
                QFile::remove(scratch);
        });
        return new QStringList;
    }();
    if (!paths->contains(path))
        paths->append(path);
}

inline QString writeScratchFile(const QString &suffix, const QByteArray &bytes)
{
    const QString path = scratchPath(suffix);
    removeAtExit(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    return path;
}

#define FUZZ_CHECK(condition)                                                                                  \
    do {                                                                                                       \
        if (!(condition)) {                                                                                    \
            qWarning("check failed: %s", #condition);                                                          \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (false)
