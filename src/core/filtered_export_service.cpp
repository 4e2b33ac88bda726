#include "filtered_export_service.h"

#include "errors.h"
#include "random_access_file.h"
#include "text_encoding.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QThreadPool>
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

// A chunk read and stripped, waiting to be written. There are two, so the
// next chunk is read and stripped on one core while this one is written on
// the other.
struct ExportBuffer
{
    QByteArray chunk;
    QByteArray output;
    // What goes to the file: the chunk itself, or what stripping kept of it.
    QByteArrayView bytes;
    // Where the result file was read up to once this chunk was read.
    qint64 readUpTo = 0;
};

// The state of one export, handed between pool tasks that the coroutine
// sequences: the reading side (source, stripper, carry, position) and the
// writing side (destination, written) each have one task at a time, and a
// buffer is either being filled or being written, never both. Only opening and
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
        for (ExportBuffer &buffer : buffers)
            buffer.chunk.resize(qsizetype(request.chunkSize));
    }

    void cancel()
    {
        const std::lock_guard lock(mutex);
        cancelled = true;
        if (destination)
            destination->discard();
    }

    // The bytes go to the file as they are produced, and on towards the disk
    // at once, without waiting: the one sync at the end then waits for little
    // more than the last chunk.
    void write(QByteArrayView bytes)
    {
        RandomAccessFile &file = destination->file();
        file.write(written, bytes.data(), bytes.size());
        file.startWriteBack(written, bytes.size());
        written += bytes.size();
    }

    const ExportRequest request;
    std::mutex mutex;
    std::atomic_bool cancelled = false;
    std::optional<RandomAccessFile> source;
    std::optional<FileReplacement> destination;
    std::optional<SourceLabelStripper> stripper;
    ExportBuffer buffers[2];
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

// Reads the next chunk into a buffer and strips it there: false when there was
// nothing left to read.
bool readChunk(const ExportJobPtr &job, int bufferIndex)
{
    const ExportRequest &request = job->request;
    ExportBuffer &buffer = job->buffers[bufferIndex];
    if (job->position >= request.file->length)
        return false;
    const qint64 size = qMin(request.file->length - job->position, request.chunkSize);
    const qint64 got = job->source->read(job->position, buffer.chunk.data(), size);
    if (got < size)
        throw FileSystemError::changedWhileRead(request.file->path);
    job->position += got;
    buffer.readUpTo = job->position;
    QByteArrayView data(buffer.chunk.constData(), qsizetype(got));
    if (!job->stripper) {
        buffer.bytes = data;
        return true;
    }
    // Carry-over: an incomplete code unit waits for the next chunk.
    QByteArray joined;
    if (!job->carry.isEmpty()) {
        joined = job->carry + data.toByteArray();
        data = joined;
    }
    const qsizetype usable = data.size() - data.size() % unitWidth(request.file->encoding);
    buffer.output.resize(0);
    job->stripper->addUnits(data.first(usable), buffer.output);
    job->carry = data.sliced(usable).toByteArray();
    buffer.bytes = buffer.output;
    return true;
}

// Writes get threads of their own: queued on the global pool beside the next
// chunk's read, the pool ran the two one after the other on a single thread.
QThreadPool &writerPool()
{
    static QThreadPool pool;
    return pool;
}

void writeChunk(const ExportJobPtr &job, int bufferIndex)
{
    job->write(job->buffers[bufferIndex].bytes);
}

// The stripper's held bytes come before the carried odd byte, which is the
// file's very last byte. Only a complete file, synced once, replaces the
// destination.
void finishExport(const ExportJobPtr &job)
{
    if (job->stripper) {
        QByteArray held;
        job->stripper->finish(held);
        job->write(held + job->carry);
    }
    job->destination->commit();
}

} // namespace

} // namespace internal

QCoro::Task<void> FilteredExportService::exportFile(OpenedFilePtr file, ProgressCallback onProgress,
                                                    QString destinationPath, bool stripLabels)
{
    using namespace std::chrono_literals;
    constexpr auto yieldInterval = 10ms;
    const internal::ExportRequest request{file, destinationPath, stripLabels, m_chunkSize};
    const auto job = std::make_shared<internal::ExportJob>(request);
    std::erase_if(m_running, [](const std::weak_ptr<internal::ExportJob> &running) { return running.expired(); });
    m_running.push_back(job);
    co_await QtConcurrent::run(&internal::openExport, job);
    const double total = double(qMax<qint64>(request.file->length, 1));
    QElapsedTimer sinceYield;
    sinceYield.start();
    try {
        int buffer = 0;
        bool more = false;
        if (!job->cancelled)
            more = co_await QtConcurrent::run(&internal::readChunk, job, buffer);
        while (more && !job->cancelled) {
            QFuture<void> writing = QtConcurrent::run(&internal::writerPool(), &internal::writeChunk, job, buffer);
            QFuture<bool> reading = QtConcurrent::run(&internal::readChunk, job, 1 - buffer);
            // Both end before either failure goes on: neither may outlive
            // the export's end.
            std::exception_ptr failure;
            try {
                co_await writing;
            } catch (...) {
                failure = std::current_exception();
            }
            try {
                more = co_await reading;
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
            if (failure)
                std::rethrow_exception(failure);
            if (job->cancelled)
                break;
            if (onProgress)
                onProgress(double(job->buffers[buffer].readUpTo) / total);
            buffer = 1 - buffer;
            // Awaiting a pool task nearly always passes through the event
            // loop already, and a zero timer after every chunk slowed the
            // export markedly; the timer is there for chunks that finish
            // before they are awaited, which would otherwise hold the UI.
            if (sinceYield.hasExpired(yieldInterval.count())) {
                co_await QCoro::sleepFor(0ms);
                sinceYield.start();
            }
        }
        if (job->cancelled)
            co_return;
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
