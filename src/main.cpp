#include "application_setup.h"
#include "termination_signals.h"
#include "viewer_screen.h"
#include "viewer_screen_state.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setUpApplication(application);
    // A logout or a shutdown ends the program as closing its window does:
    // running work is cancelled and every temporary file removed. Open dialogs
    // close too, and their own event loops end with the main one.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &application, [] {
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
    });
    auto *screen = new ViewerScreen;
    screen->setAttribute(Qt::WA_DeleteOnClose);
    screen->show();
    // The one argument there is: a file to open, as "Open with" passes it.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        screen->state()->openPath(arguments.at(1));
    return application.exec();
}
