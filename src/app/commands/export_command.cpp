/*
 * Copies the filter result to a destination the user picks, in a coroutine with two waits: the
 * file dialog and the export itself. What may have changed is checked again after each. A running
 * count is interrupted for the save and started again once the save has succeeded.
 */
#include "export_command.h"

#include "command_context.h"
#include "filter_session.h"
#include "filtered_export_service.h"
#include "random_access_file.h"
#include "screen_host.h"
#include "statistics_schedule.h"

#include <QFileInfo>

ExportCommand::ExportCommand(CommandContext &context, FilterSession &filter, StatisticsSchedule &schedule)
    : m_context(context), m_filter(filter), m_schedule(schedule)
{
}

QString ExportCommand::suggestedFilteredName(const QString &sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 starts the name, not an extension: ".log" becomes ".log-filtered.txt", as
    // "notes" becomes "notes-filtered.txt". Otherwise the last dot decides: "a.tar.gz" becomes
    // "a.tar-filtered.gz".
    if (dot <= 0)
        return name + QStringLiteral("-filtered.txt");
    return name.left(dot) + QStringLiteral("-filtered") + name.mid(dot);
}

QCoro::Task<void> ExportCommand::saveFilteredAs()
{
    return m_context.run(saveSteps(), QStringLiteral("Could not save filtered view: "),
                         QStringLiteral("ViewerScreenState::saveFilteredAs"));
}

QCoro::Task<void> ExportCommand::saveSteps()
{
    const ShownContent &content = m_context.content();
    if (!m_filter.result() || !content.sourceFile())
        co_return;
    const CommandToken token = m_context.watch(Stale::whenGone);
    const std::optional<QString> destination =
        co_await m_context.host().chooseSaveFile(suggestedFilteredName(content.sourceFile()->path));
    // The filter may have been cleared or the source closed while the dialog was open, so both are
    // tested a second time.
    if (token.isGone() || !destination || !m_filter.result() || !content.sourceFile())
        co_return;
    // Neither the result being shown nor the user's own file may be overwritten.
    const ShownDocumentPtr result = m_filter.result();
    if (isSameFile(*destination, result->file()->path) || isSameFile(*destination, content.sourceFile()->path)) {
        m_context.say(QStringLiteral("Choose a different destination filename"));
        co_return;
    }

    // Read before endCounting() below, so that the end of the save still knows whether there was a
    // count to restart.
    const bool wasAnalyzing = m_context.isCounting();
    if (wasAnalyzing)
        m_schedule.interrupt();
    m_context.endCounting();
    RunningCommand command =
        m_context.begin(Activity::loading, QStringLiteral("Saving filtered view\u2026"), Stale::whenGone, 0.0);

    // The result is saved also while the source is shown from one of its lines.
    co_await m_context.services().exports.exportFile(result->file(), command.progressReporter(), *destination,
                                                     result->exportStripsLabels());
    if (command.isGone())
        co_return;
    command.finish(QStringLiteral("Filtered view saved to ") + *destination);
    // Counts whatever is shown by now, which need not be the file whose count was interrupted.
    if (wasAnalyzing && content.displayFile())
        m_schedule.start(content.displayFile());
}
