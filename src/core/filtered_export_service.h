#pragma once

#include "models.h"
#include "source_label_stripper.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace internal {
struct ExportJob;
}

// Writes a displayed filter result to a file of the user's choice, without the
// source labels of a line-filter result. Runs on the UI thread, one chunk at a
// time: on the thread pool, a chunk is read and stripped while the one before
// it is written on a writer thread, and the task lets the event loop run at
// least every few milliseconds. The written bytes head for the disk as they
// go, and the file is synced once, at the end. Exports may overlap; the service only keeps track of them so that
// cancel() can end them all.
class FilteredExportService
{
public:
    using ProgressCallback = std::function<void(double)>;

    explicit FilteredExportService(qint64 chunkSize = 1'048'576) : m_chunkSize(chunkSize) {}
    FilteredExportService(const FilteredExportService &) = delete;
    FilteredExportService &operator=(const FilteredExportService &) = delete;
    ~FilteredExportService() { cancel(); }

    // Writes a new file beside the destination and moves it over the
    // destination once complete, so a failed or cancelled export leaves the
    // old file as it was and nothing new. Refuses a destination that exists and
    // is not a regular file, and one that is the exported file itself under
    // any name. Fails with the first file error; a cancelled export completes
    // without one.
    QCoro::Task<void> exportFile(OpenedFilePtr file, ProgressCallback onProgress, QString destinationPath,
                                 bool stripLabels);

    // Ends every running export at once: its partial file is gone before this
    // returns, even if the export's task is never resumed (the program ends).
    void cancel();

private:
    qint64 m_chunkSize;
    std::vector<std::weak_ptr<internal::ExportJob>> m_running;
};
