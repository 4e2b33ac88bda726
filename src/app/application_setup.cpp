#include "application_setup.h"

#include "brand.h"
#include "theme.h"

#include <QApplication>
#include <QSettings>

void setUpApplication(QApplication &application)
{
    application.setApplicationName(QLatin1String(applicationTitle));
    application.setApplicationDisplayName(QLatin1String(applicationTitle));
    Theme::apply(application);
    // Nothing persists between runs, though Qt's file dialog saves its folder
    // history on closing, synchronously. Settings files are pointed beneath the
    // program's own file, where no folder can be made, so they are neither read
    // nor written. (The registry and macOS preferences ignore these paths.)
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QCoreApplication::applicationFilePath());
    }
}
