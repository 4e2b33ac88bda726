// The line filter scan fed in chunks of any size (odd ones split UTF-16 units),
// with a small in-memory limit so long lines go through the spill file: keeps
// exactly the lines, line numbers and bytes that the plain definition keeps,
// testing every start of every line, in every encoding (in UTF-16 a line feed
// is a whole unit, a match starts on one and only ASCII units fold).

#include "file_filter_service.h"
#include "fuzz_support.h"
#include "random_access_file.h"
#include "reference_scans.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto encoding = static_cast<TextFileEncoding>(input.byte() % 3);
    const bool matchCase = input.byte() % 2 == 0;
    const qsizetype chunkSize = 1 + qsizetype(input.word() % 512);
    const qint64 maxPendingLineBytes = 1 + qint64(input.byte() % 64);
    const qint64 copyChunkSize = 1 + qint64(input.byte() % 16);
    const qsizetype patternSize = 1 + qsizetype(input.byte() % 4);
    QByteArray pattern;
    for (qsizetype i = 0; i < patternSize; ++i)
        pattern += char(input.byte());
    const QByteArray text = input.rest();

    const QString spillPath = scratchPath(QStringLiteral(".line"));
    QFile::remove(spillPath);
    Reference::CollectingSink sink;
    {
        RandomAccessFile spill = RandomAccessFile::createExclusive(spillPath);
        internal::LineFilterScan scan(pattern, matchCase, encoding, maxPendingLineBytes, copyChunkSize, spill, sink);
        for (qsizetype at = 0; at < text.size(); at += chunkSize)
            scan.addChunk(QByteArrayView(text).sliced(at, qMin(chunkSize, text.size() - at)));
    }
    QFile::remove(spillPath);
    FUZZ_CHECK(sink.matches == Reference::lineFilterReference(text, pattern, matchCase, encoding));
    return 0;
}
