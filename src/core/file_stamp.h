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
// And from the file's start, where a program that rewrites a file in place
// (pwrite at offset 0, an editor saving over it) begins.
constexpr qint64 headSampleBytes = 4096;

// The stamp of the file the path names now, or nothing when it names no regular
// file this process can see: a folder, a FIFO or a device put in its place (a
// link to /dev/zero among them) is no file to show. One stat: cheap enough for
// the UI thread. Defined with the other system calls in platform/<os>_file.cpp.
std::optional<FileStamp> statFile(const QString &path);

// The last tailSampleBytes bytes before end (fewer near the start), as far as
// the file still holds them.
QByteArray readTail(const RandomAccessFile &file, qint64 end);
// The first headSampleBytes bytes (fewer in a shorter file) of the file's first end bytes.
QByteArray readHead(const RandomAccessFile &file, qint64 end);
