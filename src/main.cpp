#include "application_setup.h"
#include "command_line.h"
#include "private_runtime_folder.h"
#include "termination_signals.h"
#include "viewer_screen.h"
#include "viewer_screen_state.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

namespace {

QStringList decodedArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    return arguments;
}

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

} // namespace

int main(int argc, char *argv[])
{
    // Read before Qt starts, so help and version need no display.
    const CommandLine commandLine = parseCommandLine(decodedArguments(argc, argv));
    switch (commandLine.action) {
    case CommandLine::Action::showHelp:
    case CommandLine::Action::showVersion:
        print(stdout, commandLine.text);
        return 0;
    case CommandLine::Action::refuse:
        print(stderr, commandLine.text);
        return 1;
    case CommandLine::Action::run:
        break;
    }
    print(stderr, commandLine.note);
    const PrivateRuntimeFolder runtimeFolder;
    // Qt takes its own options (-reverse, -style …) out of the arguments it is
    // given; every argument here is the program's, so Qt gets only the name.
    int qtArgumentCount = 1;
    QApplication application(qtArgumentCount, argv);
    setUpApplication(application);
    // A logout or a shutdown ends the program as closing its window does:
    // running work is cancelled and every temporary file removed. Open dialogs
    // close too, and their own event loops end with the main one. The status
    // tells a calling script that a signal ended it, as the shell's convention
    // has it.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &application, [](int signalNumber) {
        QApplication::closeAllWindows();
        QCoreApplication::exit(128 + signalNumber);
    });
    auto *screen = new ViewerScreen;
    screen->setAttribute(Qt::WA_DeleteOnClose);
    screen->show();
    if (!commandLine.files.isEmpty())
        screen->state()->openPath(commandLine.files.first(), commandLine.note.trimmed());
    return application.exec();
}
