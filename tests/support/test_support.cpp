/*
 * Builds fixture text and reads results back for tests. Lines carry their own number, and
 * fixedWidthLines and lineText must pad it to the same six digits for their texts to agree.
 */
#include "test_support.h"

#include "text_lines.h"

#include <QProcess>

namespace TestSupport {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray iconv(const QString &text, const char *encoding)
{
    QProcess process;
    process.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                            QString::fromLatin1(encoding)});
    process.write(text.toUtf8());
    // Closing the channel gives iconv the end of its input, without which it would wait for more.
    process.closeWriteChannel();
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("iconv cannot convert to %s", encoding);
    return process.readAllStandardOutput();
}

QStringList temporaryFiles(const QTemporaryDir &folder)
{
    return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
}

QByteArray numberedLines(int count, int digits, int first)
{
    QByteArray bytes;
    for (int i = first; i < first + count; ++i)
        bytes += "line " + QByteArray::number(i).rightJustified(digits, '0') + '\n';
    return bytes;
}

QByteArray fixedWidthLines(int count)
{
    return numberedLines(count, 6).chopped(1);
}

QString lineText(qint64 line)
{
    return QStringLiteral("line ") + QString::number(line).rightJustified(6, QLatin1Char('0'));
}

QString windowLine(const QString &text, qsizetype index)
{
    QString found;
    qsizetype at = 0;
    // Returning false stops the walk at the wanted line; an index past the last line leaves the
    // result empty.
    forEachLine(text, [&](const TextLine &line) {
        if (at++ < index)
            return true;
        found = text.sliced(line.start, line.length());
        return false;
    });
    return found;
}

} // namespace TestSupport
