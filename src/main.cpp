#include "termination_signals.h"
#include "theme.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    HeronmillApp::apply(application);
    // A logout or a shutdown ends the program as closing its window does:
    // running work is cancelled and every temporary file removed. Open dialogs
    // close too, and their own event loops end with the main one.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &application, [] {
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
    });
    QWidget *screen = HeronmillApp::build();
    screen->setAttribute(Qt::WA_DeleteOnClose);
    screen->show();
    return application.exec();
}
