#pragma once

#include <QString>

// What a file is, from its name alone in any letter case: the kind decides the
// window's byte budget, whether its edges snap to lines, what statistics count
// and which filter runs. A filter result is known by ".filtered." in its name.
enum class FileKind { json, filtered, csv, text };

FileKind fileKind(const QString &path);

inline bool isJson(const QString &path)
{
    return fileKind(path) == FileKind::json;
}
