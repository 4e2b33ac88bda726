#include "theme.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    HeronmillApp::apply(application);
    QWidget *screen = HeronmillApp::build();
    screen->setAttribute(Qt::WA_DeleteOnClose);
    screen->show();
    return application.exec();
}
