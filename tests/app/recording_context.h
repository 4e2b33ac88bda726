#pragma once

#include "command_context.h"
#include "command_units.h"
#include "fake_screen_host.h"
#include "screen_services.h"
#include "test_support.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// A CommandContext for a unit under test: the real services over the test's
// small files, the FakeScreenHost, the real ShownContent and activities, and a
// record of what the unit said, began, showed, logged and reported.
class RecordingContext : public QObject, public CommandContext
{
public:
    explicit RecordingContext(QString logFolder, std::chrono::microseconds countPause = {})
        // The program's window, and a line filter that pauses between its
        // chunks as the service does unless told otherwise.
        : m_services({.logFolder = std::move(logFolder), .lineFilter = FileFilterSettings{}, .countPause = countPause}),
          m_activities([this] { ++dropped; })
    {
        // Connected first, as the screen's own listener is.
        connect(&m_content, &ShownContent::replaced, this, [this](const NewContent &content) {
            // Without its document, which holds a filter result's files:
            // they go once the content lets go of it, as on the screen.
            NewContent record = content;
            record.document.reset();
            installs.append(record);
            if (content.status)
                say(*content.status);
            followViewPosition();
            setProgress(std::nullopt);
        });
    }
    ~RecordingContext() override { dispose(); }

    FakeScreenHost fakeHost;
    // The progress shown now.
    std::optional<double> progress() const { return progressValues.isEmpty() ? std::nullopt : progressValues.constLast(); }
    // Every status shown, in order; failures are among them.
    QStringList statuses;
    QStringList failures;
    // The foreground activities begun, in order, and how many counts.
    QList<Activity> begun;
    int countsBegun = 0;
    // Activities a command dropped without ending them.
    int dropped = 0;
    QList<NewContent> installs;
    QList<std::optional<double>> progressValues;
    QStringList logged;
    int refreshes = 0;
    double globalPosition = 0;
    // Runs as the progress changes, as the screen's progress signal does.
    std::function<void(std::optional<double>)> progressed;

    // The file from its start as the source, as an opening shows it; read
    // ahead, so a test can show it while the services are held up.
    NewContent openedSource(const QString &path)
    {
        const OpenedFilePtr file = TestSupport::openFile(path);
        const auto window = TestSupport::await(services().windows.loadWindow(file, file->bomLength));
        if (!window.value)
            qFatal("cannot read fixture %s", qPrintable(path));
        return {.change = NewContent::Change::document, .document = ShownDocument::source(file), .source = file,
                .window = *window.value, .status = QStringLiteral("File opened")};
    }

    OpenedFilePtr showFile(const QString &path)
    {
        NewContent opened = openedSource(path);
        show(opened);
        return opened.document->file();
    }

    void dispose()
    {
        if (m_disposed)
            return;
        m_disposed = true;
        m_services.stop();
    }

    Activity foreground() const override { return m_activities.foreground(); }
    bool isCounting() const override { return m_activities.isCounting(); }
    const QString &status() const override { return m_status; }
    qint64 operationId() const override { return m_operationId; }
    bool isDisposed() const override { return m_disposed; }

    CommandServices &services() override { return m_services.commands(); }
    ScreenHost &host() override { return fakeHost; }
    ShownContent &content() override { return m_content; }
    const ShownContent &content() const override { return m_content; }
    QObject *lifetime() override { return this; }
    void endCounting() override { m_activities.endCounting(); }
    void endAll() override { m_activities.endAll(); }
    qint64 newOperation() override { return ++m_operationId; }
    void say(const QString &status) override
    {
        m_status = status;
        statuses.append(status);
    }
    void sayFailure(const QString &status) override
    {
        failures.append(status);
        say(status);
    }
    void refresh() override { ++refreshes; }
    void setProgress(std::optional<double> value) override
    {
        if (!progressValues.isEmpty() && progressValues.constLast() == value)
            return;
        progressValues.append(value);
        if (progressed)
            progressed(value);
    }
    void setGlobalPosition(double value) override { globalPosition = value; }
    void show(NewContent content, Activities::Scope *activity = nullptr) override
    {
        if (activity)
            activity->end();
        m_content.install(content);
    }
    QCoro::Task<std::optional<QString>> log(QString text, QString where) override
    {
        logged.append(text);
        return m_services.log(std::move(text), std::move(where));
    }

protected:
    Activities::Scope beginActivity(Activity activity) override
    {
        begun.append(activity);
        return m_activities.begin(activity);
    }
    Activities::Scope beginCountingActivity() override
    {
        ++countsBegun;
        return m_activities.beginCounting();
    }

private:
    bool m_disposed = false;
    ScreenServices m_services;
    ShownContent m_content;
    Activities m_activities;
    QString m_status = QStringLiteral("Ready");
    qint64 m_operationId = 0;
};

// The screen's command units on a recording context, joined to what it shows
// as the screen joins them. Counting only where a test asks for it, by
// default: a count that starts would overwrite the status the test checks.
inline std::unique_ptr<CommandUnits> joinedUnits(RecordingContext &context,
                                                 std::chrono::milliseconds statisticsDelay = std::chrono::minutes(10))
{
    auto units = std::make_unique<CommandUnits>(context, statisticsDelay);
    units->follow(context.content(), &context, {});
    return units;
}
