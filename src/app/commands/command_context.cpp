/*
 * Lets a command notice, after a wait, that its result has come too late. watch() records the
 * operation, generation and files of the moment in a token, and isCurrent() compares them with the
 * context's present ones. begin() and beginCounting() tie such a token to an activity, and the
 * command consults it before it reports progress or an ending. Failures of steps given to run()
 * are logged, then shown if they still matter.
 */
#include "command_context.h"

#include "file_filter_service.h"
#include "file_statistics_service.h"
#include "json_node_filter_service.h"
#include "reported_command.h"
#include "screen_host.h"
#include "search_service.h"

namespace {

QCoro::Task<void> reportFailure(CommandContext *context, QString prefix, std::exception_ptr error, QString where,
                                std::function<bool()> failureMatters)
{
    const CommandToken token = context->watch(Stale::whenGone);
    const QString text = errorText(error);
    const std::optional<QString> logPath = co_await context->log(text, where);
    // A failure that came before the log was written may have been overtaken
    // meanwhile (a second opening): it stays in the log only.
    if (token.isGone() || !failureMatters())
        co_return;
    context->endAll();
    context->sayFailure(logPath ? prefix + text + QStringLiteral(" \u2014 logged to ") + *logPath
                                : prefix + text + QStringLiteral(" \u2014 logging also failed"));
    context->setProgress(std::nullopt);
}

} // namespace

void CommandServices::cancelFilters() const
{
    filter.cancel();
    jsonFilter.cancel();
}

void CommandServices::cancelAll() const
{
    search.cancel();
    cancelFilters();
    statistics.cancel();
    statistics.cancelLineScan();
}

bool CommandToken::isGone() const
{
    // The lifetime is tested first: once that object is destroyed, m_context may no longer be
    // read. A default token has no lifetime and so counts as gone.
    return !m_lifetime || m_context->isDisposed();
}

bool CommandToken::isCurrent() const
{
    if (isGone())
        return false;
    const ShownContent &content = m_context->content();
    // A condition counts only when its flag is set: onShownFile | onGeneration ignores a newer
    // operation, and whenGone, being 0, passes all four.
    return (!(m_stale & Stale::onOperation) || m_context->operationId() == m_operation)
           && (!(m_stale & Stale::onShownFile) || content.displayFile() == m_shownFile)
           && (!(m_stale & Stale::onGeneration) || content.contentGeneration() == m_generation)
           && (!(m_stale & Stale::onSource) || content.sourceFile() == m_source);
}

RunningCommand::RunningCommand(CommandContext *context, Activities::Scope activity, CommandToken token)
    : m_context(context), m_activity(std::move(activity)), m_token(std::move(token))
{
}

void RunningCommand::progress(double fraction)
{
    if (isCurrent())
        m_context->setProgress(fraction);
}

std::function<void(double)> RunningCommand::progressReporter() const
{
    // Captures the context and a copy of the token instead of this, so it outlasts the command
    // being moved or destroyed.
    return [context = m_context, token = m_token](double fraction) {
        if (token.isCurrent())
            context->setProgress(fraction);
    };
}

void RunningCommand::finish(const QString &status)
{
    // Tests isGone, not isCurrent: an overtaken command would still write its status, so callers
    // with a stricter rule check isCurrent first.
    if (isGone())
        return;
    m_activity.end();
    m_context->say(status);
    m_context->setProgress(std::nullopt);
}

void RunningCommand::show(NewContent content)
{
    if (isGone())
        return;
    m_context->show(std::move(content), &m_activity);
}

// Call it after newOperation(), where a command starts one: a token taken earlier keeps the older
// id and, with onOperation, is stale at once.
CommandToken CommandContext::watch(Stale stale)
{
    CommandToken token;
    token.m_context = this;
    token.m_lifetime = lifetime();
    token.m_stale = stale;
    token.m_operation = operationId();
    token.m_generation = content().contentGeneration();
    token.m_shownFile = content().displayFile();
    token.m_source = content().sourceFile();
    return token;
}

RunningCommand CommandContext::begin(Activity activity, const QString &status, Stale stale,
                                     std::optional<double> progress)
{
    // The empty command's token counts as gone, so its progress, finish and show do nothing.
    if (isDisposed())
        return {};
    setProgress(progress);
    Activities::Scope scope = beginActivity(activity);
    say(status);
    return RunningCommand(this, std::move(scope), watch(stale));
}

RunningCommand CommandContext::beginCounting(const QString &status, double progress, Stale stale)
{
    if (isDisposed())
        return {};
    setProgress(progress);
    Activities::Scope scope = beginCountingActivity();
    say(status);
    return RunningCommand(this, std::move(scope), watch(stale));
}

void CommandContext::followViewPosition()
{
    setGlobalPosition(content().viewPosition(host().verticalScroll()));
}

QCoro::Task<void> CommandContext::run(QCoro::Task<void> steps, QString prefix, QString where,
                                      std::function<bool()> failureMatters)
{
    const CommandToken token = watch(Stale::whenGone);
    // Without failureMatters, a failure counts as long as the context exists. The token comes
    // first, so the caller's predicate is not run once the context is gone.
    const std::function<bool()> matters = [token, failureMatters] {
        return !token.isGone() && (!failureMatters || failureMatters());
    };
    return runReported(std::move(steps), matters, [this, prefix, where, matters](std::exception_ptr failure) {
        return reportFailure(this, prefix, failure, where, matters);
    });
}
