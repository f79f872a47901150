// ketrel-ecu-sim: the simulated K-line adapter and ECU on a pseudo-terminal.

#include "sim/FaultPlan.h"
#include "sim/PtyEcu.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace ketrel::sim;
using namespace std::chrono_literals;

// The pulled adapter stays out this long, and goes this far into the request in flight.
constexpr auto kUnpluggedMin = 300ms;
constexpr auto kUnpluggedMax = 2000ms;
constexpr auto kPullDelayMax = 40ms;

void usage(std::FILE* to, const char* program)
{
    std::fprintf(
        to,
        "usage: %s [--link PATH] [--trace] [--p2 MS] [--session-timeout MS] [--checksum-in-two-frames]\n"
        "          [--faults RATE] [--seed N] [--off-car | --ignition-off]\n"
        "       %s --help | --version\n"
        "Prints the device to open as the serial port, then serves it until interrupted.\n"
        "  --link PATH     also make PATH a symbolic link to the device (it follows a pulled adapter)\n"
        "  --trace         print every frame received and sent, with the time in seconds, and why a\n"
        "                  frame was not taken\n"
        "  --p2 MS         the unit answers MS milliseconds after a request's last byte (default 25)\n"
        "  --session-timeout MS\n"
        "                  the session ends when no request starts within MS milliseconds of the end\n"
        "                  of the unit's last answer (default 5000)\n"
        "  --checksum-in-two-frames\n"
        "                  the ROM checksum (0x09 0x06) comes after a stray frame of another service,\n"
        "                  as some units send it\n"
        "  --faults RATE   hit about RATE of the request frames (0 < RATE <= 1) with a fault, every kind\n"
        "                  in equal numbers, the adapter pulled out for 0.3-2 s among them; prints the\n"
        "                  count of each kind when it ends\n"
        "  --seed N        the seed of the faults' order and timing (default 1), for a repeatable run\n"
        "  --off-car       the adapter is on the port but off the car's connector: nothing echoes,\n"
        "                  nothing answers\n"
        "  --ignition-off  the adapter echoes, the unit answers nothing\n"
        "  --help          this text\n"
        "  --version       the program's version\n",
        program, program);
}

// Exit code 2: what was wrong, then where the usage is.
int usageError(const char* program, const std::string& what)
{
    // Only a hint goes to stderr, not the whole usage text, so the reason stays visible.
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, what.c_str(), program);
    return 2;
}

// Also reads the seed. The whole text must be a number: "25" gives 25, while "25ms" stops at the m
// and is refused, as is "-1". On failure out may already be overwritten.
bool parseMs(const char* text, long& out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise look
    // like one of its own.
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end && *end == '\0' && out >= 0;
}

// Zero is refused because main uses 0.0 for "no faults". The range test also turns away "inf" and
// "nan", which strtod accepts.
bool parseRate(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && *end == '\0' && out > 0.0 && out <= 1.0;
}

std::string hex(const ketrel::Bytes& bytes)
{
    std::string s;
    // Room for a space, two digits and the closing zero.
    char b[4];
    for (std::uint8_t v : bytes) {
        // The space goes in front, so the result can be appended straight to a label: "ecu   " and
        // the bytes 81 0A give "ecu    81 0A".
        std::snprintf(b, sizeof b, " %02X", v);
        s += b;
    }
    return s;
}

// The format must take a double and then a string. The flush lets a reader at the other end of a
// pipe see each line at once, since stdout is block-buffered there.
void printLine(const char* format, double t, const std::string& text)
{
    std::printf(format, t, text.c_str());
    std::fflush(stdout);
}

// Deals the faults of --faults to the request frames as the unit sees them start.
class FaultDealer
{
public:
    // The plan and the pull timing both start from the one seed, so a single number fixes the
    // dealer's random choices. The reference to pty is only borrowed.
    FaultDealer(double rate, std::uint32_t seed, PtyEcu& pty)
        : m_plan(allFaultKinds(), rate, seed), m_rng(seed), m_pty(pty)
    {
    }

    // Runs under the model's lock, on the serving thread.
    std::optional<FaultSpec> next()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts every request frame offered, hit or not, because the plan's due point is compared
        // with this number.
        ++m_frames;
        if (m_frames < m_plan.dueAt())
            return std::nullopt;
        // Copied before advance is called, so the count and the fault below belong to the kind
        // that was due, whatever the plan moves on to.
        const FaultKind kind = m_plan.due();
        m_plan.advance(m_frames);
        ++m_dealt[kind.name];
        // A kind that carries a fault is applied by the caller to the frame. A kind without one is
        // the pulled adapter, which is carried out here through the pseudo-terminal.
        if (kind.fault)
            return kind.fault;
        // Both ends are included: the pull comes 0 to 40 ms from now and lasts 300 to 2000 ms.
        std::uniform_int_distribution<long> delay(0, kPullDelayMax.count());
        std::uniform_int_distribution<long> out(kUnpluggedMin.count(), kUnpluggedMax.count());
        m_pty.pullOut(std::chrono::milliseconds(delay(m_rng)), std::chrono::milliseconds(out(m_rng)));
        // The frame itself gets no fault; the pull alone disturbs it.
        return std::nullopt;
    }

    // The answered count comes in as an argument, so the model is not called with m_mutex held.
    // That would be the reverse of the lock order in next().
    void print(std::FILE* to, std::size_t answered)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t total = 0;
        for (const auto& [name, count] : m_dealt)
            total += count;
        std::fprintf(to, "ketrel-ecu-sim: %zu faults in %llu request frames, %zu answered\n", total,
                     static_cast<unsigned long long>(m_frames), answered);
        // Walks the plan's kinds rather than m_dealt, so a kind that was never dealt still gets
        // its line, with 0.
        for (const FaultKind& kind : m_plan.kinds()) {
            const auto it = m_dealt.find(kind.name);
            std::fprintf(to, "  %-29s %zu\n", kind.name.c_str(), it == m_dealt.end() ? 0 : it->second);
        }
        std::fflush(to);
    }

private:
    // Guards the counters and the plan between next() on the serving thread and print() on the
    // main one.
    std::mutex m_mutex;
    FaultPlan m_plan;
    std::mt19937 m_rng;
    PtyEcu& m_pty;
    std::uint64_t m_frames = 0;
    std::map<std::string, std::size_t> m_dealt;
};

// Makes link point to device, replacing an older symbolic link. With an empty device it only
// removes the link and succeeds. On failure errno tells why.
bool pointLink(const std::string& link, const std::string& device)
{
    struct stat st {
    };
    // lstat looks at the link itself, so one whose device is gone is found too. Anything other
    // than a symbolic link is left alone, and symlink then fails because the path exists.
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(link.c_str());
    return device.empty() || ::symlink(device.c_str(), link.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string link;
    bool trace = false;
    double faultRate = 0.0;
    long seed = 1;
    // The options below that concern the unit are applied to it as they are read, before any
    // thread serves it.
    auto ecu = std::make_shared<AdapterLineEcu>();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a == "--version") {
            std::printf("ketrel-ecu-sim %s\n", KETREL_VERSION);
            return 0;
        }
        const bool takesValue =
            a == "--link" || a == "--p2" || a == "--session-timeout" || a == "--faults" || a == "--seed";
        if (takesValue && i + 1 >= argc)
            return usageError(argv[0], "option " + a + " needs a value");
        // The next argument is taken as the value whatever it looks like: "--link --trace" makes
        // "--trace" the path.
        const char* value = takesValue ? argv[++i] : nullptr;
        long number = 0;
        if (a == "--link") {
            link = value;
        } else if (a == "--trace") {
            trace = true;
        } else if (a == "--p2" || a == "--session-timeout" || a == "--seed") {
            if (!parseMs(value, number))
                return usageError(argv[0],
                                  "option " + a + ": '" + value + "' is not a whole number of 0 or more");
            if (a == "--p2")
                ecu->setP2(std::chrono::milliseconds(number));
            else if (a == "--session-timeout")
                ecu->setSessionTimeout(std::chrono::milliseconds(number));
            else
                seed = number;
        } else if (a == "--off-car" || a == "--ignition-off") {
            // Works on a copy of the current settings and clears one flag through the conditional,
            // so other settings, and the other of these two options, are kept.
            EcuConfig config = ecu->config();
            (a == "--off-car" ? config.adapterOnCar : config.ignitionOn) = false;
            ecu->setConfig(config);
        } else if (a == "--checksum-in-two-frames") {
            ecu->state().setChecksumInTwoFrames(true);
        } else if (a == "--faults") {
            if (!parseRate(value, faultRate))
                return usageError(argv[0], "option --faults: '" + std::string(value) +
                                               "' is not a rate above 0 and at most 1");
        } else {
            return usageError(argv[0], "unknown option '" + a + "'");
        }
    }

    // Blocked before the serving thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Closing the terminal sends SIGHUP, so that way of ending also removes the link and prints
    // the fault counts.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The zero point of all trace times, copied into the listeners so that frames and adapter
    // events share one time scale.
    const TimePoint origin = Clock::now();
    auto seconds = [origin](TimePoint at) { return std::chrono::duration<double>(at - origin).count(); };
    if (trace) {
        // Installed before the pseudo-terminal starts, so the first frame is traced too.
        ecu->setFrameListener([seconds](AdapterLineEcu::FrameSource source, const ketrel::Bytes& frame,
                                        TimePoint start, bool taken, std::string_view whyNot) {
            const double t = seconds(start);
            // Both labels are six characters wide, which keeps the bytes of the two sides in the
            // same columns.
            printLine(taken ? "%11.6f %s\n" : "%11.6f %s  (ignored)\n", t,
                      (source == AdapterLineEcu::FrameSource::Tester ? "tester" : "ecu   ") + hex(frame));
            // A line of its own, so that a reader of the frame lines sees the bytes alone.
            if (!taken && !whyNot.empty())
                printLine("%11.6f why    %s\n", t, std::string(whyNot));
        });
    }

    // Declared before the dealer, which keeps a reference to it: locals are destroyed in reverse
    // order, so pty outlives the dealer.
    PtyEcu pty(ecu);
    std::unique_ptr<FaultDealer> dealer;
    if (faultRate > 0.0) {
        // The seed is cut to its low 32 bits here, so seeds that differ only above them give the
        // same run.
        dealer = std::make_unique<FaultDealer>(faultRate, static_cast<std::uint32_t>(seed), pty);
        ecu->setFaultPicker([d = dealer.get()] { return d->next(); });
    }
    try {
        pty.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ketrel-ecu-sim: %s\n", e.what());
        return 1;
    }
    // The link is made before the device is printed, so a program that waits for that line can
    // open either path.
    if (!link.empty() && !pointLink(link, pty.devicePath())) {
        std::fprintf(stderr, "ketrel-ecu-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", pty.devicePath().c_str());
    // Whoever started the program may be waiting on a pipe for this line, which would otherwise
    // sit in the buffer.
    std::fflush(stdout);
    // A pulled adapter takes its link with it, as a USB adapter's stable name goes with the device.
    pty.setDeviceListener([link, trace, seconds](const std::string& device) {
        // A pulled adapter reports an empty device, which removes the link; when it is back the
        // new path arrives and the link is made again.
        if (!link.empty())
            pointLink(link, device);
        if (trace)
            printLine("%11.6f %s\n", seconds(Clock::now()),
                      device.empty() ? std::string("adapter pulled out") : "adapter back on " + device);
    });

    int received = 0;
    // The main thread only waits here; frames are handled on the serving thread.
    sigwait(&stopSignals, &received);
    // Stopped before the link is removed, as a device report arriving later could create the link
    // again.
    pty.stop();
    if (!link.empty())
        ::unlink(link.c_str());
    // Goes to stderr, so stdout carries just the device path and the trace.
    if (dealer)
        dealer->print(stderr, ecu->requestsAnswered());
    return 0;
}
