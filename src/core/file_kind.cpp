/*
 * Classifies a path by its lower-cased text; the first test that holds wins.
 */
#include "file_kind.h"

FileKind fileKind(const QString &path)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".json")))
        return FileKind::json;
    // Thus "a.filtered.json" is json, but "a.filtered.csv" is filtered.
    if (lower.contains(QLatin1String(".filtered.")))
        return FileKind::filtered;
    if (lower.endsWith(QLatin1String(".csv")))
        return FileKind::csv;
    return FileKind::text;
}
