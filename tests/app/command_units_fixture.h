#pragma once

#include "recording_context.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

// Every tenth line an ERROR, the others INFO.
inline QByteArray logLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += (i % 10 == 0 ? "ERROR" : "INFO") + QByteArray(" request ") + QByteArray::number(i) + '\n';
    return bytes;
}

inline MatchOptions plainQuery()
{
    return {};
}

inline MatchOptions regularExpression()
{
    MatchOptions options;
    options.regularExpression = true;
    return options;
}

// What the tests of one command share: the command units joined on a
// recording context, the test's files in a folder of their own, and the
// temporary folder the filters write to, which must be empty after each test.
// A test class calls setUp from initTestCase, build from init and tearDown
// from cleanup.
class CommandUnitsFixture
{
protected:
    // A count scheduled soon after new content is shown.
    static constexpr std::chrono::milliseconds shortDelay{30};

    QTemporaryDir m_dir;
    QTemporaryDir m_temp;
    std::unique_ptr<RecordingContext> m_context;
    std::unique_ptr<CommandUnits> m_units;

    RecordingContext &context() { return *m_context; }
    const ShownContent &shown() { return m_context->content(); }
    CommandUnits &units() { return *m_units; }
    QString logFolder() const { return m_dir.filePath(QStringLiteral("logs")); }

    void setUp() { qputenv("TMPDIR", QFile::encodeName(m_temp.path())); }

    // Counting only where a test asks for it, by default: a count that starts
    // would overwrite the status the test checks.
    void build(std::chrono::milliseconds statisticsDelay = std::chrono::minutes(10),
               std::chrono::microseconds countPause = {}, QString logs = {})
    {
        m_units.reset();
        m_context = std::make_unique<RecordingContext>(logs.isEmpty() ? logFolder() : logs, countPause);
        m_units = joinedUnits(*m_context, statisticsDelay);
    }

    void tearDown()
    {
        m_context->dispose();
        QTRY_COMPARE(m_context->fakeHost.pendingFrames, 0);
        m_units.reset();
        m_context.reset();
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::temporaryFiles(m_temp), QStringList(), 30000);
    }

    // Opened as from the dialog.
    void open(const QString &path)
    {
        context().fakeHost.openAnswers.append(path);
        QCoro::waitFor(units().open.openFile());
        QVERIFY2(shown().displayFile() && shown().displayFile()->path == path, qPrintable(context().status()));
    }

    void search(const QString &query, bool forward = true)
    {
        QCoro::waitFor(units().search.search(forward, query, plainQuery()));
    }

    void filter(const QString &query, MatchOptions options = plainQuery())
    {
        QCoro::waitFor(units().filter.apply(query, options));
    }

    qint64 matchOffset() { return units().search.lastMatch() ? units().search.lastMatch()->offset : -1; }

    std::optional<QString> filteredPath()
    {
        if (!units().filter.result())
            return std::nullopt;
        return units().filter.result()->file()->path;
    }
};
