#include "theme.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace {

// The colour Qt's style sheet parser reads back from the text.
QColor readByStyleSheet(const QString &css)
{
    QLabel label;
    label.setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(css));
    label.ensurePolished();
    return label.palette().color(QPalette::WindowText);
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void styleSheetsReadEveryColourBackExactly_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::newRow("accent") << Theme::accent;
        QTest::newRow("white") << QColor(Qt::white);
        QTest::newRow("black") << QColor(Qt::black);
        // A fraction of 1 at most, which Qt truncates, or an alpha of 1,
        // which rgba() reads as opaque, would come back wrong.
        for (int alpha = 0; alpha < 255; ++alpha)
            QTest::addRow("alpha %d", alpha) << QColor(0x0F, 0x17, 0x2A, alpha);
    }

    void styleSheetsReadEveryColourBackExactly()
    {
        QFETCH(QColor, colour);
        QCOMPARE(readByStyleSheet(Theme::css(colour)).rgba(), colour.rgba());
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
