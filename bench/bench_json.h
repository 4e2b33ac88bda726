#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// One JSON object with its fields in insertion order, written by hand because
// window text may hold lone surrogates that a UTF-8 JSON library would mangle.
class BenchJson
{
public:
    BenchJson &add(const char *key, qint64 value);
    BenchJson &add(const char *key, int value) { return add(key, qint64(value)); }
    BenchJson &add(const char *key, bool value);
    BenchJson &add(const char *key, double value);
    BenchJson &add(const char *key, std::optional<qint64> value);
    BenchJson &add(const char *key, QStringView value);
    BenchJson &add(const char *key, const char *value) { return add(key, QString::fromUtf8(value)); }
    // A value that is already JSON text (an array, a nested object).
    BenchJson &addRaw(const char *key, const QString &json);

    QString toString() const;

    // The string as a JSON literal: valid surrogate pairs as UTF-8, lone
    // surrogates and control characters as \uXXXX escapes.
    static QString quote(QStringView text);

private:
    QList<QString> m_fields;
};
