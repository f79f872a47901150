#include "link/ThreadUnit.h"

#include "platform/ErrorGuard.h"
#include "platform/SerialPort.h"

#include <cerrno>
#include <climits>
#include <exception>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace
{

constexpr const char* kThreadName = "KWPEngine";

// Qt's HighPriority has no effect under Linux's default scheduler, where a busy machine preempts the
// worker in the middle of the 25 ms wake-up pulses. The lowest round-robin real-time priority puts it
// one step above every normal thread; without the right to that, one nice step is the fallback, and
// without that the worker runs at normal priority. It sleeps or blocks except for those pulses.
void raisePriorityOneStep()
{
#ifdef __linux__
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
        return;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        (void)setpriority(PRIO_PROCESS, tid, nice - 1);
#endif
}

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
#ifdef __linux__
    pthread_setname_np(pthread_self(), kThreadName);
#endif
    raisePriorityOneStep();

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
