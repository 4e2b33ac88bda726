// The memory of the JSON filter's scan at any nesting depth, measured by
// counting what the process holds through operator new (the frames, the
// scan's buffers), so the bound shows without timing or RSS readings.

#include "json_node_filter_service.h"
#include "test_support.h"

#include <QTest>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<qint64> heldBytes{0};
std::atomic<qint64> peakBytes{0};

// Each block carries its size in front, so a delete knows what it gives back.
constexpr size_t header = alignof(std::max_align_t);

void *allocate(size_t size)
{
    auto *block = static_cast<char *>(std::malloc(size + header));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<size_t *>(block) = size;
    const qint64 held = heldBytes.fetch_add(qint64(size)) + qint64(size);
    for (qint64 peak = peakBytes.load(); held > peak && !peakBytes.compare_exchange_weak(peak, held);) {
    }
    return block + header;
}

void release(void *pointer) noexcept
{
    if (!pointer)
        return;
    char *block = static_cast<char *>(pointer) - header;
    heldBytes.fetch_sub(qint64(*reinterpret_cast<size_t *>(block)));
    std::free(block);
}

} // namespace

void *operator new(size_t size) { return allocate(size); }
void *operator new[](size_t size) { return allocate(size); }
void operator delete(void *pointer) noexcept { release(pointer); }
void operator delete[](void *pointer) noexcept { release(pointer); }
void operator delete(void *pointer, size_t) noexcept { release(pointer); }
void operator delete[](void *pointer, size_t) noexcept { release(pointer); }

using namespace TestSupport;

class TestJsonScanMemory : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir{QDir::currentPath() + QStringLiteral("/tst_json_memory_XXXXXX")};
    QTemporaryDir m_temp{QDir::currentPath() + QStringLiteral("/tst_json_memory_tmp_XXXXXX")};

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

    // A frame per open bracket took 32 bytes: 64 MiB at two million arrays.
    // Arrays now cost a count, and objects past a few hundred thousand go to
    // a file that is gone after the run.
    void nestingDepthKeepsTheScanSmall_data()
    {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QByteArray>("closing");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("invert");
        QTest::addColumn<qint64>("objects");
        QTest::newRow("arrays") << QByteArray("[") << QByteArray("]") << 2'000'000 << false << qint64(0);
        QTest::newRow("objects") << QByteArray("{\"k\":") << QByteArray("}") << 1'000'000 << false << qint64(1);
        QTest::newRow("objects, inverted") << QByteArray("{\"k\":") << QByteArray("}") << 1'000'000 << true
                                           << qint64(0);
        QTest::newRow("objects holding arrays") << QByteArray("{\"k\":[") << QByteArray("]}") << 700'000 << false
                                                << qint64(1);
    }

    void nestingDepthKeepsTheScanSmall()
    {
        QFETCH(QByteArray, opening);
        QFETCH(QByteArray, closing);
        QFETCH(int, depth);
        QFETCH(bool, invert);
        QFETCH(qint64, objects);
        const QString path =
            writeFile(m_dir, QStringLiteral("nested.json"), opening.repeated(depth) + "\"ERROR\"" + closing.repeated(depth));
        const OpenedFilePtr file = openFile(path);

        JsonNodeFilterService service;
        const qint64 before = heldBytes.load();
        peakBytes.store(before);
        auto outcome = await(service.filter(file, QStringLiteral("ERROR"), MatchOptions{.invert = invert}));
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QVERIFY(outcome.value && *outcome.value);
        QCOMPARE((*outcome.value)->matchCount, objects);
        const qint64 scanBytes = peakBytes.load() - before;
        QVERIFY2(scanBytes < 8 * MiB, qPrintable(QString::number(scanBytes)));
        outcome.value->reset();
        QTRY_VERIFY2(temporaryFiles(m_temp).isEmpty(), qPrintable(temporaryFiles(m_temp).join(u' ')));
    }
};

QTEST_GUILESS_MAIN(TestJsonScanMemory)
#include "tst_json_scan_memory.moc"
