// The line filter scan on the text fed in chunks, and the matcher's scan over
// many lines at once, against matching each line on its own: the same lines
// kept or hidden, the same matches, in every encoding, for any pattern the
// engine accepts.

#include "errors.h"
#include "fuzz_support.h"
#include "random_access_file.h"
#include "reference_scans.h"
#include "regex_line_filter_scan.h"
#include "regex_matcher.h"
#include "text_encoding.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const auto encoding = static_cast<TextFileEncoding>(input.byte() % 3);
    const unsigned flags = input.byte();
    const MatchOptions options{.matchCase = (flags & 1) != 0, .wholeWord = (flags & 2) != 0,
                               .regularExpression = (flags & 4) == 0, .invert = (flags & 8) != 0};
    // Chunks hold whole code units, as the worker reads them.
    const qsizetype chunkSize = unitWidth(encoding) * (1 + qsizetype(input.word() % 256));
    const qsizetype patternSize = 1 + qsizetype(input.byte() % 12);
    QByteArray pattern;
    for (qsizetype i = 0; i < patternSize; ++i)
        pattern += char(input.byte());
    QByteArray text = input.rest();
    text.truncate(text.size() - text.size() % unitWidth(encoding));

    try {
        const internal::RegexMatcher matcher(QString::fromUtf8(pattern), options, encoding);

        const std::vector<internal::ByteMatch> expected = Reference::regexMatches(text, matcher, encoding);
        for (qsizetype limit = 0; limit <= text.size(); limit += matcher.unitSize() * 5) {
            std::optional<internal::ByteMatch> last;
            for (const internal::ByteMatch &match : expected) {
                if (match.start < limit)
                    last = match;
            }
            FUZZ_CHECK(matcher.findLast(text, limit) == last);
            FUZZ_CHECK(matcher.find(text, limit) == Reference::regexSearch(text, matcher, encoding, limit, true));
        }

        const QString spillPath = scratchPath(QStringLiteral(".regex-line"));
        QFile::remove(spillPath);
        Reference::CollectingSink sink;
        {
            RandomAccessFile spill = RandomAccessFile::createExclusive(spillPath);
            internal::RegexLineFilterScan scan(matcher, options.invert, encoding, 1 << 20, 64, spill, sink);
            for (qsizetype at = 0; at < text.size(); at += chunkSize)
                scan.addChunk(QByteArrayView(text).sliced(at, qMin(chunkSize, text.size() - at)));
            scan.finish();
        }
        QFile::remove(spillPath);
        FUZZ_CHECK(sink.matches == Reference::regexLineFilter(text, matcher, encoding, options.invert));
    } catch (const FormatError &) {
        // A pattern the engine refuses, or one that exceeds its match limit.
    }
    return 0;
}
