#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace ketrel::test
{

// Runs the event loop (timers included) until the condition holds or the time is up. It sleeps on
// the event queue rather than spinning, so that on a loaded two-core machine the test does not take
// the processor from the threads it waits for.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    // A condition may change on another thread with no event here: the loop looks every 5 ms.
    QTimer look;
    look.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets the event loop run for a while, as a user who waits.
inline void idle(std::chrono::milliseconds span)
{
    waitFor([] { return false; }, span);
}

} // namespace ketrel::test
