/*
 * Creates the window, waits for it to come to rest and destroys it again. The other methods need
 * showWindow to have run first.
 */
#include "viewer_window_fixture.h"

#include "application_setup.h"
#include "surface/text_surface.h"
#include "viewer_screen.h"
#include "viewer_screen_state.h"
#include "viewer_typography.h"

#include <QApplication>
#include <QTest>
#include <QVariantAnimation>

namespace TestSupport {

void ViewerWindowFixture::setUpApplication()
{
    ::setUpApplication(*qApp);
}

void ViewerWindowFixture::showWindow()
{
    m_screen = std::make_unique<ViewerScreen>();
    m_screen->resize(1100, 700);
    m_screen->show();
    // A failed check returns from this method only, so the caller carries on.
    QVERIFY(QTest::qWaitForWindowExposed(m_screen.get()));
}

void ViewerWindowFixture::closeWindow()
{
    m_screen.reset();
    // The zoom is set through a static call and outlives the window, so it is reset separately.
    ViewerTypography::setZoomPercent(100);
}

ViewerScreenState &ViewerWindowFixture::state()
{
    return *m_screen->state();
}

void ViewerWindowFixture::settle()
{
    const auto *animation = screen().surface()->findChild<QVariantAnimation *>();
    // Keeps processing events until all conditions hold at once, or fails on timeout.
    QTRY_VERIFY(!state().isBusy() && !state().isProgrammaticScroll() && !state().isExtendingView()
                && animation->state() != QAbstractAnimation::Running);
}

} // namespace TestSupport
