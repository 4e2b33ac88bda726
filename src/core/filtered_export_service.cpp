#include "filtered_export_service.h"

#include "random_access_file.h"
#include "text_encoding.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent>

#include <chrono>
#include <memory>

namespace internal {

namespace {

struct ExportRequest
{
    QString sourcePath;
    qint64 length = 0;
    TextFileEncoding encoding = TextFileEncoding::utf8;
    qint64 bomLength = 0;
    QString destinationPath;
    bool stripLabels = false;
    qint64 chunkSize = 0;
};

// The state of one export, handed from one pool task to the next; the
// coroutine awaits each task before starting the next, so only one touches it
// at a time.
struct ExportJob
{
    ExportJob(const ExportRequest &request)
        : request(request), source(RandomAccessFile::openForReading(request.sourcePath)),
          destination(RandomAccessFile::openForWriting(request.destinationPath))
    {
        if (request.stripLabels)
            stripper.emplace(request.encoding);
    }

    void write(const QByteArray &bytes)
    {
        destination.write(written, bytes);
        written += bytes.size();
    }

    ExportRequest request;
    RandomAccessFile source;
    RandomAccessFile destination;
    std::optional<SourceLabelStripper> stripper;
    QByteArray chunk;
    QByteArray output;
    QByteArray carry;
    qint64 position = 0;
    qint64 written = 0;
};

using ExportJobPtr = std::shared_ptr<ExportJob>;

// Opens both files and copies the byte-order mark.
ExportJobPtr startExport(const ExportRequest &request)
{
    auto job = std::make_shared<ExportJob>(request);
    if (request.bomLength > 0)
        job->write(job->source.read(0, request.bomLength));
    job->position = request.bomLength;
    return job;
}

// One chunk: false when there was nothing left to read.
bool exportChunk(const ExportJobPtr &job)
{
    const ExportRequest &request = job->request;
    if (job->position >= request.length)
        return false;
    const qint64 size = qMin(request.length - job->position, request.chunkSize);
    job->chunk.resize(qsizetype(size));
    const qint64 got = job->source.read(job->position, job->chunk.data(), size);
    if (got == 0)
        return false;
    job->chunk.truncate(qsizetype(got));
    job->position += got;
    if (!job->stripper) {
        job->write(job->chunk);
        return true;
    }
    // Carry-over: an incomplete code unit waits for the next chunk.
    QByteArray data = std::exchange(job->carry, {}) + job->chunk;
    const qsizetype usable = data.size() - data.size() % unitWidth(request.encoding);
    job->carry = data.sliced(usable);
    job->output.resize(0);
    job->stripper->addUnits(QByteArrayView(data).first(usable), job->output);
    job->write(job->output);
    return true;
}

// The stripper's held bytes come before the carried odd byte, which is the
// file's very last byte.
void finishExport(const ExportJobPtr &job)
{
    if (job->stripper) {
        job->output.resize(0);
        job->stripper->finish(job->output);
        job->write(job->output + job->carry);
    }
    job->destination.flush();
    job->destination.close();
}

} // namespace

} // namespace internal

QCoro::Task<void> FilteredExportService::exportFile(OpenedFilePtr file, ProgressCallback onProgress,
                                                    QString destinationPath, bool stripLabels) const
{
    using namespace std::chrono_literals;
    const internal::ExportRequest request{file->path,   file->length, file->encoding, file->bomLength,
                                          destinationPath, stripLabels, m_chunkSize};
    auto starting = QtConcurrent::run(&internal::startExport, request);
    const internal::ExportJobPtr job = co_await starting;
    const double total = double(qMax<qint64>(request.length, 1));
    while (true) {
        auto step = QtConcurrent::run(&internal::exportChunk, job);
        const bool more = co_await step;
        if (!more)
            break;
        if (onProgress)
            onProgress(double(job->position) / total);
        co_await QCoro::sleepFor(0ms);
    }
    auto finishing = QtConcurrent::run(&internal::finishExport, job);
    co_await finishing;
}
