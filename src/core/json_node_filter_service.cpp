#include "json_node_filter_service.h"

#include "errors.h"
#include "random_access_file.h"
#include "temporary_file.h"
#include "text_encoding.h"

#include <QElapsedTimer>

namespace internal {

namespace {

constexpr qint64 progressIntervalMs = 200;
// The source is read and objects are copied in pieces of at most this much,
// whatever the chunk size: a huge object does not double the memory of a run,
// and the scan finds each piece still in the processor's cache (a 16 MiB piece
// goes through main memory twice, which costs about half the speed).
constexpr qint64 pieceLimit = 1'048'576;

void copyRange(const RandomAccessFile &source, qint64 start, qint64 end, QByteArray &piece,
               SyncBufferedWriter &writer)
{
    for (qint64 at = start; at < end;) {
        const qint64 got = source.read(at, piece.data(), qMin<qint64>(piece.size(), end - at));
        if (got == 0)
            return;
        writer.addBytes(piece.constData(), qsizetype(got));
        at += got;
    }
}

} // namespace

void jsonFilterWorker(const JsonFilterRequest &request, WorkerChannel<FilterOutput> &channel)
{
    try {
        const RandomAccessFile scanSource = RandomAccessFile::openForReading(request.path);
        const RandomAccessFile copySource = RandomAccessFile::openForReading(request.path);
        std::vector<CreatedTemporaryFile> files = createTemporaryFiles({QStringLiteral("moorglass_json_%1.json")});
        CreatedTemporaryFile &result = files[0];
        SyncBufferedWriter writer(result.file);
        writer.addBytes(bom(request.encoding));
        writer.addBytes(encode(u"[\n", request.encoding));

        const QByteArray pattern = encode(request.query, request.encoding);
        if (pattern.isEmpty())
            throw FormatError(emptyJsonQueryMessage);
        const QByteArray separator = encode(u",\n", request.encoding);
        const qint64 unit = unitWidth(request.encoding);
        QByteArray chunk(qsizetype(qMax(qMin(request.settings.chunkSize, pieceLimit), unit)), Qt::Uninitialized);
        QByteArray piece(qsizetype(qMin(request.settings.chunkSize, pieceLimit)), Qt::Uninitialized);
        // Where the chunk being scanned starts, as an offset after the mark.
        qint64 chunkStart = 0;
        qint64 written = 0;
        // An object closes in the chunk being scanned; one that also starts
        // there is copied from memory, which saves a read per object.
        JsonStructureScan scan(pattern, request.matchCase, request.encoding, [&](qint64 start, qint64 end) {
            if (written++ > 0)
                writer.addBytes(separator);
            if (start >= chunkStart)
                writer.addBytes(chunk.constData() + (start - chunkStart), qsizetype(end - start));
            else
                copyRange(copySource, request.bomLength + start, request.bomLength + end, piece, writer);
        });

        QElapsedTimer clock;
        clock.start();
        qint64 lastProgressMs = 0;
        for (qint64 position = request.bomLength; position < request.length;) {
            if (channel.stopRequested())
                return;
            qint64 size = qMin<qint64>(chunk.size(), request.length - position);
            if (size % unit != 0 && position + size < request.length)
                size -= 1;
            const qint64 got = scanSource.read(position, chunk.data(), size);
            if (got == 0)
                break;
            if (got % unit != 0)
                throw FormatError(malformedJsonMessage);
            chunkStart = position - request.bomLength;
            scan.addChunk(QByteArrayView(chunk.constData(), qsizetype(got)));
            position += got;
            if (clock.elapsed() - lastProgressMs >= progressIntervalMs || position >= request.length) {
                channel.progress(double(position) / double(qMax<qint64>(request.length, 1)));
                lastProgressMs = clock.elapsed();
            }
        }
        scan.finish();
        writer.addBytes(encode(u"\n]", request.encoding));
        writer.flush();
        // No fsync: a temporary result is worthless after a crash, and a full
        // disk already fails the writes or the close.
        result.file.close();
        if (channel.stopRequested())
            return;
        channel.result(FilterOutput{std::move(result.owner), written});
    } catch (const QException &) {
        throw;
    } catch (const std::exception &error) {
        throw FileSystemError(QString::fromLocal8Bit(error.what()), request.path);
    }
}

} // namespace internal

QCoro::Task<std::optional<FileFilterResult>> JsonNodeFilterService::filter(OpenedFilePtr file, QString query,
                                                                           bool matchCase,
                                                                           ProgressCallback onProgress)
{
    const internal::JsonFilterRequest request{file->path,     file->length, file->encoding, file->bomLength,
                                              std::move(query), matchCase,  m_settings};
    auto run = m_worker.run(
        [request](WorkerChannel<internal::FilterOutput> &channel) { internal::jsonFilterWorker(request, channel); },
        std::move(onProgress));
    std::optional<internal::FilterOutput> output = co_await std::move(run);
    if (!output)
        co_return std::nullopt;
    co_return FileFilterResult{output->file.release(), output->matchCount, FilterResultKind::jsonObjects};
}
