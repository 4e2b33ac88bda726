#pragma once

#include "joined_window.h"
#include "models.h"

#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class CommandContext;
class LiveSource;
class TemporaryFile;
class ViewerScroll;

// Opening and closing what is shown: a file from the dialog or a path, the
// source again in another encoding, a snapshot of a file that reports no
// size, and the windows of the displayed file as the view pages and joins.
class OpenCommand
{
public:
    OpenCommand(CommandContext &context, ViewerScroll &scroll, LiveSource &live);

    QCoro::Task<void> openFile();
    // A note (the command line named more files than are shown) stands
    // beside the opened file's status.
    QCoro::Task<void> openPath(QString path, QString note);
    // Reopens the source read in this encoding (detected when absent), at the
    // window at the top of the view.
    QCoro::Task<void> chooseEncoding(std::optional<TextFileEncoding> encoding);
    // Shows the file from the window at offset, scrolled at the scroll offset,
    // or from its start. What is shown stays until the new file is read.
    // The caller reports a failure.
    QCoro::Task<void> showSource(QString path, std::optional<TextFileEncoding> encoding, std::optional<qint64> offset,
                                 std::optional<double> scroll);
    QCoro::Task<void> close(bool updateUi);
    QCoro::Task<void> loadAt(qint64 offset, WindowAnchor anchor, bool toEnd = false);
    // Joins the window after (before) the text shown to it, the view staying
    // on the same text; tells the scroll whether it did.
    void extendView(bool forward);
    // The window next to the one shown is being joined to it.
    bool isExtendingView() const { return m_extendingView; }

    // The encoding the user chose for the source; none while detected.
    std::optional<TextFileEncoding> encodingChoice() const { return m_encodingChoice; }
    // The name the source goes by: its file's, or that of the file a snapshot copied.
    QString sourceName() const;
    // The file shown is a copy of this one, read once: a file that reports no
    // size (under /proc or /sys).
    std::optional<QString> snapshotOf() const;
    std::optional<QString> snapshotNotice() const;
    // The screen goes: the copy goes with it.
    void releaseSnapshot() { m_snapshot.reset(); }

    static qint64 inferWindowStartLine(const FileWindow &window, qint64 previousStartLine,
                                       const std::optional<FileWindow> &previousWindow);

private:
    struct Snapshot
    {
        QString originalPath;
        QDateTime takenAt;
        bool cut = false;
        std::shared_ptr<const TemporaryFile> copy;
    };

    QCoro::Task<void> openSteps();
    QCoro::Task<void> openPathSteps(QString path, QString note);
    QCoro::Task<void> reopenSteps(std::optional<TextFileEncoding> encoding);
    QCoro::Task<void> loadSteps(qint64 offset, WindowAnchor anchor, bool toEnd);
    QCoro::Task<void> extendSteps(bool forward);
    void showJoined(const JoinedWindow &joined, const JoinedWindow::FrontChange &front, QStringView frontText);
    std::function<bool()> openingFailureMatters() const;
    static QString openedStatus(const OpenedFile &file, const FileWindow &window);

    CommandContext &m_context;
    ViewerScroll &m_scroll;
    LiveSource &m_live;
    // Raised by each opening, so an opening overtaken by another drops its file.
    qint64 m_openingId = 0;
    std::optional<TextFileEncoding> m_encodingChoice;
    std::optional<Snapshot> m_snapshot;
    bool m_extendingView = false;
    qint64 m_extendRun = 0;
};
