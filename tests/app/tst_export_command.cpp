/*
 * Saves filter results to files and checks the bytes written, the status and what is left running.
 * A test opens a log, filters it, queues the answer to the save dialog in the fake host, and only
 * then awaits saveFilteredAs(), which asks the host for a destination. The refusal and failure
 * tests also check that the source or the shown result is untouched. The suggested names are
 * tested directly on the command's function, without any file.
 */
#include "command_units_fixture.h"

#include <QFileInfo>
#include <QTest>

#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

// Saving the filter result, on the units of a recording context.
class TestExportCommand : public QObject, private CommandUnitsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void init() { build(); }
    void cleanup() { tearDown(); }

    void savingWritesTheLinesWithoutLabels()
    {
        // A short delay, so that a count of the result is under way or already done when the save
        // begins.
        build(20ms);
        open(writeFile(m_dir, QStringLiteral("app.log"), logLines(2000)));
        filter(QStringLiteral("ERROR"));
        QTRY_VERIFY(context().isCounting() || shown().statistics());
        // Either case can happen, depending on how fast the count runs; what to expect after the
        // save depends on it.
        const bool wasCounting = context().isCounting();
        const QString destination = m_dir.filePath(QStringLiteral("saved.log"));
        context().fakeHost.saveAnswers.append(destination);
        QCoro::waitFor(units().exports.saveFilteredAs());
        QCOMPARE(context().fakeHost.suggestedSaveNames, QStringList{QStringLiteral("app-filtered.log")});
        QByteArray expected;
        for (const QByteArray &line : logLines(2000).split('\n'))
            if (line.contains("ERROR"))
                expected += line + '\n';
        QCOMPARE(readAll(destination), expected);
        // A count that goes on sets its own status over the message about the save, so that
        // message can be checked only when no count was running.
        if (wasCounting)
            QVERIFY(context().isCounting()); // stopped for the save, started again after it
        else
            QCOMPARE(context().status(), QStringLiteral("Filtered view saved to ") + destination);
        QTRY_VERIFY(shown().statistics().has_value());
        // Every tenth of the 2000 lines matches: 200 lines, and the empty one after the last
        // newline.
        QCOMPARE(shown().statistics()->lineCount, 201);
    }

    void savingOntoTheResultOrTheSourceIsRefused()
    {
        const QString source = writeFile(m_dir, QStringLiteral("keep.log"), logLines(50));
        open(source);
        filter(QStringLiteral("ERROR"));
        const QString link = m_dir.filePath(QStringLiteral("link-to-keep.log"));
        QVERIFY(QFile::link(source, link));
        const QString hardLink = m_dir.filePath(QStringLiteral("hard-link-to-keep.log"));
        // A hard link has a path of its own and no target to resolve, so comparing paths can't
        // reveal that it is the source; the file's identity has to be compared.
        QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(hardLink).constData()), 0);
        // A refusal leaves the filter applied, so each round tries to save the same result: onto
        // itself, the source, and the source's two other names.
        for (const QString &destination : {*filteredPath(), source, link, hardLink}) {
            context().fakeHost.saveAnswers.append(destination);
            QCoro::waitFor(units().exports.saveFilteredAs());
            QCOMPARE(context().status(), QStringLiteral("Choose a different destination filename"));
        }
        // A save that got through would have left the 5 matching lines in place of the 50.
        QCOMPARE(readAll(source), logLines(50));
    }

    // A save that cannot write says why, keeps it in the error log, and leaves
    // the result shown and nothing busy.
    void aFailedSaveSaysWhyAndLeavesNothingBusy()
    {
        open(writeFile(m_dir, QStringLiteral("app.log"), logLines(200)));
        filter(QStringLiteral("ERROR"));
        const OpenedFilePtr result = shown().displayFile();
        // The missing folder makes the write fail after the destination has been accepted.
        const QString destination = m_dir.filePath(QStringLiteral("no-such-folder/saved.log"));
        context().fakeHost.saveAnswers.append(destination);
        QCoro::waitFor(units().exports.saveFilteredAs());
        QVERIFY2(context().status().startsWith(QStringLiteral("Could not save filtered view: ")),
                 qPrintable(context().status()));
        // The failure is recorded once, in the same words as the status.
        QCOMPARE(context().failures, QStringList{context().status()});
        QCOMPARE(context().logged.size(), 1);
        QVERIFY(!context().isBusy());
        QCOMPARE(context().progress(), std::nullopt);
        QCOMPARE(shown().displayFile(), result);
        QVERIFY(!QFileInfo::exists(destination));
    }

    void savingWithoutAFilterDoesNothing()
    {
        open(writeFile(m_dir, QStringLiteral("plain.log"), "x\n"));
        QCoro::waitFor(units().exports.saveFilteredAs());
        // No suggested name means that the host was not asked for a destination at all.
        QVERIFY(context().fakeHost.suggestedSaveNames.isEmpty());
        QCOMPARE(context().status(), QStringLiteral("File opened"));
    }

    // The last dot divides name from extension, so "app.2026.log" keeps "app.2026". A name without
    // an extension gets .txt, and a leading dot alone does not begin one: ".bashrc" stays whole.
    void suggestedNames_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("suggestion");
        QTest::newRow("log") << "/var/log/server.log" << "server-filtered.log";
        QTest::newRow("json") << "/d/data.json" << "data-filtered.json";
        QTest::newRow("no extension") << "/d/notes" << "notes-filtered.txt";
        QTest::newRow("dot file") << "/home/u/.bashrc" << ".bashrc-filtered.txt";
        QTest::newRow("two dots") << "/d/app.2026.log" << "app.2026-filtered.log";
    }

    void suggestedNames()
    {
        QFETCH(QString, source);
        QFETCH(QString, suggestion);
        QCOMPARE(ExportCommand::suggestedFilteredName(source), suggestion);
    }
};

QTEST_MAIN(TestExportCommand)
#include "tst_export_command.moc"
