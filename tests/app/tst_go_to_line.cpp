#include "go_to_input.h"
#include "go_to_line.h"
#include "recording_context.h"
#include "statistics_schedule.h"
#include "test_support.h"
#include "text_lines.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

// Going to a line, an offset or a percentage of the displayed file, on a
// recording context: what is shown, marked and said.
class TestGoToLine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<RecordingContext> m_context;
    std::unique_ptr<StatisticsSchedule> m_schedule;
    std::unique_ptr<GoToLine> m_goToLine;

    RecordingContext &context() { return *m_context; }
    const ShownContent &shown() { return m_context->content(); }

    void count()
    {
        QCoro::waitFor(m_schedule->start(shown().displayFile()));
        QVERIFY2(shown().statistics() && !context().isCounting(), qPrintable(context().status()));
    }

    // The marked line is the line, numbered when the count or the scan tells.
    void verifyMarked(qint64 line, bool numbered)
    {
        QVERIFY(shown().markedLine());
        const qsizetype marked = *shown().markedLine();
        QCOMPARE(windowLine(shown().window()->text, marked), lineText(line));
        QCOMPARE(context().installs.constLast().markedLine, marked);
        if (numbered)
            QCOMPARE(shown().startLine() + marked, line);
    }

private slots:
    void init()
    {
        // Counted only where a test asks for it.
        m_context = std::make_unique<RecordingContext>(m_dir.filePath(QStringLiteral("logs")));
        m_schedule = std::make_unique<StatisticsSchedule>(*m_context, 10min);
        m_goToLine = std::make_unique<GoToLine>(*m_context, *m_schedule);
    }

    void cleanup()
    {
        m_goToLine.reset();
        m_schedule.reset();
        m_context.reset();
    }

    // Each target runs before and after counting. A line is found and named either way, while an
    // offset or percentage is reported as a byte until the count can turn it into a line.
    void theTargetStandsMarkedAtTheTop_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<qint64>("line");
        QTest::addColumn<QString>("status");

        for (const bool counted : {false, true}) {
            const char *when = counted ? "counted" : "before counting";
            QTest::addRow("a line, %s", when) << QStringLiteral("3217") << counted << qint64(3217)
                                              << QStringLiteral("At line 3,217");
            QTest::addRow("a grouped line, %s", when) << QStringLiteral(" 3,217 ") << counted << qint64(3217)
                                                      << QStringLiteral("At line 3,217");
            QTest::addRow("the first line, %s", when) << QStringLiteral("1") << counted << qint64(1)
                                                      << QStringLiteral("At line 1");
            // A line past the end leads to the last line instead of a refusal.
            QTest::addRow("past the end, %s", when) << QStringLiteral("99999") << counted << qint64(5000)
                                                    << QStringLiteral("At line 5,000");
            // Byte 38,400 is the first of line 3,201, byte 38,405 in its middle.
            QTest::addRow("a byte offset, %s", when)
                << QStringLiteral("@38405") << counted << qint64(3201)
                << (counted ? QStringLiteral("At line 3,201") : QStringLiteral("At byte 38,405"));
            QTest::addRow("a hexadecimal offset, %s", when)
                << QStringLiteral("0x9600") << counted << qint64(3201)
                << (counted ? QStringLiteral("At line 3,201") : QStringLiteral("At byte 38,400"));
            QTest::addRow("a percentage, %s", when)
                << QStringLiteral("50%") << counted << qint64(2501)
                << (counted ? QStringLiteral("At line 2,501") : QStringLiteral("At byte 30,000"));
        }
    }

    void theTargetStandsMarkedAtTheTop()
    {
        QFETCH(QString, input);
        QFETCH(bool, counted);
        QFETCH(qint64, line);
        QFETCH(QString, status);
        // 5,000 lines: far more than one window holds.
        context().showFile(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(5000)));
        if (counted)
            count();

        QCoro::waitFor(m_goToLine->run(input));
        QCOMPARE(context().status(), status);
        QVERIFY(!context().isBusy());
        verifyMarked(line, counted || !status.startsWith(QStringLiteral("At byte")));
        // The caret the surface puts on the marked line is where the user stands.
        const qsizetype lineStart = shown().window()->text.indexOf(lineText(line));
        QVERIFY(context().content().setSelection(TextSelection{lineStart, lineStart}, false));
        if (counted)
            QCOMPARE(shown().caretPosition(), std::optional(CaretPosition{line, 1}));
        // Without a count, the scan to a line is one the user can cancel.
        const bool scanned = !counted && !input.contains(QLatin1Char('%')) && !input.contains(QLatin1Char('@'))
                             && !input.startsWith(QLatin1String("0x"));
        QCOMPARE(context().begun.contains(Activity::scanningToLine), scanned);
    }

    // The rows break different rules: lines count from 1, a percentage ends at 100, and commas
    // must set off groups of three digits, so 32,17 fails where 3,217 passes.
    void anInputThatNamesNoPlaceIsRefused_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("words") << QStringLiteral("line ten");
        QTest::newRow("line zero") << QStringLiteral("0");
        QTest::newRow("over a hundred percent") << QStringLiteral("101%");
        QTest::newRow("badly grouped") << QStringLiteral("32,17");
        QTest::newRow("empty") << QString();
    }

    void anInputThatNamesNoPlaceIsRefused()
    {
        QFETCH(QString, input);
        context().showFile(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(5000)));
        QCoro::waitFor(m_goToLine->run(input));
        const GoToInput parsed = parseGoToInput(input);
        QVERIFY(!parsed.target);
        QCOMPARE(context().status(), parsed.refusal);
        QCOMPARE(context().installs.size(), 1);
        QVERIFY(context().begun.isEmpty());
    }

    void goingToALineWithoutAFileSaysSo()
    {
        QCoro::waitFor(m_goToLine->run(QStringLiteral("12")));
        QCOMPARE(context().status(), QStringLiteral("Open a file before going to a line"));
        QVERIFY(context().installs.isEmpty());
    }

    // The scan to a line before the count hands what it counted to the count,
    // which goes on from its last checkpoint instead of the start.
    void theCountContinuesFromTheScan()
    {
        // Three and a half chunks of the count.
        const int lines = int(3.5 * 1024 * 1024 / 12);
        context().showFile(writeFile(m_dir, QStringLiteral("long.log"), fixedWidthLines(lines)));
        QCoro::waitFor(m_goToLine->run(QStringLiteral("300000")));
        verifyMarked(300000, true);
        count();
        QCOMPARE(shown().statistics()->lineCount, lines);
        // The scan ended in the last chunk: nothing was read again.
        QCOMPARE(shown().statistics()->countedFrom, shown().sourceFile()->length);
        // The count came with the line of the window on screen.
        QCOMPARE(shown().startLine() + *shown().markedLine(), 300000);
    }

    // The window read for the target belongs to the file it was asked of: other
    // content shown meanwhile stays, and nothing is left busy.
    void aWindowThatArrivesAfterOtherContentIsDropped()
    {
        context().showFile(writeFile(m_dir, QStringLiteral("numbered.log"), fixedWidthLines(5000)));
        const NewContent other = context().openedSource(writeFile(m_dir, QStringLiteral("other.log"), "other\n"));
        BlockedPool pool;
        auto going = m_goToLine->run(QStringLiteral("@38405"));
        QVERIFY(context().isBusy());
        // Shown as another command would, before the window comes.
        context().show(other);
        pool.release();
        QCoro::waitFor(std::move(going));
        QCOMPARE(shown().displayFile(), other.document->file());
        QCOMPARE(context().installs.size(), 2);
        QVERIFY(!shown().markedLine());
        QVERIFY(!context().isBusy());
        QCOMPARE(context().status(), QStringLiteral("File opened"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(TestGoToLine)
#include "tst_go_to_line.moc"
