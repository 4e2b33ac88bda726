/*
 * Awaits a command's coroutine, hands a failure that still matters to a reporting coroutine, and
 * turns a caught exception into text to show.
 */
#include "reported_command.h"

#include "errors.h"

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError &failure) {
        return failure.text();
    } catch (const FormatError &failure) {
        return failure.text();
    } catch (const std::exception &failure) {
        return QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QCoro::Task<void> runReported(QCoro::Task<void> steps, std::function<bool()> failureMatters,
                              std::function<QCoro::Task<void>(std::exception_ptr)> report)
{
    // The failure is stored first because co_await is not allowed inside a catch block; report is
    // awaited after it.
    std::exception_ptr failure;
    try {
        co_await steps;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && failureMatters()) {
        auto reporting = report(failure);
        co_await reporting;
    }
}
