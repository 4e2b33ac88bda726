#include "joined_window.h"

#include <QTest>

namespace {

// A window of text whose bytes are its UTF-16 units, one byte each.
FileWindow window(qint64 start, const QString &text, qint64 length, bool replacedInvalid = false)
{
    const qint64 end = start + text.size();
    return FileWindow{text, start, end, start == 0, end == length, replacedInvalid};
}

} // namespace

class TestJoinedWindow : public QObject
{
    Q_OBJECT

private slots:
    // Only a window that starts where the text ends, or ends where it starts, joins.
    void onlyAdjacentWindowsJoin_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<bool>("joins");
        QTest::newRow("after") << 10LL << true;
        QTest::newRow("overlapping the end") << 9LL << false;
        QTest::newRow("past the end") << 11LL << false;
    }

    void onlyAdjacentWindowsJoin()
    {
        QFETCH(qint64, start);
        QFETCH(bool, joins);
        JoinedWindow joined(window(4, QStringLiteral("ab\ncd\n"), 30));
        QCOMPARE(joined.append(window(start, QStringLiteral("ef\n"), 30)), joins);
        QCOMPARE(joined.window().text, joins ? QStringLiteral("ab\ncd\nef\n") : QStringLiteral("ab\ncd\n"));
        QCOMPARE(joined.window().end, joins ? start + 3 : 10);
    }

    // The front gains or loses the rows and line feeds of what is added or
    // dropped there, a line cut by a window's edge counting as no break.
    void theFrontChangesByWholeWindows()
    {
        JoinedWindow joined(window(6, QStringLiteral("cd\nef"), 16));
        const std::optional<JoinedWindow::FrontChange> added = joined.prepend(window(0, QStringLiteral("a\r\nb\rc"), 16));
        QVERIFY(added);
        QCOMPARE(added->units, 6);
        QCOMPARE(added->rows, 2);
        QCOMPARE(added->lineFeeds, 1);
        QVERIFY(joined.window().isStart);
        QVERIFY(joined.append(window(11, QStringLiteral("g\nhi\n"), 16, true)));
        QVERIFY(joined.window().isEnd && joined.window().replacedInvalid);

        // The middle window still holds 10 bytes: only the first goes.
        const JoinedWindow::FrontChange dropped = joined.dropFront(10);
        QCOMPARE(dropped.units, -6);
        QCOMPARE(dropped.rows, -2);
        QCOMPARE(dropped.lineFeeds, -1);
        QCOMPARE(joined.window().text, QStringLiteral("cd\nefg\nhi\n"));
        QCOMPARE(joined.window().start, 6);
        QVERIFY(!joined.window().isStart);

        // Dropping the damaged window takes its flag along.
        joined.dropBack(5);
        QCOMPARE(joined.window().text, QStringLiteral("cd\nef"));
        QCOMPARE(joined.window().end, 11);
        QVERIFY(!joined.window().isEnd && !joined.window().replacedInvalid);
        // The last window stays, whatever it holds.
        joined.dropBack(100);
        joined.dropFront(100);
        QCOMPARE(joined.window().text, QStringLiteral("cd\nef"));
    }
};

QTEST_MAIN(TestJoinedWindow)
#include "tst_joined_window.moc"
