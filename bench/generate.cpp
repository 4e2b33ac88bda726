// moorglass-gen: writes deterministic benchmark files from a seed.
//   log PATH BYTES [SEED]     log lines with levels, components and ids
//   line PATH BYTES [SEED]    one line of words without any line feed
//   json PATH BYTES [SEED]    a JSON array of nested objects, one per line
//   sparse PATH BYTES         a few log lines at both ends of a hole

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

// splitmix64: the same bytes from the same seed on every platform.
class Random
{
public:
    explicit Random(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        // The only step that changes the state; the lines below mix a copy of it. The arithmetic
        // relies on unsigned overflow wrapping around at 64 bits.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The result lies in 0 to bound - 1, and bound must be greater than zero.
    int below(int bound) { return int(next() % quint64(bound)); }

private:
    quint64 m_state;
};

// The callers draw with below(20) for this list and below(6) for the next, so the numbers must
// change along with the lists. Any change here also changes the files a given seed produces.
const char *const words[] = {"request", "session", "cache",   "timeout", "user",   "payload", "retry",
                             "socket",  "commit",  "replica", "shard",   "token",  "query",   "latency",
                             "upload",  "worker",  "queue",   "lease",   "backup", "index"};
const char *const components[] = {"api", "db", "auth", "scheduler", "storage", "gateway"};

// Puts spaces only between the words, so the text fits inside JSON quotes as it is; a caller that
// continues the line adds its own space.
void appendWords(QByteArray &out, Random &random, int count)
{
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += ' ';
        out += words[random.below(20)];
    }
}

// About 90% INFO, 6% WARN, 3% ERROR, 1% DEBUG: "ERROR" is the few-percent word.
const char *level(Random &random)
{
    // The limits add up: rolls 0 to 89 are INFO, 90 to 95 WARN, 96 to 98 ERROR and 99 DEBUG.
    const int roll = random.below(100);
    return roll < 90 ? "INFO" : roll < 96 ? "WARN" : roll < 99 ? "ERROR" : "DEBUG";
}

// The time comes from the line's index alone, 50 lines to a second. Index 4325 gives second 86 and
// so 00:01:26.325 on day 01; the day starts over after 28. The random draws must keep their order
// (level, component, id, word count, words), or the same seed writes other bytes.
void logLine(QByteArray &out, Random &random, quint64 index)
{
    char stamp[64];
    const quint64 second = index / 50;
    std::snprintf(stamp, sizeof stamp, "2026-03-%02u %02u:%02u:%02u.%03u ", unsigned(1 + second / 86400 % 28),
                  unsigned(second / 3600 % 24), unsigned(second / 60 % 60), unsigned(second % 60),
                  unsigned(index % 1000));
    out += stamp;
    out += level(random);
    out += " [";
    out += components[random.below(6)];
    out += "] id=";
    out += QByteArray::number(random.next() % 1000000000ULL);
    out += ' ';
    appendWords(out, random, 4 + random.below(12));
    out += '\n';
}

// One line holds five objects, and a sixth opening brace sits inside a string next to escaped
// quotes, so a reader that ignores string boundaries miscounts. No comma or line feed is added at
// the end: the caller writes the separator, because the last object must not have one.
void jsonObject(QByteArray &out, Random &random, quint64 index)
{
    out += "  {\"id\": ";
    out += QByteArray::number(index);
    out += ", \"level\": \"";
    out += level(random);
    out += "\", \"user\": {\"name\": \"";
    appendWords(out, random, 2);
    out += "\", \"roles\": [\"";
    out += words[random.below(20)];
    out += "\"], \"address\": {\"city\": \"";
    out += words[random.below(20)];
    out += "\", \"note\": \"say \\\"";
    out += words[random.below(20)];
    out += "\\\" {not a brace}\"}}, \"items\": [{\"sku\": ";
    out += QByteArray::number(random.next() % 100000);
    out += ", \"tags\": [\"";
    appendWords(out, random, 3);
    out += "\"]}, {\"sku\": ";
    out += QByteArray::number(random.next() % 100000);
    out += "}], \"message\": \"";
    appendWords(out, random, 3 + random.below(10));
    out += "\"}";
}

// Empties the buffer even when the write failed, so a caller that keeps a total has to add the
// size beforehand.
bool writeAll(QFile &file, QByteArray &buffer)
{
    const bool ok = file.write(buffer) == buffer.size();
    buffer.clear();
    return ok;
}

int generate(const QString &kind, const QString &path, qint64 bytes, quint64 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    Random random(seed);
    QByteArray buffer;
    constexpr qsizetype flushAt = 1 << 22;
    qint64 written = 0;
    quint64 index = 0;

    if (kind == QLatin1String("sparse")) {
        for (int i = 0; i < 1000; ++i)
            logLine(buffer, random, index++);
        // Keeps the first block aside so the buffer can collect the closing one; the index runs
        // on, so the times at the end follow those at the start.
        const QByteArray head = buffer;
        buffer.clear();
        for (int i = 0; i < 1000; ++i)
            logLine(buffer, random, index++);
        // Growing the file without writing makes the hole, and the closing lines then end it at
        // BYTES. With BYTES 1000000, a head of 120000 and a tail of 121000, the file is resized to
        // 879000 first. The maximum keeps a small BYTES from cutting into the head.
        if (file.write(head) != head.size() || !file.resize(qMax(bytes - buffer.size(), head.size()))
            || !file.seek(file.size()) || !writeAll(file, buffer))
            return 1;
        return 0;
    }
    if (kind == QLatin1String("json"))
        buffer += "[\n";
    // Counts flushed and buffered bytes together. A log ends with the whole line that reaches
    // BYTES and may be slightly longer.
    while (written + buffer.size() < bytes) {
        if (kind == QLatin1String("log")) {
            logLine(buffer, random, index++);
        } else if (kind == QLatin1String("line")) {
            appendWords(buffer, random, 16);
            buffer += ' ';
        } else if (kind == QLatin1String("json")) {
            // The index is 0 only for the first object, which gets no comma before it. The
            // increment happens before the object is written, so ids start at 1.
            if (index++ > 0)
                buffer += ",\n";
            jsonObject(buffer, random, index);
        } else {
            std::fprintf(stderr, "unknown kind %s\n", qPrintable(kind));
            return 1;
        }
        if (buffer.size() >= flushAt) {
            written += buffer.size();
            if (!writeAll(file, buffer))
                return 1;
        }
    }
    // The closing bracket is added on top of BYTES. A single line has its buffered rest cut to
    // what is still due, and the maximum guards against a negative length.
    if (kind == QLatin1String("json"))
        buffer += "\n]\n";
    else if (kind == QLatin1String("line"))
        buffer.truncate(qMax<qint64>(0, bytes - written));
    return writeAll(file, buffer) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fputs("usage: moorglass-gen log|line|json|sparse PATH BYTES [SEED]\n", stderr);
        return 2;
    }
    const qint64 bytes = std::strtoll(argv[3], nullptr, 10);
    // Without a seed the value is 1, so such runs repeat each other.
    const quint64 seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
    return generate(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), bytes, seed);
}
