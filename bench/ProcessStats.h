#pragma once

#include "bench/Median.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ketrel::bench
{

// Processor time of the whole process, threads that have ended included.
inline double processCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The same, the time spent in the kernel alone.
inline double processSystemSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
}

// The calling thread's processor time.
inline double threadCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Context switches of the whole process, voluntary and involuntary, threads that have ended
// included: getrusage(RUSAGE_SELF) keeps the counts of every thread that ever ran, where
// /proc/self/task holds the live threads alone and would miss each short-lived worker.
inline long processContextSwitches()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// Calls read(id, file) for every live thread of this process, file being its /proc/self/task/<id>/
// entry of that name, opened.
template <typename Read> void forEachLiveThread(const char* name, Read read)
{
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/" + name);
        read(std::atoi(e->d_name), in);
    }
    ::closedir(dir);
}

// Context switches of every live thread by id (voluntary + involuntary), from /proc/self/task.
inline std::map<int, long> liveThreadSwitches()
{
    std::map<int, long> out;
    forEachLiveThread("status", [&](int id, std::ifstream& in) {
        std::string line;
        long sum = 0;
        while (std::getline(in, line)) {
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
                sum += std::atol(line.c_str() + 24);
            else if (line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0)
                sum += std::atol(line.c_str() + 27);
        }
        out[id] = sum;
    });
    return out;
}

struct ThreadTime {
    std::string name;
    double seconds = 0;
};

// Every live thread of this process by id, from /proc (clock-tick resolution). Threads that ended
// are missing: their time is only in processCpuSeconds().
inline std::map<int, ThreadTime> liveThreadTimes()
{
    std::map<int, ThreadTime> out;
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    forEachLiveThread("stat", [&](int id, std::ifstream& in) {
        std::string line;
        if (!std::getline(in, line))
            return;
        // The name sits in parentheses and may itself hold spaces or parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return;
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> fields;
        std::string f;
        while (rest >> f)
            fields.push_back(f);
        // After the name: state is field 3, utime field 14, stime field 15.
        if (fields.size() < 13)
            return;
        ThreadTime t;
        t.name = line.substr(open + 1, close - open - 1);
        t.seconds = (std::stod(fields[11]) + std::stod(fields[12])) * tick;
        out[id] = t;
    });
    return out;
}

// A field of /proc/self/status in KiB, e.g. "VmRSS" or "VmHWM"; 0 when absent.
inline long statusKiB(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

} // namespace ketrel::bench
