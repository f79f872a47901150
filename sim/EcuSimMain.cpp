// ketrel-ecu-sim: the simulated K-line adapter and ECU on a pseudo-terminal.

#include "sim/PtyEcu.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ketrel::sim;

void usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--link PATH] [--trace] [--p2 MS] [--session-timeout MS] [--checksum-in-two-frames]\n"
                 "Prints the device to open as the serial port, then serves it until interrupted.\n"
                 "  --link PATH   also make PATH a symbolic link to the device\n"
                 "  --trace       print every frame received and sent, with the time in seconds\n",
                 program);
}

bool parseMs(const char* text, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end && *end == '\0' && out >= 0;
}

std::string hex(const ketrel::Bytes& bytes)
{
    std::string s;
    char b[4];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, " %02X", v);
        s += b;
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::string link;
    bool trace = false;
    auto ecu = std::make_shared<Ecu>();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long ms = 0;
        if (a == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (a == "--trace") {
            trace = true;
        } else if (a == "--p2" && i + 1 < argc && parseMs(argv[i + 1], ms)) {
            ecu->setP2(std::chrono::milliseconds(ms));
            ++i;
        } else if (a == "--session-timeout" && i + 1 < argc && parseMs(argv[i + 1], ms)) {
            ecu->setSessionTimeout(std::chrono::milliseconds(ms));
            ++i;
        } else if (a == "--checksum-in-two-frames") {
            ecu->state().setChecksumInTwoFrames(true);
        } else {
            usage(argv[0]);
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }

    // Blocked before the serving thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const TimePoint origin = Clock::now();
    if (trace) {
        ecu->setFrameListener([origin](Ecu::FrameSource source, const ketrel::Bytes& frame, TimePoint start, bool taken) {
            const double t = std::chrono::duration<double>(start - origin).count();
            std::printf("%11.6f %s%s%s\n", t, source == Ecu::FrameSource::Tester ? "tester" : "ecu   ",
                        hex(frame).c_str(), taken ? "" : "  (ignored)");
            std::fflush(stdout);
        });
    }

    PtyEcu pty(ecu);
    try {
        pty.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ketrel-ecu-sim: %s\n", e.what());
        return 1;
    }
    if (!link.empty()) {
        struct stat st{};
        if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(link.c_str());
        if (::symlink(pty.devicePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "ketrel-ecu-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n", pty.devicePath().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    pty.stop();
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}
