/*
 * Checks how text is cut into lines at LF, CR and CR LF, with each visited line giving its start,
 * its end before the break and the length of that break.
 */
#include "text_lines.h"

#include <QTest>

// Each line as "start-end+break".
using Lines = QStringList;

class TestTextLines : public QObject
{
    Q_OBJECT

private slots:
    void splitsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Lines>("lines");

        QTest::newRow("empty") << QString() << Lines{"0-0+0"};
        QTest::newRow("no break") << QStringLiteral("abc") << Lines{"0-3+0"};
        QTest::newRow("final LF opens an empty line") << QStringLiteral("a\n") << Lines{"0-1+1", "2-2+0"};
        QTest::newRow("CR LF is one break") << QStringLiteral("a\r\nb") << Lines{"0-1+2", "3-4+0"};
        QTest::newRow("lone CR") << QStringLiteral("a\rb") << Lines{"0-1+1", "2-3+0"};
        QTest::newRow("LF CR is two breaks") << QStringLiteral("\n\r") << Lines{"0-0+1", "1-1+1", "2-2+0"};
        // The first CR is a break of its own; the second joins the LF as one break of length 2.
        QTest::newRow("CR CR LF") << QStringLiteral("\r\r\n") << Lines{"0-0+1", "1-1+2", "3-3+0"};
        QTest::newRow("final CR") << QStringLiteral("a\r") << Lines{"0-1+1", "2-2+0"};
    }

    void splitsLines()
    {
        QFETCH(QString, text);
        QFETCH(Lines, lines);

        Lines seen;
        forEachLine(text, [&seen](const TextLine &line) {
            seen << QStringLiteral("%1-%2+%3").arg(line.start).arg(line.end).arg(line.breakLength);
        });
        QCOMPARE(seen, lines);
        // The text behind the last break is a line even when empty, so there is always one line
        // more than breaks.
        QCOMPARE(lineBreakCount(text), lines.size() - 1);
    }

    void stopsWhenAsked()
    {
        int visited = 0;
        // The second call returns false and ends the walk before "c". The visitor above returns
        // nothing and sees all lines.
        forEachLine(u"a\nb\nc", [&visited](const TextLine &) { return ++visited < 2; });
        QCOMPARE(visited, 2);
    }
};

QTEST_GUILESS_MAIN(TestTextLines)

#include "tst_text_lines.moc"
