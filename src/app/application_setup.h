#pragma once

class QApplication;

// Names the application, gives it the theme and keeps Qt from reading or
// writing settings: what every run of the screen needs before its first window.
void setUpApplication(QApplication &application);
