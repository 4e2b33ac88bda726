/*
 * Turns the argument list into a CommandLine that tells the caller to run, to show a text or to
 * refuse; nothing is printed and the program does not exit here. Arguments are first rewritten so
 * that existing files with a leading dash look like plain paths, then given to Qt's parser. A
 * parse error outranks help, help outranks version, and files are read only when none of these
 * applies.
 */
#include "command_line.h"

#include "brand.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <algorithm>

namespace {

// Needs an argument that starts with a dash, as the first character is cut off unseen. The rest
// must equal a whole name: "-h" and "--help" match, "--help=x" does not.
bool isOptionName(const QList<QCommandLineOption> &options, const QString &argument)
{
    const QString name = argument.sliced(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    return std::any_of(options.cbegin(), options.cend(),
                       [&name](const QCommandLineOption &option) { return option.names().contains(name); });
}

// Before "--", an argument that starts with "-", is no option of ours and
// names an existing file is that file; "./" keeps the parser from reading it
// as an option.
QStringList existingFilesMarked(QStringList arguments, const QList<QCommandLineOption> &options)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        // The option test comes first, so a file named "-h" cannot hide the help. With
        // "-notes.txt" in the current folder the argument becomes "./-notes.txt"; without it, the
        // argument stays and the parser refuses it as unknown. A lone "-" is left alone.
        if (argument.size() > 1 && argument.startsWith(QLatin1Char('-')) && !isOptionName(options, argument)
            && QFileInfo::exists(argument))
            arguments[i] = QLatin1String("./") + argument;
    }
    return arguments;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(applicationTitle)
                                     + QStringLiteral(": a viewer for text files larger than memory."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("The file to show; a name after -- is always a file."),
                                 QStringLiteral("[file]"));
    // "-reverse" is one unknown option, not seven letters of which one asks
    // for the version.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    CommandLine commandLine;
    // parse() only reports failure, where process() would print and exit by itself. Both steps get
    // the same two options, so they agree on what an option is.
    if (!parser.parse(existingFilesMarked(arguments, {help, version}))) {
        commandLine.action = CommandLine::Action::refuse;
        commandLine.text = parser.errorText() + QStringLiteral("\nTry '%1 --help'.\n").arg(arguments.value(0));
        return commandLine;
    }
    if (parser.isSet(help)) {
        commandLine.action = CommandLine::Action::showHelp;
        // Qt names the program only once a QApplication exists, which help
        // does without.
        commandLine.text = parser.helpText().replace(QLatin1String("<executable_name>"),
                                                     QFileInfo(arguments.value(0)).fileName());
        return commandLine;
    }
    if (parser.isSet(version)) {
        commandLine.action = CommandLine::Action::showVersion;
        commandLine.text = QLatin1String(applicationTitle) + QStringLiteral(" " MOORGLASS_VERSION "\n");
        return commandLine;
    }
    commandLine.files = parser.positionalArguments();
    // Until there are tabs.
    if (commandLine.files.size() > 1)
        commandLine.note = QStringLiteral("Only one file is shown at a time: showing %1, not the other %2.\n")
                               .arg(commandLine.files.first())
                               .arg(commandLine.files.size() - 1);
    return commandLine;
}
