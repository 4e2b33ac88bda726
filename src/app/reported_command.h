#pragma once

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>

// The text shown for a failure caught as an exception_ptr.
QString errorText(const std::exception_ptr &error);

// Awaits a command's steps and hands their failure to report, unless the
// failure no longer matters (the screen is gone, or the command's result would
// have been dropped as stale). The steps drop their own stale results.
// Call it with the steps' task, never with a temporary coroutine lambda.
QCoro::Task<void> runReported(QCoro::Task<void> steps, std::function<bool()> failureMatters,
                              std::function<QCoro::Task<void>(std::exception_ptr)> report);
