#pragma once

#include "activity.h"
#include "models.h"
#include "shown_content.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class FileFilterService;
class FileStatisticsService;
class FileWindowService;
class FilteredExportService;
class JsonNodeFilterService;
class ScreenHost;
class SearchService;
class CommandContext;

// The services the screen's commands share, as ScreenServices holds them.
struct CommandServices
{
    FileWindowService &windows;
    SearchService &search;
    FileFilterService &filter;
    JsonNodeFilterService &jsonFilter;
    FileStatisticsService &statistics;
    FilteredExportService &exports;

    void cancelFilters() const;
    // Every service but the export, which stops only with the screen.
    void cancelAll() const;
};

// What makes a command's result stale once it waits: a newer operation, other
// content shown (its file, or another generation of it), another source.
enum class Stale : unsigned {
    whenGone = 0,
    onOperation = 1,
    onShownFile = 2,
    onGeneration = 4,
    onSource = 8,
};

constexpr Stale operator|(Stale a, Stale b)
{
    return Stale(unsigned(a) | unsigned(b));
}

constexpr bool operator&(Stale a, Stale b)
{
    return (unsigned(a) & unsigned(b)) != 0;
}

// Taken as a command starts: whether what it waits for still belongs to the
// screen when it comes. Every token is stale once the screen is gone.
class CommandToken
{
public:
    CommandToken() = default;

    // The screen was destroyed, or disposed.
    bool isGone() const;
    // Destroyed only.
    bool isDestroyed() const { return !m_lifetime; }
    bool isCurrent() const;

private:
    friend class CommandContext;

    const CommandContext *m_context = nullptr;
    QPointer<QObject> m_lifetime;
    Stale m_stale = Stale::whenGone;
    qint64 m_operation = 0;
    qint64 m_generation = 0;
    OpenedFilePtr m_shownFile;
    OpenedFilePtr m_source;
};

// A command that began an activity: it shows progress while current, and ends
// with a status or with new content. Dropped without either, its activity ends
// and the screen stops showing it busy.
class RunningCommand
{
public:
    RunningCommand() = default;
    RunningCommand(RunningCommand &&) noexcept = default;
    RunningCommand &operator=(RunningCommand &&) noexcept = default;

    bool isCurrent() const { return m_token.isCurrent(); }
    bool isGone() const { return m_token.isGone(); }
    void progress(double fraction);
    // Reports progress as progress does, also when handed to a service that
    // may call it after the command ended.
    std::function<void(double)> progressReporter() const;
    // Ends the activity, shows the status and drops the progress.
    void finish(const QString &status);
    // Installs the content, which ends the activity with its status.
    void show(NewContent content);
    // Ends the activity without a word; the caller shows what follows.
    void end() { m_activity.end(); }

private:
    friend class CommandContext;
    RunningCommand(CommandContext *context, Activities::Scope activity, CommandToken token);

    CommandContext *m_context = nullptr;
    Activities::Scope m_activity;
    CommandToken m_token;
};

// What the screen's coordinator lends a command: the services, the window,
// the content shown, the status line and the activities. Abstract, so a
// command is tested against a recording fake.
class CommandContext
{
public:
    virtual ~CommandContext() = default;

    virtual CommandServices &services() = 0;
    virtual ScreenHost &host() = 0;
    virtual ShownContent &content() = 0;
    virtual const ShownContent &content() const = 0;
    // Lives as long as the context: the receiver of its timers and the
    // pointer its coroutines hold to notice it went.
    virtual QObject *lifetime() = 0;
    virtual bool isDisposed() const = 0;

    // Busy with a command in the foreground; counting runs beside it.
    virtual Activity foreground() const = 0;
    virtual bool isCounting() const = 0;
    bool isBusy() const { return foreground() != Activity::idle; }
    virtual void endCounting() = 0;
    // The cancelled services never end their own activities.
    virtual void endAll() = 0;

    virtual qint64 operationId() const = 0;
    // Starts an operation, making every older one stale.
    virtual qint64 newOperation() = 0;

    // A message without a command.
    virtual void say(const QString &status) = 0;
    // A failure's message, shown as one until the next message replaces it.
    virtual void sayFailure(const QString &status) = 0;
    virtual const QString &status() const = 0;
    // Whatever changed besides the status: the window redraws its controls.
    virtual void refresh() = 0;
    virtual void setProgress(std::optional<double> value) = 0;
    virtual void setGlobalPosition(double value) = 0;
    // Shows the content, ending activity when given.
    virtual void show(NewContent content, Activities::Scope *activity = nullptr) = 0;
    // The slider follows the view.
    void followViewPosition();
    // Keeps text in the error log; the log's path, or none when it failed.
    virtual QCoro::Task<std::optional<QString>> log(QString text, QString where) = 0;

    // Begins a foreground activity with its status; the progress starts at
    // progress, or shows none.
    RunningCommand begin(Activity activity, const QString &status, Stale stale,
                         std::optional<double> progress = std::nullopt);
    // Begins the count in the background.
    RunningCommand beginCounting(const QString &status, double progress, Stale stale);
    // What makes a command stale, taken now, for a command without an activity
    // of its own or before it begins one.
    CommandToken watch(Stale stale);

    // Runs a command's steps; their failure is shown after prefix and logged
    // while the context exists and failureMatters, when given, holds. where
    // names the command in the error log, by the names the log has always
    // used (ViewerScreenState::…), so older logs read the same.
    QCoro::Task<void> run(QCoro::Task<void> steps, QString prefix, QString where,
                          std::function<bool()> failureMatters = {});

protected:
    virtual Activities::Scope beginActivity(Activity activity) = 0;
    virtual Activities::Scope beginCountingActivity() = 0;
};
