#include "filtered_export_service.h"

#include "errors.h"
#include "random_access_file.h"
#include "text_encoding.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace internal {

struct ExportRequest
{
    OpenedFilePtr file;
    QString destinationPath;
    bool stripLabels = false;
    qint64 chunkSize = 0;
};

// The flush at the end waits until the disk holds everything written, which
// takes about as long as the copy itself. So while the export goes on, what it
// has written is flushed on the side whenever this much more has been written,
// and the final flush has only the last part left to wait for.
constexpr qint64 flushStep = 8 * 1'048'576;

// The state of one export, handed from one pool task to the next; the
// coroutine awaits each task before starting the next, so only one touches it
// at a time. The flush on the side runs beside them but only calls syncToDisk() on
// the destination handle, which changes nothing in the job. Only opening and
// cancel() meet on the destination, under the lock.
struct ExportJob
{
    explicit ExportJob(const ExportRequest &request) : request(request)
    {
        if (request.stripLabels)
            stripper.emplace(request.file->encoding);
    }

    // Opens both files and copies the byte-order mark; a job cancelled before
    // creates nothing.
    void open()
    {
        source.emplace(RandomAccessFile::openForReading(request.file->path));
        // Replacing the file being read would lose it: the screen deletes its
        // result file, and an export of X onto X would have nothing to export.
        if (isSameFile(request.destinationPath, request.file->path))
            throw FileSystemError(QStringLiteral("Destination is the file being exported"),
                                  request.destinationPath);
        {
            const std::lock_guard lock(mutex);
            if (cancelled)
                return;
            destination.emplace(request.destinationPath);
        }
        if (request.file->bomLength > 0)
            write(source->read(0, request.file->bomLength));
        position = request.file->bomLength;
        chunk.resize(qsizetype(request.chunkSize));
    }

    void cancel()
    {
        const std::lock_guard lock(mutex);
        cancelled = true;
        if (destination)
            destination->discard();
    }

    // One write per chunk: the bytes go to the file as they are produced.
    void write(QByteArrayView bytes)
    {
        destination->file().write(written, bytes.data(), bytes.size());
        written += bytes.size();
    }

    const ExportRequest request;
    std::mutex mutex;
    std::atomic_bool cancelled = false;
    std::optional<RandomAccessFile> source;
    std::optional<FileReplacement> destination;
    std::optional<SourceLabelStripper> stripper;
    QByteArray chunk;
    QByteArray output;
    QByteArray carry;
    qint64 position = 0;
    qint64 written = 0;
};

namespace {

using ExportJobPtr = std::shared_ptr<ExportJob>;

void openExport(const ExportJobPtr &job)
{
    job->open();
}

// One chunk: false when there was nothing left to read.
bool exportChunk(const ExportJobPtr &job)
{
    const ExportRequest &request = job->request;
    if (job->position >= request.file->length)
        return false;
    const qint64 size = qMin(request.file->length - job->position, request.chunkSize);
    const qint64 got = job->source->read(job->position, job->chunk.data(), size);
    if (got < size)
        throw FileSystemError::changedWhileRead(request.file->path);
    job->position += got;
    QByteArrayView data(job->chunk.constData(), qsizetype(got));
    if (!job->stripper) {
        job->write(data);
        return true;
    }
    // Carry-over: an incomplete code unit waits for the next chunk.
    if (!job->carry.isEmpty()) {
        job->carry += data;
        data = job->carry;
    }
    const qsizetype usable = data.size() - data.size() % unitWidth(request.file->encoding);
    job->output.resize(0);
    job->stripper->addUnits(data.first(usable), job->output);
    job->carry = data.sliced(usable).toByteArray();
    job->write(job->output);
    return true;
}

void flushWritten(const ExportJobPtr &job)
{
    job->destination->file().syncToDisk();
}

// The stripper's held bytes come before the carried odd byte, which is the
// file's very last byte. Only a complete, flushed file replaces the destination.
void finishExport(const ExportJobPtr &job)
{
    if (job->stripper) {
        job->output.resize(0);
        job->stripper->finish(job->output);
        job->write(job->output + job->carry);
    }
    job->destination->commit();
}

} // namespace

} // namespace internal

QCoro::Task<void> FilteredExportService::exportFile(OpenedFilePtr file, ProgressCallback onProgress,
                                                    QString destinationPath, bool stripLabels)
{
    using namespace std::chrono_literals;
    const internal::ExportRequest request{file, destinationPath, stripLabels, m_chunkSize};
    const auto job = std::make_shared<internal::ExportJob>(request);
    std::erase_if(m_running, [](const std::weak_ptr<internal::ExportJob> &running) { return running.expired(); });
    m_running.push_back(job);
    co_await QtConcurrent::run(&internal::openExport, job);
    const double total = double(qMax<qint64>(request.file->length, 1));
    // At most one flush on the side at a time; it ends before the export does,
    // whichever way.
    std::optional<QFuture<void>> flushing;
    qint64 flushedUpTo = 0;
    std::exception_ptr failure;
    try {
        while (!job->cancelled) {
            const bool more = co_await QtConcurrent::run(&internal::exportChunk, job);
            if (!more || job->cancelled)
                break;
            if (flushing && flushing->isFinished()) {
                // Taken out before the wait, so a failed flush is not awaited again below.
                auto finished = *std::exchange(flushing, std::nullopt);
                co_await finished;
            }
            if (!flushing && job->written - flushedUpTo >= internal::flushStep) {
                flushing = QtConcurrent::run(&internal::flushWritten, job);
                flushedUpTo = job->written;
            }
            if (onProgress)
                onProgress(double(job->position) / total);
            co_await QCoro::sleepFor(0ms);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (flushing) {
        try {
            co_await *flushing;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure) {
        job->cancel();
        std::rethrow_exception(failure);
    }
    if (job->cancelled)
        co_return;
    try {
        co_await QtConcurrent::run(&internal::finishExport, job);
    } catch (...) {
        job->cancel();
        throw;
    }
}

void FilteredExportService::cancel()
{
    for (const std::weak_ptr<internal::ExportJob> &running : std::exchange(m_running, {})) {
        if (const auto job = running.lock())
            job->cancel();
    }
}
