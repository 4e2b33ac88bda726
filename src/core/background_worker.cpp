#include "background_worker.h"

namespace internal {

QEvent::Type MailboxNotifier::wakeUpType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

bool MailboxNotifier::event(QEvent *event)
{
    if (event->type() != wakeUpType())
        return QObject::event(event);
    // Resuming may end the run and destroy this notifier with its frame, so
    // nothing here touches it afterwards.
    if (const auto waiting = std::exchange(m_waiting, {}))
        waiting.resume();
    else
        m_woken = true;
    return true;
}

} // namespace internal
