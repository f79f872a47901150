#include "link/ThreadUnit.h"

#include "link/KwpLink.h"
#include "platform/ErrorGuard.h"
#include "platform/SerialPort.h"
#include "platform/ThreadPriority.h"

#include <climits>
#include <exception>

namespace
{

constexpr const char* kThreadName = "KWPEngine";

} // namespace

ZaprosThread::ZaprosThread(KwpLink& link, QObject* parent) : QThread(parent), m_link(link)
{
    setObjectName(kThreadName);
}

ZaprosThread::~ZaprosThread()
{
    wait();
}

void ZaprosThread::run()
{
    std::lock_guard<std::mutex> running(m_running);
    Execute();
    // Inside the lock, unlike QThread::finished: queuing a signal reads this object's meta-object.
    emit exchangeEnded();
}

bool ZaprosThread::wait(QDeadlineTimer deadline)
{
    if (!QThread::wait(deadline))
        return false;
    // Taken after the worker let go of it, so it carries the worker's writes to this thread.
    std::lock_guard<std::mutex> ended(m_running);
    return true;
}

bool ZaprosThread::wait(unsigned long time)
{
    return time == ULONG_MAX ? wait() : wait(QDeadlineTimer(static_cast<qint64>(time)));
}

void ZaprosThread::Execute()
{
    ketrel::nameCurrentThread(kThreadName);
    ketrel::raiseCurrentThreadPriority();

    if (RequestText.empty())
        return;
    try {
        ResponseText = m_link.ZaprosTH(RequestText);
    } catch (const ketrel::SilentAbort&) {
        // A header broke off: the exchange ends here, with no second attempt.
        ResponseText.clear();
    } catch (const ketrel::SerialIoError&) {
        // The port failed or was closed under us.
        ResponseText.clear();
    } catch (const std::exception&) {
        // Nothing may leave a thread body; the caller sees an empty response.
        ResponseText.clear();
    }
}
