#pragma once

#include "models.h"
#include "source_label_stripper.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>

// Writes a displayed filter result to a file of the user's choice, without the
// source labels of a line-filter result. Runs on the UI thread, one chunk at a
// time: each chunk's reading, stripping and writing happen on the thread pool,
// and the task yields to the event loop after every chunk. Holds no state, so
// exports may overlap.
class FilteredExportService
{
public:
    using ProgressCallback = std::function<void(double)>;

    explicit FilteredExportService(qint64 chunkSize = 1'048'576) : m_chunkSize(chunkSize) {}

    // Creates or truncates the destination. Fails with the first file error;
    // whatever was written until then stays.
    QCoro::Task<void> exportFile(OpenedFilePtr file, ProgressCallback onProgress, QString destinationPath,
                                 bool stripLabels) const;

private:
    qint64 m_chunkSize;
};
