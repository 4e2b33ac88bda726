/*
 * Reads bounded samples from both sides of a given end offset's prefix.
 */
#include "file_stamp.h"

#include "random_access_file.h"

QByteArray readTail(const RandomAccessFile &file, qint64 end)
{
    // An end of 40 clamps start from -24 to 0, so 40 bytes are asked for.
    const qint64 start = qMax<qint64>(end - tailSampleBytes, 0);
    return file.read(start, end - start);
}

QByteArray readHead(const RandomAccessFile &file, qint64 end)
{
    return file.read(0, qMin(end, headSampleBytes));
}
