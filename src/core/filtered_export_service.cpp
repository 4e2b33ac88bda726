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

constexpr char16_t labelPrefix[] = u"[source line ";
constexpr qsizetype labelPrefixLength = 13;

bool isDigit(quint16 unit)
{
    return unit >= '0' && unit <= '9';
}

} // namespace

SourceLabelStripper::SourceLabelStripper(TextFileEncoding encoding)
    : m_encoding(encoding), m_unit(unitWidth(encoding))
{
}

quint16 SourceLabelStripper::unitAt(const char *bytes) const
{
    return m_unit == 1 ? static_cast<unsigned char>(bytes[0]) : utf16UnitAt(bytes, 0, m_encoding);
}

void SourceLabelStripper::add(quint16 unit, QByteArrayView bytes, QByteArray &output)
{
    if (!m_atLineStart) {
        output += bytes;
        m_atLineStart = unit == '\n';
        return;
    }
    m_candidateUnits.append(unit);
    m_candidateBytes += bytes;
    switch (candidateDecision()) {
    case CandidateDecision::keepWaiting:
        return;
    case CandidateDecision::validLabel:
        m_atLineStart = false;
        break;
    case CandidateDecision::notLabel:
        output += m_candidateBytes;
        m_atLineStart = unit == '\n';
        break;
    }
    m_candidateUnits.clear();
    m_candidateBytes.clear();
}

CandidateDecision SourceLabelStripper::candidateDecision() const
{
    const qsizetype n = m_candidateUnits.size();
    if (n <= labelPrefixLength) {
        // Earlier units were compared as they arrived.
        return m_candidateUnits.back() == labelPrefix[n - 1] ? CandidateDecision::keepWaiting
                                                              : CandidateDecision::notLabel;
    }
    qsizetype i = labelPrefixLength;
    while (i < n && isDigit(m_candidateUnits[i]))
        ++i;
    if (i == labelPrefixLength)
        return CandidateDecision::notLabel;
    if (i == n)
        return CandidateDecision::keepWaiting;
    if (m_candidateUnits[i] != ']')
        return CandidateDecision::notLabel;
    if (i + 1 == n)
        return CandidateDecision::keepWaiting;
    return m_candidateUnits[i + 1] == ' ' && i + 2 == n ? CandidateDecision::validLabel : CandidateDecision::notLabel;
}

// The byte length of a complete label at the start of units, or -1 when there
// is none or it is not complete in units.
qsizetype SourceLabelStripper::wholeLabelLength(QByteArrayView units) const
{
    const qsizetype count = units.size() / m_unit;
    const char *data = units.data();
    if (count < labelPrefixLength + 3)
        return -1;
    for (qsizetype i = 0; i < labelPrefixLength; ++i) {
        if (unitAt(data + i * m_unit) != labelPrefix[i])
            return -1;
    }
    qsizetype i = labelPrefixLength;
    while (i < count && isDigit(unitAt(data + i * m_unit)))
        ++i;
    if (i == labelPrefixLength || i + 2 > count || unitAt(data + i * m_unit) != ']'
        || unitAt(data + (i + 1) * m_unit) != ' ')
        return -1;
    return (i + 2) * m_unit;
}

void SourceLabelStripper::addUnits(QByteArrayView units, QByteArray &output)
{
    qsizetype i = 0;
    while (i < units.size()) {
        if (!m_atLineStart) {
            const qsizetype feed = firstNewline(units.sliced(i), m_encoding);
            if (feed < 0) {
                output += units.sliced(i);
                return;
            }
            const qsizetype next = i + feed + m_unit;
            output += units.sliced(i, next - i);
            i = next;
            m_atLineStart = true;
            continue;
        }
        if (m_candidateUnits.isEmpty()) {
            const qsizetype label = wholeLabelLength(units.sliced(i));
            if (label > 0) {
                i += label;
                m_atLineStart = false;
                continue;
            }
        }
        add(unitAt(units.data() + i), units.sliced(i, m_unit), output);
        i += m_unit;
    }
}

void SourceLabelStripper::finish(QByteArray &output)
{
    output += m_candidateBytes;
    m_candidateUnits.clear();
    m_candidateBytes.clear();
}

QByteArray stripSourceLabels(QByteArrayView data, TextFileEncoding encoding)
{
    SourceLabelStripper stripper(encoding);
    const qsizetype usable = data.size() - data.size() % unitWidth(encoding);
    QByteArray output;
    stripper.addUnits(data.first(usable), output);
    stripper.finish(output);
    output += data.sliced(usable);
    return output;
}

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
