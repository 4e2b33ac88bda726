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
    emit arrived();
    return true;
}

} // namespace internal
