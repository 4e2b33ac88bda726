#pragma once

#include "models.h"

#include <QByteArray>
#include <QString>

#include <optional>

class RandomAccessFile;

// The bytes kept from before a file's end to tell an append from a rewrite.
// The end is where a rewrite in place is least likely to repeat the old bytes
// (a log's last line carries a time stamp, while a rotated log often starts
// with the same header), and what an append never touches.
constexpr qint64 tailSampleBytes = 64;

// The stamp of whatever the path names now, or nothing when it names no file
// this process can see. One stat: cheap enough for the UI thread.
std::optional<FileStamp> statFile(const QString &path);

// The last tailSampleBytes bytes before end (fewer near the start), as far as
// the file still holds them.
QByteArray readTail(const RandomAccessFile &file, qint64 end);
