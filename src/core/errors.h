#pragma once

#include <QException>
#include <QString>

// Failures travel as exceptions from workers to the awaiting coroutine. Both are
// QException subclasses so that QFuture carries them across threads unchanged.

class FileSystemError : public QException
{
public:
    FileSystemError(QString message, QString path)
        : m_message(std::move(message)), m_path(std::move(path)), m_utf8(text().toUtf8())
    {
    }

    // A whole-file operation met the end of the file before the length measured
    // at open: what it made covers only part of the file, so it must not pass
    // for a result.
    static FileSystemError changedWhileRead(QString path)
    {
        return FileSystemError(QStringLiteral("The file changed while it was being read"), std::move(path));
    }

    const QString &message() const { return m_message; }
    const QString &path() const { return m_path; }

    // What the screen shows after its prefix, in the shape users know from the shell:
    // "/var/log/x.log: No such file or directory".
    QString text() const { return m_path.isEmpty() ? m_message : m_path + QStringLiteral(": ") + m_message; }

    const char *what() const noexcept override { return m_utf8.constData(); }
    void raise() const override { throw *this; }
    FileSystemError *clone() const override { return new FileSystemError(*this); }

private:
    QString m_message;
    QString m_path;
    QByteArray m_utf8;
};

// Content that cannot be processed as the operation requires (malformed JSON).
class FormatError : public QException
{
public:
    explicit FormatError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    const QString &message() const { return m_message; }
    QString text() const { return m_message; }

    const char *what() const noexcept override { return m_utf8.constData(); }
    void raise() const override { throw *this; }
    FormatError *clone() const override { return new FormatError(*this); }

private:
    QString m_message;
    QByteArray m_utf8;
};
