#pragma once

#include "background_worker.h"
#include "filter_sink.h"
#include "match_options.h"
#include "models.h"
#include "pattern_scanner.h"
#include "random_access_file.h"
#include "temporary_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Defaults for a caller with no needs of its own: an interactive caller
// paces the worker with its foreground gate instead of the pause.
struct FileFilterSettings
{
    qint64 chunkSize = 1'048'576;
    qint64 maxPendingLineBytes = 1'048'576;
    // Between chunks, so the disk is shared.
    std::chrono::microseconds pause = std::chrono::milliseconds(1);
    // With a gate, the worker yields to it before every chunk and reads in the
    // idle I/O class.
    std::shared_ptr<ForegroundGate> foreground{};
};

namespace internal {

// What a filter worker hands over: the result file stays owned until the
// service hands it to a FileFilterResult, so a dropped message deletes it.
struct FilterOutput
{
    TemporaryFile file;
    qint64 matchCount = 0;
    // The JSON filter's object index; no file for lines.
    TemporaryFile objectIndex;
    qint64 firstSkippedLine = 0;
    qint64 skippedLineCount = 0;
};

// Whether byte, at offset from the first data byte, ends a line, given the
// byte before it (-1 at the first data byte). In UTF-16 the line feed is a
// whole code unit, as the count reads it: the pair that ends at an odd offset.
inline bool endsLine(qint64 offset, int previous, unsigned char byte, TextFileEncoding encoding)
{
    switch (encoding) {
    case TextFileEncoding::utf16LittleEndian:
        return (offset & 1) && previous == 0x0A && byte == 0x00;
    case TextFileEncoding::utf16BigEndian:
        return (offset & 1) && previous == 0x00 && byte == 0x0A;
    case TextFileEncoding::utf8:
    case TextFileEncoding::latin1:
    case TextFileEncoding::windows1252:
        break;
    }
    return byte == 0x0A;
}

// "[source line N] " in the file's encoding.
QByteArray sourceLabel(qint64 lineNumber, TextFileEncoding encoding);

// The line filter's result: the byte-order mark, then every kept line behind
// its source label.
class LineResultSink final : public FilterSink
{
public:
    LineResultSink(RandomAccessFile &result, TextFileEncoding encoding);

    void beginMatch(std::optional<qint64> lineNumber) override;
    void addBytes(QByteArrayView bytes) override { m_writer.addBytes(bytes); }
    void finish() { m_writer.flush(); }
    qint64 matchCount() const { return m_matchCount; }

private:
    SyncBufferedWriter m_writer;
    TextFileEncoding m_encoding;
    qint64 m_matchCount = 0;
};

// The line filter over a stream of chunks: hands every line that contains the
// pattern to the sink, byte-exact, with its line number. A line that has not
// matched yet is kept in memory up to maxPendingLineBytes, then parked in the
// spill file until it matches or ends.
class LineFilterScan
{
public:
    LineFilterScan(QByteArrayView pattern, bool matchCase, TextFileEncoding encoding, qint64 maxPendingLineBytes,
                   qint64 copyChunkSize, RandomAccessFile &spill, FilterSink &sink);

    void addChunk(QByteArrayView chunk);

private:
    void addBlock(const char *data, qsizetype size);
    void endLine(qsizetype end);
    void skipLines(qint64 lineEnds, qsizetype lastEnd);
    void startMatchedLine();
    void keepPending(const char *data, qsizetype size);
    void discardPending();
    void emptySpillFile();

    TextFileEncoding m_encoding;
    qint64 m_maxPendingLineBytes;
    qint64 m_copyChunkSize;
    OccurrenceScanner m_occurrences;
    std::vector<qsizetype> m_occurrenceEnds;
    RandomAccessFile &m_spillFile;
    FilterSink &m_sink;
    SyncBufferedWriter m_spill;
    QByteArray m_lineBuffer;
    bool m_spilling = false;
    bool m_matched = false;
    qint64 m_lineNumber = 1;
    // Stream offsets count from the first data byte.
    qint64 m_position = 0;
    qint64 m_lastLineEnd = -1;
    int m_previousByte = -1;
};

// What either filter is asked: the query, matched in the file as the options say.
struct FilterRequest
{
    OpenedFilePtr file;
    QString query;
    MatchOptions options;
};

using FilterWork = std::function<void(const FilterRequest &, WorkerChannel<FilterOutput> &)>;

// The run both filters share: an empty query is no run (a running one is left
// alone), and a regular expression the engine refuses throws FormatError, both
// before any file is created. Otherwise work runs on the worker, superseding
// its current run; nothing when that run is cancelled or superseded in turn.
QCoro::Task<std::optional<FileFilterResult>> runFilter(BackgroundWorker<FilterOutput> &worker, FilterRequest request,
                                                       FilterResultKind kind, FilterWork work,
                                                       std::function<void(double)> onProgress);

void lineFilterWorker(const FilterRequest &request, const FileFilterSettings &settings,
                      WorkerChannel<FilterOutput> &channel);

} // namespace internal

// Copies every line of a source that contains a query into a temporary result
// file ("moorglass_" T ".filtered.txt"), each behind its source label. One run
// at a time; a new run or cancel() supersedes the current one, whose worker
// then deletes its own files.
class FileFilterService
{
public:
    using ProgressCallback = std::function<void(double)>;

    explicit FileFilterService(FileFilterSettings settings = {}) : m_settings(settings) {}

    // Runs as internal::runFilter says. The result file belongs to the caller
    // from the moment the result is returned.
    QCoro::Task<std::optional<FileFilterResult>> filter(OpenedFilePtr file, QString query, bool matchCase,
                                                        ProgressCallback onProgress = {});
    // As above, with the query matched as the options say.
    QCoro::Task<std::optional<FileFilterResult>> filter(OpenedFilePtr file, QString query, MatchOptions options,
                                                        ProgressCallback onProgress = {});
    void cancel() { m_worker.cancel(); }

private:
    FileFilterSettings m_settings;
    BackgroundWorker<internal::FilterOutput> m_worker;
};
