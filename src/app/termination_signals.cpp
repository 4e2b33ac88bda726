/*
 * Carries a process signal from its handler to a Qt signal through a pipe. The pipe is global
 * because a signal handler receives no object pointer; the constructor opens it before installing
 * the handlers, and readSignal() empties one byte from the event loop.
 */
#include "termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read end and write end; the handler may only use async-signal-safe calls.
int signalPipe[2] = {-1, -1};

void writeSignal(int signalNumber)
{
    // write() may change errno while the interrupted code is about to read it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a signal that has not been handled yet.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void setAction(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // Non-blocking, so neither a full pipe stalls the handler nor an empty one the event loop.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("cannot create the signal pipe");
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    for (const int signalNumber : handledSignals)
        setAction(signalNumber, &writeSignal);
}

TerminationSignals::~TerminationSignals()
{
    // Handlers go first, so that none writes to a closed descriptor.
    restoreDefaultActions();
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    if (::read(signalPipe[0], &byte, 1) != 1)
        return;
    restoreDefaultActions();
    // Further bytes may already wait in the pipe; with the notifier off, they cause no second
    // received().
    m_notifier->setEnabled(false);
    emit received(byte);
}

void TerminationSignals::restoreDefaultActions()
{
    for (const int signalNumber : handledSignals)
        setAction(signalNumber, SIG_DFL);
}
