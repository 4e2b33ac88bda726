// moorglass-bench: runs one core operation on a real file with the screen's
// settings and prints exactly one JSON object, so scripts can compare it with
// standard tools on the same file.

#include "bench_command.h"
#include "errors.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

namespace {

// The order here is the order of the usage text. Main runs the first command whose name matches,
// so names must be unique across the three lists.
QList<BenchCommand> allCommands()
{
    return windowCommands() + searchCommands() + filterCommands();
}

QString usage()
{
    QString text = QStringLiteral("usage: moorglass-bench COMMAND ARGUMENTS\n\ncommands:\n");
    for (const BenchCommand &command : allCommands())
        text += QStringLiteral("  %1 %2\n").arg(QLatin1String(command.name), QLatin1String(command.usage));
    return text;
}

QString errorJson(const QString &text)
{
    return BenchJson().add("error", text).toString();
}

// Never throws: QCoro::waitFor would hang on a task that does.
QCoro::Task<std::pair<int, QString>> runCommand(BenchCommand command, QStringList arguments)
{
    try {
        // Argument errors are thrown inside the command's coroutine and arrive here with the
        // failures of the operation, so both end as JSON with status 1.
        const BenchJson result = co_await command.run(std::move(arguments));
        co_return std::pair{0, result.toString()};
    } catch (const FileSystemError &error) {
        // These two kinds carry a QString of their own, which is used directly instead of what().
        co_return std::pair{1, errorJson(error.text())};
    } catch (const FormatError &error) {
        co_return std::pair{1, errorJson(error.text())};
    } catch (const std::exception &error) {
        co_return std::pair{1, errorJson(QString::fromLocal8Bit(error.what()))};
    }
}

} // namespace

// The whole text must be a decimal number that fits in 64 bits; an empty text or "12x" throws.
// what names the argument in the message.
qint64 parseInteger(const QString &text, const char *what)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        throw BenchUsageError(std::string("not an integer ") + what + ": " + text.toStdString());
    return value;
}

// Rounds to the nearest position in the sorted list: with 100 values, 0.99 gives 98.01 + 0.5 and
// so index 98. The list must not be empty, as at and last read an element without asking.
QString percentiles(QList<double> milliseconds)
{
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto at = [&milliseconds](double fraction) {
        return milliseconds[qsizetype(fraction * double(milliseconds.size() - 1) + 0.5)];
    };
    return BenchJson().add("p50Ms", at(0.5)).add("p99Ms", at(0.99)).add("maxMs", milliseconds.last()).toString();
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fputs(qPrintable(usage()), stdout);
        return 0;
    }
    const QString name = arguments.takeFirst();
    for (const BenchCommand &command : allCommands()) {
        if (name == QLatin1String(command.name)) {
            // Runs an event loop until the command is finished, so main can stay an ordinary
            // function.
            const auto [status, json] = QCoro::waitFor(runCommand(command, arguments));
            std::fputs(json.toUtf8().constData(), stdout);
            std::fputc('\n', stdout);
            return status;
        }
    }
    // The error goes to stdout as JSON and the usage to stderr, so a script still reads a single
    // object.
    std::fputs(errorJson(QStringLiteral("unknown command: ") + name).toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fputs(qPrintable(usage()), stderr);
    return 1;
}
