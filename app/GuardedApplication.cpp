/*
 * Wraps Qt's event delivery to each receiver in runGuarded.
 */
#include "app/GuardedApplication.h"

#include "platform/ErrorGuard.h"

namespace ketrel
{

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    // A throwing handler skips the assignment below, so false remains and the event counts as
    // unhandled.
    bool handled = false;
    runGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace ketrel
