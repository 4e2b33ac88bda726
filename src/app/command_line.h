#pragma once

#include <QString>
#include <QStringList>

// What the program is asked on its command line. Options are the program's
// own (--help, --version); everything else names files, also after "--". Qt
// is never shown the arguments, so a file named like one of Qt's options
// (-reverse, -style) opens as a file rather than changing the window.
struct CommandLine
{
    enum class Action { run, showHelp, showVersion, refuse };

    Action action = Action::run;
    // The help, the version, or what was wrong and how to ask for help.
    QString text;
    // The files named, in order; only the first is shown.
    QStringList files;
    // Said when more than one file is named.
    QString note;
};

// arguments: the program's name first, as the system passed them.
CommandLine parseCommandLine(const QStringList &arguments);
