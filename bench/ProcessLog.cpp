// Preloaded into a process (LD_PRELOAD) that cannot count itself, such as a Windows program under
// Wine: once a second a thread of its own appends to KETREL_PROCESS_LOG/<pid> the wall time, the
// process's context switches and CPU seconds (getrusage: all threads, ended ones included), its
// resident memory in KiB and its name. Without KETREL_PROCESS_LOG it does nothing. The thread adds
// one context switch a second of its own.
#include <sys/resource.h>
#include <unistd.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::string firstLine(const char* path)
{
    char buffer[256] = {};
    if (FILE* f = std::fopen(path, "r")) {
        if (!std::fgets(buffer, sizeof buffer, f))
            buffer[0] = 0;
        std::fclose(f);
    }
    buffer[std::strcspn(buffer, "\n")] = 0;
    return buffer;
}

long residentKiB()
{
    long kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                kib = std::atol(line + 6);
        std::fclose(f);
    }
    return kib;
}

void* logEverySecond(void* folder)
{
    const std::string path = std::string(static_cast<const char*>(folder)) + "/" + std::to_string(::getpid());
    for (;;) {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The name is read each time: Wine sets it after the start.
        const std::string name = firstLine("/proc/self/comm");
        if (FILE* f = std::fopen(path.c_str(), "a")) {
            std::fprintf(f, "%.3f %ld %.6f %ld %s\n",
                         static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9,
                         u.ru_nvcsw + u.ru_nivcsw, seconds(u.ru_utime) + seconds(u.ru_stime), residentKiB(),
                         name.c_str());
            std::fclose(f);
        }
        ::sleep(1);
    }
    return nullptr;
}

__attribute__((constructor)) void startLog()
{
    static char folder[4096];
    const char* f = std::getenv("KETREL_PROCESS_LOG");
    if (!f || std::strlen(f) >= sizeof folder)
        return;
    std::strcpy(folder, f);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pthread_create(&thread, &attributes, logEverySecond, folder);
    pthread_attr_destroy(&attributes);
}

} // namespace
