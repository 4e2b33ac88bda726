#pragma once

#include <QByteArray>
#include "temporary_file.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// Plain immutable values shared by every service and the screen. Enumerations
// cross to workers as their index, so their member order is fixed.

enum class TextFileEncoding : int {
    utf8 = 0,
    utf16LittleEndian = 1,
    utf16BigEndian = 2,
    // Single-byte encodings of old logs: every byte is one character and 0x0A
    // is the line feed. They differ only in 0x80-0x9F.
    latin1 = 3,
    windows1252 = 4,
};

// How an opened file's encoding was decided: from its byte-order mark (or the
// UTF-8 default without one), from the look of its first bytes, or by the user.
enum class EncodingOrigin : int {
    byteOrderMark = 0,
    detected = 1,
    chosen = 2,
};

enum class WindowAnchor : int {
    start = 0,
    center = 1,
    end = 2,
};

// What the file system says of a file: enough to tell later whether the path
// still names the same file and whether it changed.
struct FileStamp
{
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modifiedNs = 0;

    bool isSameFile(const FileStamp &other) const { return device == other.device && inode == other.inode; }
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

struct OpenedFile
{
    QString path;
    qint64 length = 0;
    TextFileEncoding encoding = TextFileEncoding::utf8;
    qint64 bomLength = 0;
    // Taken just before the file was opened, so a change that slips in between
    // shows as a change rather than going unseen; its size is length.
    FileStamp stamp{};
    // The last bytes before length: a file that grew with these still in place
    // was appended to rather than rewritten.
    QByteArray tail{};
    // The first bytes: a file rewritten in place from its start, at the same
    // size or longer, differs here.
    QByteArray head{};
    EncodingOrigin encodingOrigin = EncodingOrigin::byteOrderMark;
    // The first bytes hold NUL characters or are mostly not text; the file is
    // still shown, decoded as well as it goes.
    bool looksBinary = false;
    // A file of the kernel's kind (under /proc or /sys) that says it is empty
    // but has bytes: its contents move under the reader, so it is shown from a
    // snapshot (file_snapshot.h).
    bool reportsNoSize = false;

    bool hasData() const { return length > bomLength; }
};

// Two openings of the same path are different files for the screen: a result is
// matched to the displayed file by the identity of this pointer, never by path.
using OpenedFilePtr = std::shared_ptr<const OpenedFile>;

struct FileWindow
{
    QString text;
    qint64 start = 0;
    qint64 end = 0;
    bool isStart = true;
    bool isEnd = true;
    bool replacedInvalid = false;
};

struct SearchResult
{
    qint64 offset = 0;
    qint64 matchLength = 0;
};

struct LineCheckpoint
{
    qint64 byteOffset = 0;
    qint64 lineNumber = 0;
};

// The JSON object counter between two code units. Its state at the last
// checkpoint lets a later count of the same file continue from there.
struct JsonCounterState
{
    qint64 count = 0;
    bool inString = false;
    bool escaped = false;
};

// The statistics of a file, or of its first bytes (the file before it grew, or
// as far as a line scan went): a count continues them from the last checkpoint.
struct FileStatistics
{
    qint64 lineCount = 0;
    std::optional<qint64> jsonObjectCount;
    QList<LineCheckpoint> checkpoints;
    std::optional<JsonCounterState> jsonAtLastCheckpoint{};
    // The first offset this count read: the first data byte, the end of the
    // statistics it extended, or their last checkpoint.
    qint64 countedFrom = 0;
    // Where this count stopped, and the JSON counter's state there: a count of
    // the file grown since goes on from here, so a file followed while it is
    // written is read once, not again from its last checkpoint at every step.
    qint64 countedTo = 0;
    std::optional<JsonCounterState> jsonAtEnd{};
};

enum class FilterResultKind : int {
    lines = 0,
    jsonObjects = 1,
};

struct FileFilterResult
{
    // The result file, deleted when the last copy of the result is dropped.
    std::shared_ptr<const TemporaryFile> output;
    qint64 matchCount = 0;
    FilterResultKind kind = FilterResultKind::lines;
    // Of a JSON result: for each kept object, where it starts in the result and
    // where in the source, two qint64 each, in the order of the result. Deleted
    // with the result.
    std::shared_ptr<const TemporaryFile> objectIndex;
    // The lines a regular expression was too complex for, left out of the
    // result: the first one's number in the source (0 for none) and how many.
    qint64 firstSkippedLine = 0;
    qint64 skippedLineCount = 0;

    const QString &outputPath() const { return output->path(); }
};

struct FilteredDisplayContent
{
    QString text;
    QList<std::optional<qint64>> sourceLines;
};
