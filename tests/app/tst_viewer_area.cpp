/*
 * Drives a real ViewerArea through synthetic mouse events and checks what its position slider
 * reports. Spies on the area's three signals see a press, moves and a release as one drag with a
 * start, value changes and an end. Values run from 0.0 at the top to 1.0 at the bottom. Values set
 * by the program go through setSliderValue and must raise none of these signals. The last test
 * checks the surface's margins.
 */
#include "surface/text_surface.h"
#include "viewer_area.h"

#include <QSignalSpy>
#include <QTest>

class TestViewerArea : public QObject
{
    Q_OBJECT

private slots:
    void dragsReportStartValuesAndEnd()
    {
        ViewerArea area;
        area.resize(600, 400);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        PositionSlider *slider = area.slider();
        QSignalSpy started(&area, &ViewerArea::sliderDragStarted);
        QSignalSpy changed(&area, &ViewerArea::sliderValueChanged);
        QSignalSpy ended(&area, &ViewerArea::sliderDragEnded);
        const int x = slider->width() / 2;

        // int() drops part of a pixel, so the value reported for this press is only near 0.25,
        // hence the tolerance of 0.01 below.
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(x, int(slider->yForValue(0.25))));
        QTest::mouseMove(slider, QPoint(x, int(slider->yForValue(0.75))));
        // The release 50 pixels below the slider must still belong to the drag, with its value
        // held at 1.0.
        QTest::mouseMove(slider, QPoint(x, slider->height() + 50));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(x, slider->height() + 50));
        QCOMPARE(started.size(), 1);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].toDouble(), 1.0);
        QVERIFY(changed.size() >= 2);
        QVERIFY(std::abs(changed[0][0].toDouble() - 0.25) < 0.01);
        QCOMPARE(area.sliderValue(), 1.0);

        // A click on the track is a drag that starts and ends at once, at the top here.
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, 0));
        QCOMPARE(started.size(), 2);
        QCOMPARE(ended.size(), 2);
        QCOMPARE(ended[1][0].toDouble(), 0.0);
    }

    void programUpdatesAndDisabledSliderStaySilent()
    {
        ViewerArea area;
        area.resize(600, 400);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QSignalSpy started(&area, &ViewerArea::sliderDragStarted);
        QSignalSpy changed(&area, &ViewerArea::sliderValueChanged);
        QSignalSpy ended(&area, &ViewerArea::sliderDragEnded);

        area.setSliderValue(0.4);
        QCOMPARE(area.sliderValue(), 0.4);
        // A value out of range is limited rather than refused: 7 becomes 1.0.
        area.setSliderValue(7);
        QCOMPARE(area.sliderValue(), 1.0);

        area.setSliderEnabled(false);
        PositionSlider *slider = area.slider();
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, 20));
        QCOMPARE(started.size() + changed.size() + ended.size(), 0);
        // The click near the top would have moved an enabled slider away from 1.0.
        QCOMPARE(area.sliderValue(), 1.0);
    }

    void disablingMidDragEndsTheDrag()
    {
        ViewerArea area;
        area.resize(600, 400);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QSignalSpy ended(&area, &ViewerArea::sliderDragEnded);
        PositionSlider *slider = area.slider();
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, int(slider->yForValue(0.5))));
        // No release is sent, so the end signal can come only from disabling, and it carries the
        // last dragged value.
        area.setSliderEnabled(false);
        QCOMPARE(ended.size(), 1);
        QVERIFY(std::abs(ended[0][0].toDouble() - 0.5) < 0.01);
    }

    void surfaceSitsBesideTheStrip()
    {
        ViewerArea area;
        area.resize(600, 400);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QRect surface = area.surface()->geometry();
        QCOMPARE(surface.left(), 15);
        QCOMPARE(surface.top(), 13);
        // QRect::right() is left + width - 1, hence the extra 1. With a strip of w pixels the
        // surface is 600 - 15 - 15 - w wide.
        QCOMPARE(area.width() - 15 - surface.right() - 1, ViewerArea::stripWidth);
        // By the same count the bottom is 388 in a height of 400, which makes the surface 376
        // pixels high.
        QCOMPARE(area.height() - 11 - surface.bottom() - 1, 0);
    }
};

QTEST_MAIN(TestViewerArea)
#include "tst_viewer_area.moc"
