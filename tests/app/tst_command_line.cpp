/*
 * Checks parseCommandLine against a table of argument lists, then against the exact messages it
 * returns. The parser is expected to treat a word with a leading dash as a file when such a file
 * exists, so the outcome depends on the current folder as well as on the arguments. For that
 * reason initTestCase moves the process into a temporary folder holding files with option-like
 * names before the table is run, and cleanupTestCase moves it back.
 */
#include "command_line.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The table's cells are stored as QVariant, which has to know this enum for addColumn and QFETCH
// to carry it.
Q_DECLARE_METATYPE(CommandLine::Action)

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_previousFolder;

private slots:
    // Files named like options of Qt or of the program, in the folder the
    // arguments are read in.
    void initTestCase()
    {
        m_previousFolder = QDir::currentPath();
        // Must come before the files are made: their names are relative, as are the arguments that
        // refer to them.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // No -missing or -verbose here: the rows that expect a refusal need those names to match
        // no file.
        for (const char *name : {"-reverse", "-style", "--platform", "-", "a.log", "b.log"}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    // Leaves the folder before m_dir, destroyed with the test object, removes it.
    void cleanupTestCase() { QDir::setCurrent(m_previousFolder); }

    void readsFilesAndOptions_data()
    {
        using Action = CommandLine::Action;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("nothing") << QStringList{} << Action::run << QStringList{};
        QTest::newRow("one file") << QStringList{"a.log"} << Action::run << QStringList{"a.log"};
        QTest::newRow("an absolute path") << QStringList{"/var/log/syslog"} << Action::run
                                          << QStringList{"/var/log/syslog"};
        // An existing file wins over the option reading and comes back with ./ in front; a lone
        // dash, or a name after --, is expected unchanged.
        QTest::newRow("a file named like Qt's -reverse") << QStringList{"-reverse"} << Action::run
                                                         << QStringList{"./-reverse"};
        QTest::newRow("a file named like Qt's -style") << QStringList{"-style", "a.log"} << Action::run
                                                       << QStringList{"./-style", "a.log"};
        QTest::newRow("a file named like a long option") << QStringList{"--platform"} << Action::run
                                                         << QStringList{"./--platform"};
        QTest::newRow("a file named -") << QStringList{"-"} << Action::run << QStringList{"-"};
        QTest::newRow("after --") << QStringList{"--", "-reverse"} << Action::run << QStringList{"-reverse"};
        // Behind -- a word is a file whether or not it exists, while the same word without -- is
        // refused below.
        QTest::newRow("a missing file after --") << QStringList{"--", "-missing"} << Action::run
                                                 << QStringList{"-missing"};
        QTest::newRow("-- after --") << QStringList{"--", "--"} << Action::run << QStringList{"--"};
        QTest::newRow("several files") << QStringList{"a.log", "-reverse", "b.log"} << Action::run
                                       << QStringList{"a.log", "./-reverse", "b.log"};
        QTest::newRow("--help") << QStringList{"--help"} << Action::showHelp << QStringList{};
        QTest::newRow("-h beside a file") << QStringList{"a.log", "-h"} << Action::showHelp << QStringList{};
        QTest::newRow("--version") << QStringList{"--version"} << Action::showVersion << QStringList{};
        QTest::newRow("-v") << QStringList{"-v"} << Action::showVersion << QStringList{};
        QTest::newRow("an unknown option") << QStringList{"-missing"} << Action::refuse << QStringList{};
        QTest::newRow("letters of -v in an unknown word") << QStringList{"-verbose"} << Action::refuse
                                                          << QStringList{};
        QTest::newRow("an unknown long option") << QStringList{"--missing", "a.log"} << Action::refuse
                                                << QStringList{};
    }

    void readsFilesAndOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(QStringList, files);
        const CommandLine commandLine = parseCommandLine(QStringList{"/usr/bin/moorglass"} + arguments);
        QCOMPARE(commandLine.action, action);
        QCOMPARE(commandLine.files, files);
        // The note appears from two files on: the row with three needs one, and help, version and
        // refusal rows, which list no files, must have none.
        QCOMPARE(commandLine.note.isEmpty(), files.size() < 2);
    }

    void saysWhatItPrints()
    {
        const CommandLine help = parseCommandLine({"/usr/bin/moorglass", "--help"});
        QVERIFY2(help.text.startsWith(QLatin1String("Usage: moorglass [options] [file]\n")), qPrintable(help.text));
        QVERIFY(help.text.contains(QLatin1String("--version")));
        QCOMPARE(parseCommandLine({"moorglass", "--version"}).text, QStringLiteral("Moorglass Viewer " MOORGLASS_VERSION "\n"));
        QCOMPARE(parseCommandLine({"moorglass", "-missing"}).text,
                 QStringLiteral("Unknown option 'missing'.\nTry 'moorglass --help'.\n"));
        // -reverse exists in the folder, so it counts as a file: three given, one shown, 2 others.
        QCOMPARE(parseCommandLine({"moorglass", "a.log", "b.log", "-reverse"}).note,
                 QStringLiteral("Only one file is shown at a time: showing a.log, not the other 2.\n"));
    }
};

// Without an application, as the program reads its arguments before Qt starts.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
