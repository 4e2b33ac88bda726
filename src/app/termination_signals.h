#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C in a
// terminal) into a signal on the UI thread, so the program can end as a close
// does and take its temporary files along. The handler itself only writes a
// byte to a pipe; everything else happens in the event loop. After the first
// one the default actions are back, so a second signal ends a program that
// hangs in its cleanup. One object per process.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readSignal();
    void restoreDefaultActions();

    QSocketNotifier *m_notifier = nullptr;
};
