#include "link/ThreadUnit.h"

#include "platform/ErrorGuard.h"
#include "platform/SerialPort.h"
#include "platform/ThreadPriority.h"

#include <climits>
#include <exception>
#include <utility>

namespace
{

constexpr const char* kThreadName = "KWPEngine";

} // namespace

ZaprosThread::ZaprosThread(Job job, QObject* parent) : QThread(parent), m_job(std::move(job))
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

    if (!m_job)
        return;
    try {
        m_result = m_job();
    } catch (const ketrel::SilentAbort&) {
        // A header broke off: the exchange ends here, with no second attempt.
        m_result.clear();
    } catch (const ketrel::SerialIoError&) {
        // The port failed or was closed under us.
        m_result.clear();
    } catch (const std::exception&) {
        // Nothing may leave a thread body; the caller sees an empty response.
        m_result.clear();
    }
}
