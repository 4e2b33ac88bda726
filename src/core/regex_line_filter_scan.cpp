/*
 * Streams a text chunk by chunk and hands the kept lines, numbered, to a sink. Each chunk splits
 * into the bytes up to its first line feed, the whole lines after it and an unfinished tail. The
 * whole lines can be judged beforehand, as they depend on no other chunk; a line that crosses
 * chunks is gathered as the pending line. Chunks must therefore arrive in text order, with
 * finish() last to close a line without a line feed.
 */
#include "regex_line_filter_scan.h"

#include "errors.h"
#include "text_encoding.h"

namespace internal {

namespace {

constexpr qsizetype pendingCapacityKept = 1024 * 1024;

} // namespace

// For "ab\ncd\nef" from is 3 and to is 6, so only "cd\n" is judged here. The matcher, though
// const, records the lines it gave up on, so calls running at the same time each need a matcher of
// their own.
JudgedLines judgeWholeLines(QByteArrayView chunk, const RegexMatcher &matcher, TextFileEncoding encoding)
{
    const qsizetype unit = unitWidth(encoding);
    const qsizetype feed = lineFeedAt(chunk, 0, encoding);
    if (feed < 0)
        return {};
    JudgedLines judged{feed + unit, lineStartBefore(chunk, chunk.size() - chunk.size() % unit, encoding), {}, 0, {}};
    // The matcher skips the lines without a match in one call, so only the
    // lines with one are visited one by one.
    const QByteArrayView lines = chunk.sliced(judged.from, judged.to - judged.from);
    qsizetype position = 0;
    matcher.forEachMatch(lines, 0, [&](qsizetype start, const ByteMatch &) {
        const qsizetype end = lineFeedAt(lines, start, encoding) + unit;
        // The feeds since the last match count the unmatched lines between: in "a\nb\nX\n" with a
        // match on X, linesBefore is 2 and the total then becomes 3.
        judged.lines += countLineFeeds(lines.sliced(position, start - position), encoding);
        judged.matched.push_back({judged.from + start, judged.from + end, judged.lines});
        ++judged.lines;
        position = end;
        return AfterMatch::nextLine;
    });
    judged.lines += countLineFeeds(lines.sliced(position), encoding);
    // The matcher gives byte offsets; they become line counts because the chunk's first line
    // number is not known here.
    for (const qsizetype skipped : matcher.takeSkippedLines())
        judged.skipped.push_back(countLineFeeds(lines.first(skipped), encoding));
    return judged;
}

RegexLineFilterScan::RegexLineFilterScan(const RegexMatcher &matcher, bool invert, TextFileEncoding encoding,
                                         qint64 maxLineBytes, qint64 copyChunkSize, RandomAccessFile &spill,
                                         FilterSink &sink)
    : m_matcher(matcher), m_invert(invert), m_encoding(encoding), m_unit(unitWidth(encoding)),
      m_maxLineBytes(maxLineBytes), m_copyChunkSize(copyChunkSize), m_spillFile(spill), m_spill(spill), m_sink(sink)
{
}

void RegexLineFilterScan::addChunk(QByteArrayView chunk)
{
    addChunk(chunk, judgeWholeLines(chunk, m_matcher, m_encoding));
}

// The bytes before the whole lines end the line an earlier chunk began, or
// are a line of their own.
void RegexLineFilterScan::addChunk(QByteArrayView chunk, const JudgedLines &judged)
{
    // An empty chunk would otherwise start a pending line, and finish() would then count a line
    // the text does not have.
    if (chunk.isEmpty())
        return;
    if (judged.from == 0) {
        addToPendingLine(chunk);
        return;
    }
    const QByteArrayView firstLineEnd = chunk.first(judged.from);
    if (m_pendingStarted) {
        addToPendingLine(firstLineEnd);
        endPendingLine();
    } else {
        const bool matched = m_matcher.find(firstLineEnd, 0).has_value();
        noteSkippedByMatcher();
        if (matched != m_invert)
            keepLine(firstLineEnd);
        else
            ++m_lineNumber;
    }
    addWholeLines(chunk, judged);
    if (judged.to < chunk.size())
        addToPendingLine(chunk.sliced(judged.to));
}

void RegexLineFilterScan::finish()
{
    if (m_pendingStarted)
        endPendingLine();
    m_spill.flush();
}

void RegexLineFilterScan::addWholeLines(QByteArrayView chunk, const JudgedLines &judged)
{
    // keepLine() advances m_lineNumber, so the relative counts need this fixed base.
    const qint64 firstLine = m_lineNumber;
    for (const qint64 linesBefore : judged.skipped)
        noteSkipped(firstLine + linesBefore);
    qsizetype position = judged.from;
    for (const JudgedLines::Line &line : judged.matched) {
        if (m_invert) {
            keepLines(chunk, position, line.start);
        } else {
            m_lineNumber = firstLine + line.linesBefore;
            keepLine(chunk.sliced(line.start, line.end - line.start));
        }
        // Steps over the matched line, which invert leaves out; without invert keepLine() has
        // already reached the same number. With firstLine 10 and linesBefore 2 both give 13.
        m_lineNumber = firstLine + line.linesBefore + 1;
        position = line.end;
    }
    if (m_invert)
        keepLines(chunk, position, judged.to);
    m_lineNumber = firstLine + judged.lines;
}

// Each line in [from, to), which holds whole lines.
void RegexLineFilterScan::keepLines(QByteArrayView chunk, qsizetype from, qsizetype to)
{
    for (qsizetype line = from; line < to;) {
        const qsizetype end = lineFeedAt(chunk, line, m_encoding) + m_unit;
        keepLine(chunk.sliced(line, end - line));
        line = end;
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
    // A decided line needs no more matching: its further bytes go straight to the sink or are
    // dropped, and m_pending stays empty.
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
    const bool matched = m_matcher.find(pendingText(), 0).has_value();
    noteSkippedByMatcher();
    if (!matched) {
        // Parked rather than dropped: a later piece may still match, or with invert the line may
        // end without a match, and then these bytes are needed.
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
        noteSkippedByMatcher();
        // No earlier piece matched, or the line would be decided, so this last piece settles the
        // whole line.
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
    // Pieces still in the writer's buffer must reach the file before it is read back.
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

void RegexLineFilterScan::noteSkipped(qint64 lineNumber)
{
    // Several pieces of one line can each be given up on. Line numbers arrive in ascending order,
    // so comparing with the last one is enough to count the line once.
    if (lineNumber == m_lastSkippedLine)
        return;
    if (m_skippedLineCount++ == 0)
        m_firstSkippedLine = lineNumber;
    m_lastSkippedLine = lineNumber;
}

// The pending line, or a piece of it, is the one line the matcher was given.
void RegexLineFilterScan::noteSkippedByMatcher()
{
    // Taking the list also empties it, so an entry cannot be charged to a later line.
    if (!m_matcher.takeSkippedLines().empty())
        noteSkipped(m_lineNumber);
}

} // namespace internal
