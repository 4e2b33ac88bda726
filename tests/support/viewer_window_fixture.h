#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>

class ViewerScreen;
class ViewerScreenState;

namespace TestSupport {

// The real window a test drives offscreen, new for each test function, with a
// folder for its files. A test class derives from it after QObject and calls
// these from its initTestCase, init and cleanup slots.
class ViewerWindowFixture
{
protected:
    // The application's palette, fonts and style, as the program sets them.
    static void setUpApplication();
    // A new window, shown and exposed.
    void showWindow();
    // Closes the window; the zoom goes back to actual size for the next test.
    void closeWindow();

    ViewerScreen &screen() { return *m_screen; }
    ViewerScreenState &state();
    // Until no window loads, no animation runs and no jump of the program is pending.
    void settle();

    QTemporaryDir m_dir;
    std::unique_ptr<ViewerScreen> m_screen;
};

} // namespace TestSupport
