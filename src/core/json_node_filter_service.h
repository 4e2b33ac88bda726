#pragma once

#include "background_worker.h"
#include "file_filter_service.h"
#include "json_structure_scan.h"
#include "match_options.h"
#include "models.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// How much of the array each step of the worker reads, and what it yields to.
struct JsonFilterSettings
{
    qint64 chunkSize = 16'777'216;
    // With a gate, the worker yields to it before every piece and reads in the
    // idle I/O class.
    std::shared_ptr<ForegroundGate> foreground{};
};

namespace internal {

// An entry of a JSON result's object index, in the machine's byte order.
struct ObjectIndexEntry
{
    qint64 resultOffset = 0;
    qint64 sourceOffset = 0;
};

void jsonFilterWorker(const FilterRequest &request, const JsonFilterSettings &settings,
                      WorkerChannel<FilterOutput> &channel);

std::optional<qint64> sourceOffsetOfObjectWorker(const QString &indexPath, qint64 resultOffset);

} // namespace internal

// Copies every innermost JSON object that contains the query, byte for byte,
// into a temporary JSON array ("moorglass_json_" T ".json"), in the order the
// objects close. One run at a time, like FileFilterService.
class JsonNodeFilterService
{
public:
    using ProgressCallback = std::function<void(double)>;

    explicit JsonNodeFilterService(JsonFilterSettings settings = {}) : m_settings(settings) {}

    // Runs as internal::runFilter says; FormatError for malformed JSON,
    // FileSystemError when a file cannot be read or written.
    QCoro::Task<std::optional<FileFilterResult>> filter(OpenedFilePtr file, QString query, bool matchCase,
                                                        ProgressCallback onProgress = {});
    // As above, with the query matched as the options say; an object is kept
    // when a match within one line ends in it. With invert, every object in
    // which no match ends is kept instead, nested ones too, inner first.
    QCoro::Task<std::optional<FileFilterResult>> filter(OpenedFilePtr file, QString query, MatchOptions options,
                                                        ProgressCallback onProgress = {});
    void cancel() { m_worker.cancel(); }

    // Where in the source the kept object whose copy holds resultOffset (a
    // byte offset in the result) starts, found in the result's object index
    // (FileFilterResult::objectIndex) on a pool thread. Nothing before the
    // first object or without an index.
    static QCoro::Task<std::optional<qint64>> sourceOffsetOfObject(std::shared_ptr<const TemporaryFile> objectIndex,
                                                                   qint64 resultOffset);

private:
    JsonFilterSettings m_settings;
    BackgroundWorker<internal::FilterOutput> m_worker;
};
