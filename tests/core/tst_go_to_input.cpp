/*
 * Checks how text typed to go somewhere in a file becomes a target, and how that target becomes a
 * byte offset. The tests come in pairs: a _data slot fills a table, and QTest runs the slot it is
 * named after once per row, with QFETCH reading the columns. parseGoToInput answers with either a
 * target or a refusal text, so one pair covers accepted input and another refused input. The last
 * pair hands the parsed target on to goToByteOffset and checks that the offset stays between the
 * end of the byte-order mark and the end of the file.
 */
#include "go_to_input.h"

#include <QTest>

Q_DECLARE_METATYPE(GoToTarget::Kind)

class TestGoToInput : public QObject
{
    Q_OBJECT

private slots:
    void acceptsLinesOffsetsAndPercentages_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<GoToTarget::Kind>("kind");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<double>("fraction");

        using Kind = GoToTarget::Kind;
        // A field that the kind does not use is expected to be zero: 0.0 beside a line or an
        // offset, 0 beside a fraction. Whole targets are compared, so a leftover value fails the
        // row.
        QTest::newRow("line") << "18695417" << Kind::lineNumber << 18695417LL << 0.0;
        QTest::newRow("line 1") << "1" << Kind::lineNumber << 1LL << 0.0;
        QTest::newRow("line grouped as the program writes numbers") << "18,695,417" << Kind::lineNumber
                                                                    << 18695417LL << 0.0;
        QTest::newRow("spaces around") << "  42\t" << Kind::lineNumber << 42LL << 0.0;
        // This is 2^63 - 1, the top of qint64. The refusal table holds the next number up, so the
        // two rows together pin the exact limit.
        QTest::newRow("largest line") << "9223372036854775807" << Kind::lineNumber
                                      << std::numeric_limits<qint64>::max() << 0.0;
        QTest::newRow("byte offset") << "@2147483634" << Kind::byteOffset << 2147483634LL << 0.0;
        QTest::newRow("byte offset 0") << "@0" << Kind::byteOffset << 0LL << 0.0;
        QTest::newRow("grouped byte offset") << "@2,147,483,634" << Kind::byteOffset << 2147483634LL << 0.0;
        // The same offset as @2147483634 above. The 0x prefix alone makes the number a byte
        // offset, and an @ before it is allowed too.
        QTest::newRow("hexadecimal") << "0x7FFFFFF2" << Kind::byteOffset << 0x7FFFFFF2LL << 0.0;
        QTest::newRow("hexadecimal, lower case") << "0X7ffffff2" << Kind::byteOffset << 0x7FFFFFF2LL << 0.0;
        QTest::newRow("hexadecimal after @") << "@0x10" << Kind::byteOffset << 16LL << 0.0;
        QTest::newRow("percentage") << "75%" << Kind::fraction << 0LL << 0.75;
        QTest::newRow("fractional percentage") << "12.5%" << Kind::fraction << 0LL << 0.125;
        QTest::newRow("0%") << "0%" << Kind::fraction << 0LL << 0.0;
        QTest::newRow("100%") << "100%" << Kind::fraction << 0LL << 1.0;
    }

    void acceptsLinesOffsetsAndPercentages()
    {
        QFETCH(QString, input);
        QFETCH(GoToTarget::Kind, kind);
        QFETCH(qint64, number);
        QFETCH(double, fraction);

        const GoToInput parsed = parseGoToInput(input);
        QVERIFY2(parsed.target, qPrintable(parsed.refusal));
        QCOMPARE(parsed.refusal, QString());
        // Dereferencing is fine here because QVERIFY2 above leaves the slot when there is no
        // target.
        QCOMPARE(*parsed.target, (GoToTarget{kind, number, fraction}));
    }

    void refusesWithAReason_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("refusal");

        const QString usage = QStringLiteral(
            "Enter a line number, a byte offset (@1024 or 0x400) or a percentage (75%)");
        QTest::newRow("empty") << "" << usage;
        QTest::newRow("only spaces") << "   " << usage;
        QTest::newRow("0") << "0" << "Line numbers start at 1";
        // The minus sign is read as part of a number, so the refusal names the permitted range
        // instead of calling the text unreadable.
        QTest::newRow("-3") << "-3" << "Line numbers start at 1";
        QTest::newRow("negative offset") << "@-3" << "Byte offsets start at 0";
        QTest::newRow("101%") << "101%" << "A percentage goes from 0% to 100%";
        QTest::newRow("-1%") << "-1%" << "A percentage goes from 0% to 100%";
        QTest::newRow("line too large") << "9223372036854775808" << "The number is too large";
        QTest::newRow("offset too large") << "0x8000000000000000" << "The number is too large";
        QTest::newRow("abc") << "abc" << "Not a line number, byte offset or percentage: abc";
        QTest::newRow("space inside") << "18 695 417" << "Not a line number, byte offset or percentage: 18 695 417";
        QTest::newRow("bare @") << "@" << "Not a line number, byte offset or percentage: @";
        QTest::newRow("bare 0x") << "0x" << "Not a line number, byte offset or percentage: 0x";
        QTest::newRow("hex without 0x") << "7FFFFFF2" << "Not a line number, byte offset or percentage: 7FFFFFF2";
        QTest::newRow("percent sign only") << "%" << "Not a line number, byte offset or percentage: %";
        QTest::newRow("groups not in threes") << "18,69,5417" << "Commas go between groups of three digits: 18,69,5417";
        QTest::newRow("trailing comma") << "1," << "Commas go between groups of three digits: 1,";
        QTest::newRow("decimal comma") << "12,5%" << "Not a line number, byte offset or percentage: 12,5%";
    }

    void refusesWithAReason()
    {
        QFETCH(QString, input);
        QFETCH(QString, refusal);

        const GoToInput parsed = parseGoToInput(input);
        QVERIFY(!parsed.target);
        QCOMPARE(parsed.refusal, refusal);
    }

    void byteOffsetsStayInsideTheData_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<qint64>("offset");

        // A 1,003-byte file with a three-byte byte-order mark.
        QTest::newRow("offset") << "@500" << 500LL;
        // Offsets below 3 are raised to the first byte after the mark, and offsets past the end
        // are lowered to 1003, the file size.
        QTest::newRow("offset in the mark") << "@1" << 3LL;
        QTest::newRow("offset past the end") << "0xFFFFFF" << 1003LL;
        QTest::newRow("0%") << "0%" << 3LL;
        // The fraction is taken of all 1,003 bytes: half is 501.5, which becomes 502. Measuring
        // from the end of the mark would give 3 + 500 = 503.
        QTest::newRow("50%") << "50%" << 502LL;
        QTest::newRow("100%") << "100%" << 1003LL;
    }

    void byteOffsetsStayInsideTheData()
    {
        QFETCH(QString, input);
        QFETCH(qint64, offset);
        const GoToInput parsed = parseGoToInput(input);
        QVERIFY(parsed.target);
        QCOMPARE(goToByteOffset(*parsed.target, 3, 1003), offset);
    }
};

QTEST_GUILESS_MAIN(TestGoToInput)
#include "tst_go_to_input.moc"
