#pragma once

#include "foreground_gate.h"
#include "models.h"

#include <QByteArrayView>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <utility>

// Byte budgets and limits of a display window; the screen passes its own.
struct WindowSettings
{
    qint64 defaultWindowBytes = 262'144;
    qint64 alignmentSearchBytes = 65'536;
    qint64 unalignedWindowBytes = 8'192;
    qint64 jsonWindowBytes = 8'192;
    qint64 csvWindowBytes = 32'768;
    qint64 filteredWindowBytes = 16'384;
    qint64 maxWindowLines = 800;
};

// Opens files (size and byte-order mark only) and cuts decoded display windows
// out of them. Every call runs on its own one-shot worker with its own handle,
// so calls may overlap and the caller's thread never waits on the disk.
class FileWindowService
{
public:
    // Opens and window loads hold the foreground gate while they run, so the
    // paced background workers yield to them.
    explicit FileWindowService(WindowSettings settings = {}, std::shared_ptr<ForegroundGate> foreground = {})
        : m_settings(settings), m_foreground(std::move(foreground))
    {
    }

    const WindowSettings &settings() const { return m_settings; }

    // Without an encoding it comes from the byte-order mark, or from the look
    // of the first bytes, or is UTF-8.
    QCoro::Task<OpenedFilePtr> open(QString path, std::optional<TextFileEncoding> encoding = std::nullopt) const;
    QCoro::Task<FileWindow> loadWindow(OpenedFilePtr file, qint64 offset,
                                       WindowAnchor anchor = WindowAnchor::start) const;
    // Where the character at index of a window of the file begins, and the
    // character that holds the byte at offset. Behind damaged UTF-8 the
    // window's bytes are read again, so a U+FFFD counts as the bytes it
    // replaced.
    QCoro::Task<qint64> byteOffsetOf(OpenedFilePtr file, FileWindow window, qsizetype index) const;
    QCoro::Task<qsizetype> characterIndexOf(OpenedFilePtr file, FileWindow window, qint64 offset) const;

private:
    WindowSettings m_settings;
    std::shared_ptr<ForegroundGate> m_foreground;
};

namespace internal {

struct OpenReply
{
    qint64 length = 0;
    TextFileEncoding encoding = TextFileEncoding::utf8;
    qint64 bomLength = 0;
    FileStamp stamp{};
    QByteArray tail{};
    QByteArray head{};
    EncodingOrigin origin = EncodingOrigin::byteOrderMark;
    bool looksBinary = false;
    bool reportsNoSize = false;
};

struct WindowRequest
{
    OpenedFilePtr file;
    qint64 offset = 0;
    WindowAnchor anchor = WindowAnchor::start;
    WindowSettings settings;
};

OpenReply openWorker(const QString &path, std::optional<TextFileEncoding> chosen = std::nullopt);
FileWindow loadWindowWorker(const WindowRequest &request);

// Indexes [first, last) of at most maxLines lines of bytes around rel, placed by
// the anchor. Line ends are LF, CR LF and a lone CR.
std::pair<qsizetype, qsizetype> lineBoundedSlice(QByteArrayView bytes, TextFileEncoding encoding,
                                                 qsizetype rel, WindowAnchor anchor, qint64 maxLines);

} // namespace internal
