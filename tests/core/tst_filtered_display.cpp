#include "filtered_display.h"
#include "source_label.h"

#include <QTest>

using Lines = QList<std::optional<qint64>>;

class TestFilteredDisplay : public QObject
{
    Q_OBJECT

private slots:
    void removesLabelsAndMapsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<Lines>("lines");

        // A displayed line without a usable number still gets an entry, so an index into the list
        // stays equal to the line's index.
        const auto none = std::optional<qint64>();
        QTest::newRow("empty") << QString() << QString() << Lines{};
        QTest::newRow("three lines, no final terminator")
            << "[source line 3] a\n[source line 7] b\n[source line 12] c" << "a\nb\nc" << Lines{3, 7, 12};
        // Each terminator opens another line, so three LFs give four entries, while the empty text
        // above gives none.
        QTest::newRow("final LF adds an empty line")
            << "[source line 3] a\n[source line 7] b\n[source line 12] c\n" << "a\nb\nc\n" << Lines{3, 7, 12, none};
        QTest::newRow("CR LF counts once") << "[source line 1] a\r\n[source line 2] b\r\n" << "a\r\nb\r\n"
                                           << Lines{1, 2, none};
        QTest::newRow("lone CR splits a line") << "[source line 4] a\rb\n" << "a\rb\n" << Lines{4, none, none};
        QTest::newRow("final CR") << "[source line 4] a\r" << "a\r" << Lines{4, none};
        QTest::newRow("LF CR is two terminators") << "[source line 4] a\n\r" << "a\n\r" << Lines{4, none, none};
        QTest::newRow("leading space is not a label")
            << " [source line 5] a\n[source line 6] b" << " [source line 5] a\nb" << Lines{none, 6};
        QTest::newRow("25 digits removed without a number")
            << "[source line 1234567890123456789012345] a" << "a" << Lines{none};
        QTest::newRow("largest 64-bit number") << "[source line 9223372036854775807] a" << "a"
                                               << Lines{9223372036854775807LL};
        // 2^63 does not fit in qint64. Removal depends on the label's form alone, so the text
        // loses the label while the line stays without a number.
        QTest::newRow("one past 64 bits") << "[source line 9223372036854775808] a" << "a" << Lines{none};
        QTest::newRow("leading zeros") << "[source line 007] a" << "a" << Lines{7};
        QTest::newRow("two labels lose only the first")
            << "[source line 2] [source line 9] a" << "[source line 9] a" << Lines{2};
        QTest::newRow("no digits") << "[source line ] a" << "[source line ] a" << Lines{none};
        QTest::newRow("no space after bracket") << "[source line 3]a" << "[source line 3]a" << Lines{none};
        QTest::newRow("other letter case") << "[Source line 3] a" << "[Source line 3] a" << Lines{none};
        QTest::newRow("double space") << "[source  line 3] a" << "[source  line 3] a" << Lines{none};
        QTest::newRow("label only") << "[source line 3] " << "" << Lines{3};
        // The space comes after the LF and so belongs to the second line; the first line holds no
        // complete label.
        QTest::newRow("label cut by a terminator") << "[source line 3]\n " << "[source line 3]\n " << Lines{none, none};
        QTest::newRow("only terminators") << "\n\n" << "\n\n" << Lines{none, none, none};
    }

    void removesLabelsAndMapsLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(Lines, lines);

        const FilteredDisplayContent content = prepareFilteredDisplay(text);
        QCOMPARE(content.text, expected);
        QCOMPARE(content.sourceLines, lines);
    }

    void formatsWhatItParses_data()
    {
        QTest::addColumn<qint64>("lineNumber");
        QTest::newRow("one") << qint64(1);
        QTest::newRow("largest") << std::numeric_limits<qint64>::max();
    }

    void formatsWhatItParses()
    {
        QFETCH(qint64, lineNumber);
        const QString label = formatSourceLabel(lineNumber);
        QCOMPARE(label, QStringLiteral("[source line %1] ").arg(lineNumber));
        // The added "text" gives the length check its meaning: parsing must stop after the label's
        // space, not at the end of the string.
        const std::optional<SourceLabel> parsed = parseSourceLabel(label + QStringLiteral("text"));
        QVERIFY(parsed);
        QCOMPARE(parsed->length, label.size());
        QCOMPARE(parsed->lineNumber, lineNumber);
    }
};

QTEST_GUILESS_MAIN(TestFilteredDisplay)
#include "tst_filtered_display.moc"
