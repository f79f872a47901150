#include "link/UiWait.h"

#include "link/ThreadUnit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>

#include <utility>

namespace ketrel::uiwait
{

void waitWhile(const std::function<bool()>& busy)
{
    QCoreApplication::processEvents();
    while (busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

Bytes runOffUiThread(std::function<Bytes()> job)
{
    ZaprosThread worker(std::move(job));
    QEventLoop wait;
    QObject::connect(&worker, &ZaprosThread::exchangeEnded, &wait, &QEventLoop::quit, Qt::QueuedConnection);
    worker.start(QThread::HighPriority);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop can also end early, when the application quits; the worker may still need the
    // UI thread for its checksum message, so keep serving it until the worker is done.
    while (!worker.wait(QDeadlineTimer(5)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    QThread::yieldCurrentThread();
    return worker.result();
}

} // namespace ketrel::uiwait
