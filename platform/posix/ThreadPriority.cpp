#include "platform/ThreadPriority.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ketrel
{

void nameCurrentThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

std::string currentThreadName()
{
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

// Linux's default scheduler ignores Qt's HighPriority. The lowest round-robin real-time priority is
// one step above every normal thread; without the right to that, one nice step is the fallback, and
// without that the thread stays at normal priority.
void raiseCurrentThreadPriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
        return;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        (void)setpriority(PRIO_PROCESS, tid, nice - 1);
}

} // namespace ketrel
