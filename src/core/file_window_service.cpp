#include "file_window_service.h"

#include "file_kind.h"
#include "file_stamp.h"
#include "random_access_file.h"
#include "text_encoding.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <algorithm>
#include <vector>

namespace internal {

namespace {

// The byte-order mark at the start of head, of any known encoding.
std::optional<std::pair<TextFileEncoding, qint64>> byteOrderMark(QByteArrayView head)
{
    if (head.startsWith("\xFF\xFE"))
        return std::pair{TextFileEncoding::utf16LittleEndian, qint64(2)};
    if (head.startsWith("\xFE\xFF"))
        return std::pair{TextFileEncoding::utf16BigEndian, qint64(2)};
    if (head.startsWith("\xEF\xBB\xBF"))
        return std::pair{TextFileEncoding::utf8, qint64(3)};
    return std::nullopt;
}

// The encoding, its mark's length and how it was decided.
OpenReply recognise(QByteArrayView head, qint64 size, std::optional<TextFileEncoding> chosen)
{
    OpenReply reply;
    const auto mark = byteOrderMark(head);
    if (chosen) {
        reply.encoding = *chosen;
        // The user's encoding; its own mark is still no text of the file.
        reply.bomLength = mark && mark->first == *chosen ? mark->second : 0;
        reply.origin = EncodingOrigin::chosen;
    } else if (mark) {
        reply.encoding = mark->first;
        reply.bomLength = mark->second;
    } else if (const auto detected = encodingWithoutMark(head, size)) {
        reply.encoding = *detected;
        reply.origin = EncodingOrigin::detected;
    }
    return reply;
}

} // namespace

OpenReply openWorker(const QString &path, std::optional<TextFileEncoding> chosen)
{
    // Taken before the open, so a file put in its place meanwhile counts as a
    // change. A path that names nothing fails in the open, with its message.
    FileStamp stamp = statFile(path).value_or(FileStamp{});
    const RandomAccessFile file = RandomAccessFile::openForReading(path);
    const qint64 size = file.size();
    // What was read, the tail included, ends here; an append in between shows
    // as a newer time.
    stamp.size = size;
    if (size == 0) {
        OpenReply empty;
        empty.stamp = stamp;
        empty.reportsNoSize = file.readByte(0) >= 0;
        return empty;
    }
    const QByteArray head = file.read(0, qMin<qint64>(size, detectionBytes));
    OpenReply reply = recognise(head, size, chosen);
    reply.length = size;
    reply.stamp = stamp;
    reply.tail = readTail(file, size);
    reply.head = head.first(qMin<qsizetype>(head.size(), headSampleBytes));
    reply.looksBinary = looksBinary(QByteArrayView(head).sliced(reply.bomLength), reply.encoding);
    return reply;
}

namespace {

qint64 budgetFor(FileKind kind, const WindowSettings &settings)
{
    switch (kind) {
    case FileKind::json:
        return settings.jsonWindowBytes;
    case FileKind::filtered:
        return settings.filteredWindowBytes;
    case FileKind::csv:
        return settings.csvWindowBytes;
    case FileKind::text:
        break;
    }
    return settings.defaultWindowBytes;
}

qint64 startCandidate(qint64 requested, qint64 budget, WindowAnchor anchor)
{
    switch (anchor) {
    case WindowAnchor::start:
        return requested;
    case WindowAnchor::center:
        return requested - budget / 2;
    case WindowAnchor::end:
        break;
    }
    return requested - budget;
}

// The character and line arithmetic of one window, on one open handle. Every
// read stays inside the length recorded at open; a short read means the file
// shrank and is treated as its end.
class WindowPlacer
{
public:
    WindowPlacer(const WindowRequest &request)
        : m_file(RandomAccessFile::openForReading(request.file->path)), m_encoding(request.file->encoding),
          m_bom(request.file->bomLength), m_length(request.file->length)
    {
    }

    // Moves an offset back to an even distance from the byte-order mark, so
    // UTF-16 units are read in step with the file.
    qint64 aligned(qint64 offset) const
    {
        return isUtf16(m_encoding) ? offset - (offset - m_bom) % 2 : offset;
    }

    qint64 characterStart(qint64 offset) const
    {
        if (isUtf16(m_encoding))
            return aligned(offset);
        return isSingleByte(m_encoding) ? offset : nextUtf8Boundary(offset, m_length);
    }

    std::pair<bool, qint64> alignedStart(qint64 candidate, qint64 range) const
    {
        if (candidate <= m_bom) {
            // The window starts at the first data byte anyway; a line feed nearby
            // only decides that the full budget applies.
            const QByteArray head = m_file.read(m_bom, qMin(range, m_length - m_bom));
            return {firstNewline(head, m_encoding) >= 0, m_bom};
        }
        const qint64 from = aligned(qMax(m_bom, candidate - range));
        const QByteArray before = m_file.read(from, candidate - from);
        const qsizetype lineFeed = lastNewline(before, m_encoding);
        if (lineFeed < 0)
            return {false, characterStart(candidate)};
        return {true, from + lineFeed + unitWidth(m_encoding)};
    }

    qint64 alignedEnd(qint64 candidate, qint64 range) const
    {
        if (candidate >= m_length)
            return m_length;
        candidate = aligned(candidate);
        const QByteArray after = m_file.read(candidate, qMin(range, m_length - candidate));
        const qsizetype lineFeed = firstNewline(after, m_encoding);
        if (lineFeed < 0)
            return safeEncodingEnd(candidate);
        return qMin(m_length, candidate + lineFeed + unitWidth(m_encoding));
    }

    qint64 safeEncodingEnd(qint64 candidate) const
    {
        qint64 end = std::clamp(candidate, m_bom, m_length);
        if (isUtf16(m_encoding))
            return aligned(end);
        if (isSingleByte(m_encoding))
            return end;
        // Moves back onto the first byte of the character the end would split.
        // Never below the first data byte: nothing of the window lies before it.
        for (int step = 0; step < 3 && end < m_length && end > m_bom; ++step) {
            const int byte = m_file.readByte(end);
            if (byte < 0 || !isUtf8Continuation(byte))
                break;
            --end;
        }
        return end;
    }

    qint64 nextUtf8Boundary(qint64 offset, qint64 limit) const
    {
        for (int step = 0; step < 3 && offset < limit; ++step) {
            const int byte = m_file.readByte(offset);
            if (byte < 0 || !isUtf8Continuation(byte))
                break;
            ++offset;
        }
        return offset;
    }

    // Byte-placed files are centred on a line start when one lies close before
    // the candidate; the look-back is bounded whatever the budget.
    qint64 nearbyLineStart(qint64 candidate, qint64 requested, qint64 limit) const
    {
        const qint64 back = qMin<qint64>(qMax<qint64>(candidate - m_bom, 0), 2048);
        const qint64 from = aligned(candidate - back);
        if (from >= candidate)
            return candidate;
        const QByteArray before = m_file.read(from, candidate - from);
        const qsizetype lineFeed = lastNewline(before, m_encoding);
        if (lineFeed < 0)
            return candidate;
        const qint64 lineStart = from + lineFeed + unitWidth(m_encoding);
        return requested - lineStart < limit ? lineStart : candidate;
    }

    QByteArray read(qint64 from, qint64 to) const { return m_file.read(from, to - from); }

private:
    RandomAccessFile m_file;
    TextFileEncoding m_encoding;
    qint64 m_bom;
    qint64 m_length;
};

} // namespace

FileWindow loadWindowWorker(const WindowRequest &request)
{
    const qint64 bom = request.file->bomLength;
    const qint64 length = request.file->length;
    const WindowSettings &settings = request.settings;
    if (bom >= length)
        return FileWindow{QString(), bom, length, true, true, false};

    const WindowAnchor anchor = request.anchor;
    const qint64 requested = std::clamp(request.offset, bom, length);
    const FileKind kind = fileKind(request.file->path);
    const qint64 budget = budgetFor(kind, settings);

    const WindowPlacer placer(request);
    qint64 start = placer.aligned(std::clamp(startCandidate(requested, budget, anchor), bom, length - 1));
    qint64 end = 0;
    if (kind != FileKind::text) {
        if (anchor == WindowAnchor::center)
            start = placer.nearbyLineStart(start, requested, budget);
        start = placer.characterStart(start);
        end = placer.safeEncodingEnd(anchor == WindowAnchor::end ? requested : qMin(length, start + budget));
    } else {
        const auto [found, lineStart] = placer.alignedStart(start, settings.alignmentSearchBytes);
        const qint64 lineBudget = found ? settings.defaultWindowBytes
                                        : qMin(settings.defaultWindowBytes, settings.unalignedWindowBytes);
        if (found) {
            start = lineStart;
        } else {
            // No line start nearby: a smaller window keeps one long line cheap to show.
            const qint64 candidate = startCandidate(requested, lineBudget, anchor);
            start = placer.characterStart(placer.aligned(std::clamp(candidate, bom, length - 1)));
        }
        if (anchor == WindowAnchor::end)
            end = placer.safeEncodingEnd(requested);
        else
            end = placer.alignedEnd(qMin(length, start + lineBudget), settings.alignmentSearchBytes);
    }
    // An end request at the first data byte turns into the window that begins there.
    if (end <= start)
        end = placer.safeEncodingEnd(qMin(length, start + budget));
    // Only a run of stray continuation bytes in damaged UTF-8 can move the end
    // back before the start; the window is then empty rather than inverted.
    end = qMax(end, start);

    QByteArray bytes = placer.read(start, end);
    if (kind != FileKind::json && settings.maxWindowLines > 0) {
        const qsizetype rel = qsizetype(std::clamp<qint64>(requested - start, 0, bytes.size()));
        const auto [first, last] =
            lineBoundedSlice(bytes, request.file->encoding, rel, anchor, settings.maxWindowLines);
        if (first != 0 || last != bytes.size())
            bytes = bytes.sliced(first, last - first);
        end = start + last;
        start += first;
    }

    TextEncoding::DecodedText decoded = TextEncoding::decode(bytes, request.file->encoding);
    return FileWindow{std::move(decoded.text), start, end, start <= bom, end >= length, decoded.replacedInvalid};
}

std::pair<qsizetype, qsizetype> lineBoundedSlice(QByteArrayView bytes, TextFileEncoding encoding, qsizetype rel,
                                                 WindowAnchor anchor, qint64 maxLines)
{
    const qsizetype n = bytes.size();
    if (n == 0 || maxLines <= 0)
        return {0, n};

    std::vector<qsizetype> lineStarts{0};
    const char *data = bytes.data();
    if (!isUtf16(encoding)) {
        for (qsizetype i = 0; i < n; ++i) {
            if (data[i] == '\n' || (data[i] == '\r' && (i + 1 >= n || data[i + 1] != '\n')))
                lineStarts.push_back(i + 1);
        }
    } else {
        for (qsizetype i = 0; i + 1 < n; i += 2) {
            const quint16 unit = utf16UnitAt(data, i, encoding);
            if (unit == 0x000A || (unit == 0x000D && !(i + 3 < n && utf16UnitAt(data, i + 2, encoding) == 0x000A)))
                lineStarts.push_back(i + 2);
        }
    }

    const qint64 count = qint64(lineStarts.size());
    if (count <= maxLines)
        return {0, n};
    const qint64 holding = std::upper_bound(lineStarts.begin(), lineStarts.end(), rel) - lineStarts.begin() - 1;
    qint64 first = 0;
    if (anchor == WindowAnchor::center)
        first = std::clamp<qint64>(holding - maxLines / 2, 0, count - maxLines);
    else if (anchor == WindowAnchor::end)
        first = count - maxLines;
    const qsizetype last = first + maxLines < count ? lineStarts[size_t(first + maxLines)] : n;
    return {lineStarts[size_t(first)], last};
}

} // namespace internal

QCoro::Task<OpenedFilePtr> FileWindowService::open(QString path, std::optional<TextFileEncoding> encoding) const
{
    const ForegroundGate::Guard waiting = ForegroundGate::hold(m_foreground);
    const internal::OpenReply opened = co_await QtConcurrent::run(&internal::openWorker, path, encoding);
    co_return std::make_shared<const OpenedFile>(OpenedFile{path, opened.length, opened.encoding, opened.bomLength,
                                                            opened.stamp, opened.tail, opened.head, opened.origin,
                                                            opened.looksBinary, opened.reportsNoSize});
}

QCoro::Task<FileWindow> FileWindowService::loadWindow(OpenedFilePtr file, qint64 offset, WindowAnchor anchor) const
{
    const ForegroundGate::Guard waiting = ForegroundGate::hold(m_foreground);
    const internal::WindowRequest request{std::move(file), offset, anchor, m_settings};
    co_return co_await QtConcurrent::run(&internal::loadWindowWorker, request);
}

namespace {

QByteArray windowBytes(const QString &path, const FileWindow &window)
{
    return RandomAccessFile::openForReading(path).read(window.start, window.end - window.start);
}

} // namespace

QCoro::Task<qint64> FileWindowService::byteOffsetOf(OpenedFilePtr file, FileWindow window, qsizetype index) const
{
    if (!window.replacedInvalid)
        co_return window.start + TextEncoding::encodedLength(window.text, file->encoding, index);
    const QByteArray bytes = co_await QtConcurrent::run(&windowBytes, file->path, window);
    co_return window.start + TextEncoding::encodedLength(bytes, file->encoding, index);
}

QCoro::Task<qsizetype> FileWindowService::characterIndexOf(OpenedFilePtr file, FileWindow window,
                                                           qint64 offset) const
{
    const qint64 relative = offset - window.start;
    if (!window.replacedInvalid)
        co_return TextEncoding::characterIndexAt(window.text, file->encoding, relative);
    const QByteArray bytes = co_await QtConcurrent::run(&windowBytes, file->path, window);
    co_return TextEncoding::characterIndexAt(bytes, file->encoding, relative);
}
