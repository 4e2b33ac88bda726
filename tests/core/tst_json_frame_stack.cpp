/*
 * Drives a JsonFrameStack and a plain vector of frames through the same random opens, closes and
 * marks, comparing them as they go. Each row sets the block size, the number of steps and the
 * share of opens; the vector is the model that decides what a close must return. Once the stack is
 * destroyed, the temporary directory must be empty.
 */
#include "json_frame_stack.h"
#include "test_support.h"

#include <QRandomGenerator>
#include <QTest>

using namespace TestSupport;

namespace {

// A frame per bracket, as the scan kept them before.
struct PlainFrame
{
    bool object = false;
    // The step number of the opening. It is compared for objects alone, as openArray() is given no
    // position.
    qint64 start = 0;
    bool containsMatch = false;
};

} // namespace

class TestJsonFrameStack : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp{QDir::currentPath() + QStringLiteral("/tst_json_frames_tmp_XXXXXX")};

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        // Qt takes its temporary directory from TMPDIR on Unix, so the check at the end looks
        // where the stack's file would be.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

    // Random walks of opens, closes of either kind and marks, held to a frame
    // per bracket; blocks of a few frames make the walk go to the file and
    // back often, deep walks go many blocks down.
    void matchesAFramePerBracket_data()
    {
        QTest::addColumn<int>("blockObjects");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("openPercent");
        QTest::newRow("one frame a block") << 1 << 20'000 << 50;
        QTest::newRow("near the block edges") << 3 << 20'000 << 52;
        QTest::newRow("deep") << 16 << 50'000 << 70;
        QTest::newRow("in memory only") << 1'000'000 << 20'000 << 55;
    }

    void matchesAFramePerBracket()
    {
        QFETCH(int, blockObjects);
        QFETCH(int, steps);
        QFETCH(int, openPercent);
        // The seed comes from the row, so a failing walk can be repeated: blocks of 3 with 52
        // percent give 3 * 7919 + 52 = 23809.
        QRandomGenerator random(quint32(blockObjects) * 7919u + quint32(openPercent));
        std::vector<PlainFrame> plain;
        {
            internal::JsonFrameStack stack(blockObjects);
            for (int step = 0; step < steps; ++step) {
                const int choice = int(random.bounded(100));
                const bool object = random.bounded(2) == 0;
                if (choice < openPercent) {
                    plain.push_back(PlainFrame{object, step, false});
                    object ? stack.openObject(step) : stack.openArray();
                } else if (choice < openPercent + 5) {
                    // The search runs from the innermost frame outwards and skips arrays. With no
                    // object open, the mark must change nothing.
                    const auto innermost = std::find_if(plain.rbegin(), plain.rend(),
                                                        [](const PlainFrame &f) { return f.object; });
                    if (innermost != plain.rend())
                        innermost->containsMatch = true;
                    stack.markInnermostObject();
                } else if (!object) {
                    // A close of the wrong kind, or on an empty stack, is refused and must leave
                    // the frames as they are.
                    const bool closes = !plain.empty() && !plain.back().object;
                    QCOMPARE(stack.closeArray(), closes);
                    if (closes)
                        plain.pop_back();
                } else {
                    const bool closes = !plain.empty() && plain.back().object;
                    const std::optional<internal::JsonFrameStack::Object> closed = stack.closeObject();
                    QCOMPARE(closed.has_value(), closes);
                    if (!closes)
                        continue;
                    QCOMPARE(closed->start, plain.back().start);
                    QCOMPARE(bool(closed->containsMatch), plain.back().containsMatch);
                    plain.pop_back();
                }
                QCOMPARE(stack.isEmpty(), plain.empty());
                QCOMPARE(stack.hasObject(), std::any_of(plain.begin(), plain.end(),
                                                        [](const PlainFrame &f) { return f.object; }));
                // The limit depends on the block size and not on the depth: 96 bytes for blocks of
                // 3.
                QVERIFY(stack.peakMemoryBytes() <= 2 * qint64(blockObjects) * 16);
            }
        }
        // The frames' file goes with the stack.
        QVERIFY2(temporaryFiles(m_temp).isEmpty(), qPrintable(temporaryFiles(m_temp).join(u' ')));
    }
};

QTEST_GUILESS_MAIN(TestJsonFrameStack)
#include "tst_json_frame_stack.moc"
