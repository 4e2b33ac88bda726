#include "regex_line_filter_scan.h"

#include "errors.h"
#include "text_encoding.h"

namespace internal {

namespace {

constexpr qsizetype pendingCapacityKept = 1024 * 1024;

} // namespace

RegexLineFilterScan::RegexLineFilterScan(const RegexMatcher &matcher, bool invert, TextFileEncoding encoding,
                                         qint64 maxLineBytes, qint64 copyChunkSize, RandomAccessFile &spill,
                                         FilterSink &sink)
    : m_matcher(matcher), m_invert(invert), m_encoding(encoding), m_unit(unitWidth(encoding)),
      m_maxLineBytes(maxLineBytes), m_copyChunkSize(copyChunkSize), m_spillFile(spill), m_spill(spill), m_sink(sink)
{
}

void RegexLineFilterScan::addChunk(QByteArrayView chunk)
{
    QByteArrayView rest = chunk;
    if (m_pendingStarted) {
        const qsizetype feed = lineFeedAt(chunk, 0, m_encoding);
        if (feed < 0) {
            addToPendingLine(chunk);
            return;
        }
        addToPendingLine(chunk.first(feed + m_unit));
        endPendingLine();
        rest = chunk.sliced(feed + m_unit);
    }
    const qsizetype wholeLines = lineStartBefore(rest, rest.size() - rest.size() % m_unit, m_encoding);
    addWholeLines(rest.first(wholeLines));
    if (wholeLines < rest.size())
        addToPendingLine(rest.sliced(wholeLines));
}

void RegexLineFilterScan::finish()
{
    if (m_pendingStarted)
        endPendingLine();
    m_spill.flush();
}

// Each line ends with its line feed. The matcher skips the lines without a
// match in one call, so only the lines that are kept are visited one by one.
void RegexLineFilterScan::addWholeLines(QByteArrayView lines)
{
    qsizetype position = 0;
    while (position < lines.size()) {
        const std::optional<ByteMatch> match = m_matcher.find(lines, position);
        const qsizetype matchedLine = match ? lineStartBefore(lines, match->start, m_encoding) : lines.size();
        if (m_invert) {
            for (qsizetype line = position; line < matchedLine;) {
                const qsizetype end = lineFeedAt(lines, line, m_encoding) + m_unit;
                keepLine(lines.sliced(line, end - line));
                line = end;
            }
        } else {
            m_lineNumber += countLineFeeds(lines.sliced(position, matchedLine - position), m_encoding);
        }
        if (!match)
            return;
        const qsizetype end = lineFeedAt(lines, match->start, m_encoding) + m_unit;
        if (!m_invert)
            keepLine(lines.sliced(matchedLine, end - matchedLine));
        else
            ++m_lineNumber;
        position = end;
    }
}

void RegexLineFilterScan::keepLine(QByteArrayView line)
{
    m_sink.beginMatch(m_lineNumber++);
    m_sink.addBytes(line);
}

void RegexLineFilterScan::addToPendingLine(QByteArrayView bytes)
{
    m_pendingStarted = true;
    if (m_decided) {
        if (m_kept)
            m_sink.addBytes(bytes);
        return;
    }
    m_pending.append(bytes);
    if (m_pending.size() >= m_maxLineBytes)
        judgePendingPiece();
}

// A piece of an over-long line is matched on its own; the first piece that
// matches decides the line.
void RegexLineFilterScan::judgePendingPiece()
{
    if (!m_matcher.find(pendingText(), 0)) {
        m_spill.addBytes(m_pending);
        m_spilled = true;
        m_pending.resize(0);
        return;
    }
    m_decided = true;
    m_kept = !m_invert;
    if (m_kept) {
        m_sink.beginMatch(m_lineNumber);
        copySpill();
        m_sink.addBytes(m_pending);
    }
    emptySpill();
    m_pending.resize(0);
}

void RegexLineFilterScan::endPendingLine()
{
    if (!m_decided) {
        const bool matched = m_matcher.find(pendingText(), 0).has_value();
        if (matched != m_invert) {
            m_sink.beginMatch(m_lineNumber);
            copySpill();
            m_sink.addBytes(m_pending);
        }
        emptySpill();
    }
    // After a long line, its memory goes back.
    if (m_pending.capacity() > pendingCapacityKept)
        m_pending = QByteArray();
    else
        m_pending.resize(0);
    m_pendingStarted = m_decided = m_kept = false;
    ++m_lineNumber;
}

// Without its line feed: after it the text would hold one more, empty, line.
QByteArrayView RegexLineFilterScan::pendingText() const
{
    const QByteArrayView text(m_pending);
    const bool endsWithFeed = text.size() >= m_unit && lineFeedAt(text, text.size() - m_unit, m_encoding) >= 0;
    return endsWithFeed ? text.chopped(m_unit) : text;
}

void RegexLineFilterScan::copySpill()
{
    if (!m_spilled)
        return;
    m_spill.flush();
    addFileContents(m_sink, m_spillFile, m_copyChunkSize);
}

void RegexLineFilterScan::emptySpill()
{
    if (!m_spilled)
        return;
    m_spill.restart();
    try {
        m_spillFile.truncate(0);
    } catch (const FileSystemError &) {
        throw FileSystemError(QStringLiteral("truncate failed"), m_spillFile.path());
    }
    m_spilled = false;
}

} // namespace internal
