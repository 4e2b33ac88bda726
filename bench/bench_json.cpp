/*
 * Keeps a list of finished "key": value texts and joins them into one object only when the text is
 * asked for. The typed add overloads turn their value into JSON text and meet in addRaw, which
 * quotes the key and appends the pair, while quote does the escaping for keys and string values
 * alike. A key added twice is written twice.
 */
#include "bench_json.h"

BenchJson &BenchJson::add(const char *key, qint64 value)
{
    return addRaw(key, QString::number(value));
}

BenchJson &BenchJson::add(const char *key, bool value)
{
    return addRaw(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

BenchJson &BenchJson::add(const char *key, double value)
{
    // Nine significant digits at most. The value must be finite, since JSON has no form for inf or
    // nan.
    return addRaw(key, QString::number(value, 'g', 9));
}

BenchJson &BenchJson::add(const char *key, std::optional<qint64> value)
{
    return addRaw(key, value ? QString::number(*value) : QStringLiteral("null"));
}

BenchJson &BenchJson::add(const char *key, QStringView value)
{
    return addRaw(key, quote(value));
}

BenchJson &BenchJson::addRaw(const char *key, const QString &json)
{
    m_fields.append(quote(QString::fromUtf8(key)) + QStringLiteral(": ") + json);
    return *this;
}

QString BenchJson::toString() const
{
    return QLatin1Char('{') + m_fields.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString BenchJson::quote(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // The length is tested before the next unit is read, so a high surrogate at the very end
        // counts as lone and gets escaped below.
        const bool pairStart = QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pairStart) {
            out += text[i];
            // Steps over the low half too, or the next round would take it for a lone surrogate.
            out += text[++i];
        } else if (unit == u'"' || unit == u'\\') {
            out += QLatin1Char('\\');
            out += QChar(unit);
        } else if (unit == u'\n') {
            out += QLatin1String("\\n");
        } else if (unit == u'\r') {
            out += QLatin1String("\\r");
        } else if (unit == u'\t') {
            out += QLatin1String("\\t");
        } else if (unit < 0x20 || QChar::isSurrogate(unit)) {
            out += QStringLiteral("\\u%1").arg(int(unit), 4, 16, QLatin1Char('0'));
        } else {
            out += QChar(unit);
        }
    }
    out += QLatin1Char('"');
    return out;
}
