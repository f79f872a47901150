// ketrel-soak: the program on a faulty line. The main window streams both records from the
// simulated ECU while faults of every kind hit about one request in a hundred; a simulated user
// reconnects whenever the link is lost and closes every message box. Prints the figures and exits
// non-zero when the program missed a lost link, could not reconnect, or grew in memory. With
// --port the same user works the POSIX serial port against ketrel-ecu-sim --faults, which deals the
// faults itself.

#include "app/GuardedApplication.h"
#include "app/MineUnit.h"
#include "platform/MessageBoxes.h"
#include "platform/posix/PosixSerialPort.h"
#include "sim/FaultPlan.h"
#include "sim/SimEcu.h"
#include "sim/SimPort.h"
#include "tests/soak/LinkLossTracker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <string_view>

#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ketrel::sim::FaultPlan;
using ketrel::soak::LinkLossTracker;

constexpr int kBothRecords = 2;
// One tick of the window's link supervision, and what a loaded machine may add to it.
constexpr auto kSupervisionTick = 20ms;
constexpr auto kDefaultDetectionTolerance = 40ms;
constexpr auto kHeartbeat = 5ms;
constexpr auto kSamplePeriod = 1ms;
constexpr auto kUserStep = 50ms;
// A user reads a box before closing it; the worker waits for it meanwhile.
constexpr auto kUserReaction = 100ms;
constexpr auto kBoxPoll = 10ms;
// The adapter stays out this long, and is pulled this far into the request in flight.
constexpr auto kUnpluggedMin = 300ms;
constexpr auto kUnpluggedMax = 2000ms;
constexpr auto kPullDelayMax = 40ms;
// The simulated ECU keeps a record of the line for tests; here it would only grow.
constexpr auto kLineRecordTrim = 5s;
constexpr auto kMemorySample = 1s;
// With the link up a keep-alive or a record read goes out at least every 5 s, and while it is down
// the user tries again within 2 s of the adapter's return: a longer silence is a hang.
constexpr auto kStallLimit = 10s;
// A reconnect has failed when this many tries in a row, with the adapter plugged in, did not bring
// the link up. One try may fail when a fault hits the wake-up, two in a row one time in 10^4.
constexpr int kReconnectTries = 3;
// The warm-up deals every kind of fault once, one in this many requests, so that what a first fault
// loads (a message box, the reconnect) is already in the start figure of the memory.
constexpr double kWarmUpRate = 0.2;
constexpr auto kWarmUpMin = 10s;
// On a port the unit deals its faults at the run's rate, so the warm-up waits for a reconnect and a
// checksum box, the two that load most; should they not come, it ends after a third of the run.
constexpr int kPortWarmUpShare = 3;

struct Options {
    std::chrono::seconds duration{120};
    double rate = 0.01;
    std::uint32_t seed = 1;
    std::chrono::milliseconds tolerance = kDefaultDetectionTolerance;
    double maxGrowthPercent = 5.0;
    std::chrono::seconds progress{60};
    std::string dataDir = KETREL_DATA_DIR;
    // Empty: the in-process simulated port.
    std::string port;
};

void usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--seconds N] [--rate R] [--seed S] [--tolerance-ms T] [--max-growth P]\n"
                 "          [--progress SECONDS] [--data DIR] [--port PATH]\n"
                 "Streams both records from the simulated ECU for N seconds (default 120) with about R\n"
                 "(default 0.01) of the requests hit by faults, reconnecting whenever the link is lost.\n"
                 "A lost link counts as undetected when the port stays open longer than 20 ms + T\n"
                 "(default 40) after LinkUp went false. Fails when memory grows by more than P percent\n"
                 "(default 5). DIR holds the parameter file (default the sample data).\n"
                 "With --port the program opens PATH with its POSIX serial port instead, and the unit on\n"
                 "the other end deals the faults: ketrel-ecu-sim --link PATH --faults R.\n",
                 program);
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        char* end = nullptr;
        if (a == "--seconds" && hasValue) {
            o.duration = std::chrono::seconds(std::strtol(argv[++i], &end, 10));
        } else if (a == "--rate" && hasValue) {
            o.rate = std::strtod(argv[++i], &end);
        } else if (a == "--seed" && hasValue) {
            o.seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], &end, 10));
        } else if (a == "--tolerance-ms" && hasValue) {
            o.tolerance = std::chrono::milliseconds(std::strtol(argv[++i], &end, 10));
        } else if (a == "--max-growth" && hasValue) {
            o.maxGrowthPercent = std::strtod(argv[++i], &end);
        } else if (a == "--progress" && hasValue) {
            o.progress = std::chrono::seconds(std::strtol(argv[++i], &end, 10));
        } else if (a == "--data" && hasValue) {
            o.dataDir = argv[++i];
            continue;
        } else if (a == "--port" && hasValue) {
            o.port = argv[++i];
            continue;
        } else {
            return false;
        }
        if (!end || *end != '\0')
            return false;
    }
    return o.duration.count() > 0 && o.rate > 0.0 && o.rate <= 1.0 && o.tolerance.count() >= 0 &&
           o.progress.count() > 0;
}

std::size_t residentBytes()
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int n = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return n == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double mib(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The program's port, counting the request frames it writes: on a real port the unit's own
// record is out of reach.
class CountingPort : public ketrel::SerialPort
{
public:
    CountingPort(std::unique_ptr<ketrel::SerialPort> port, std::atomic<std::uint64_t>& writes)
        : m_port(std::move(port)), m_writes(writes)
    {
    }

    void open() override { m_port->open(); }
    void close() override { m_port->close(); }
    bool isOpen() const override { return m_port->isOpen(); }
    ketrel::Bytes read(std::size_t count) override { return m_port->read(count); }
    std::size_t write(const ketrel::Bytes& data) override
    {
        const std::size_t n = m_port->write(data);
        if (n > 0)
            ++m_writes;
        return n;
    }
    void purge() override { m_port->purge(); }
    void setBreak(bool on) override { m_port->setBreak(on); }
    void setDiscardNull(bool on) override { m_port->setDiscardNull(on); }
    bool discardNull() const override { return m_port->discardNull(); }
    void setSettings(const ketrel::SerialSettings& settings) override { m_port->setSettings(settings); }
    ketrel::SerialSettings settings() const override { return m_port->settings(); }
    ketrel::SerialTimeouts timeouts() const override { return m_port->timeouts(); }
    void setLampListener(LampListener listener) override { m_port->setLampListener(std::move(listener)); }

private:
    std::unique_ptr<ketrel::SerialPort> m_port;
    std::atomic<std::uint64_t>& m_writes;
};

class Soak
{
public:
    explicit Soak(const Options& options)
        : m_options(options), m_warmUpPlan(ketrel::sim::allFaultKinds(), kWarmUpRate, options.seed),
          m_plan(ketrel::sim::allFaultKinds(), options.rate, options.seed + 1),
          m_tracker(kSupervisionTick + options.tolerance), m_rng(options.seed)
    {
        std::unique_ptr<ketrel::SerialPort> port;
        if (onPort()) {
            port = std::make_unique<CountingPort>(ketrel::makePosixSerialPort(), m_requests);
            ketrel::SerialSettings settings = port->settings();
            settings.port = options.port;
            port->setSettings(settings);
        } else {
            m_ecu = std::make_shared<ketrel::sim::AdapterLineEcu>();
            m_ecu->setFrameListener([this](ketrel::sim::AdapterLineEcu::FrameSource source,
                                           const ketrel::Bytes&, ketrel::sim::TimePoint, bool,
                                           std::string_view) {
                if (source == ketrel::sim::AdapterLineEcu::FrameSource::Tester)
                    ++m_requests;
            });
            auto simPort = std::make_unique<ketrel::sim::SimPort>(m_ecu);
            m_port = simPort.get();
            port = std::move(simPort);
        }
        m_form = std::make_unique<TMineForm>(std::move(port));
        m_form->setRadioGroupItemIndex(kBothRecords);
        m_form->show();
    }

    ~Soak()
    {
        stopWatching();
        if (m_ecu)
            m_ecu->setFrameListener(nullptr);
    }

    int run()
    {
        m_start = Clock::now();
        m_end = m_start + m_options.duration;
        m_watcher = std::thread([this] { watch(); });

        connectTimer(m_heartbeatTimer, kHeartbeat, [this] { heartbeat(); });
        connectTimer(m_userTimer, kUserStep, [this] { userStep(); });
        connectTimer(m_boxTimer, kBoxPoll, [this] { closeBoxes(); });
        connectTimer(m_memoryTimer, kMemorySample, [this] { sampleMemory(); });
        connectTimer(m_trimTimer, kLineRecordTrim, [this] { trimLineRecord(); });
        connectTimer(m_progressTimer, m_options.progress, [this] { printFigures(stderr, "progress"); });
        m_lastBeat = Clock::now();
        QApplication::exec();
        return finish();
    }

private:
    bool onPort() const { return !m_options.port.empty(); }

    // A pulled adapter takes its device, and the link to it, with it.
    bool pluggedIn() const
    {
        return onPort() ? ::access(m_options.port.c_str(), F_OK) == 0 : m_port->pluggedIn();
    }

    template <typename Rep, typename Period, typename Handler>
    void connectTimer(QTimer& timer, std::chrono::duration<Rep, Period> interval, Handler handler)
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
        QObject::connect(&timer, &QTimer::timeout, handler);
        timer.start();
    }

    void watch()
    {
        while (!m_stopWatching) {
            m_tracker.sample(Clock::now(), m_form->linkUp(), m_form->portOpen());
            std::this_thread::sleep_for(kSamplePeriod);
        }
    }

    void stopWatching()
    {
        m_stopWatching = true;
        if (m_watcher.joinable())
            m_watcher.join();
    }

    // Runs in every event loop the program enters, the request's wait and the boxes' included, so
    // its lateness is the time the UI thread could not serve events.
    void heartbeat()
    {
        const Clock::time_point now = Clock::now();
        if (now >= m_warmEnd) {
            const Clock::duration late = now - m_lastBeat - kHeartbeat;
            m_longestBlock = std::max(m_longestBlock, late);
            if (late > 50ms)
                ++m_blocksOver50ms;
        }
        m_lastBeat = now;
        if (now >= m_end) {
            // From the outermost loop only: quitting ends every nested one, a request's wait too.
            if (m_form->requestIdle() && !m_inUserStep && !QApplication::activeModalWidget()) {
                QApplication::quit();
            } else if (now >= m_end + kStallLimit) {
                // A request that never ends cannot be waited for, nor the window closed under it.
                printFigures(stdout, "result");
                std::printf("FAILED: the program did not come to rest at the end\n");
                std::fflush(stdout);
                std::_Exit(1);
            }
            return;
        }
        if (!onPort())
            injectDueFault();
    }

    void injectDueFault()
    {
        const bool dealingWarmUp = m_warmUpFaults < m_warmUpPlan.kinds().size();
        FaultPlan& plan = dealingWarmUp ? m_warmUpPlan : m_plan;
        if (m_pullPending || m_requests < plan.dueAt())
            return;
        const ketrel::sim::FaultKind& kind = plan.due();
        if (kind.fault) {
            m_ecu->injectFault(*kind.fault);
        } else {
            // Pulled out in the middle of a request, so wait for one to be in flight.
            if (m_form->requestIdle() || !m_port->pluggedIn())
                return;
            m_pullPending = true;
            std::uniform_int_distribution<long> pullDelay(0, kPullDelayMax.count());
            std::uniform_int_distribution<long> outFor(kUnpluggedMin.count(), kUnpluggedMax.count());
            const auto out = std::chrono::milliseconds(outFor(m_rng));
            QTimer::singleShot(std::chrono::milliseconds(pullDelay(m_rng)), m_form.get(), [this, out] {
                m_port->unplug();
                m_pullPending = false;
                m_tries = 0;
                QTimer::singleShot(out, m_form.get(), [this] { m_port->plugIn(); });
            });
        }
        ++m_injected[kind.name];
        plan.advance(m_requests);
        if (dealingWarmUp && ++m_warmUpFaults == m_warmUpPlan.kinds().size())
            m_plan.restartAt(m_requests);
    }

    bool warmingUp() const { return m_warmEnd == Clock::time_point::max(); }

    bool faultsDealt() const
    {
        if (!onPort())
            return m_warmUpFaults == m_warmUpPlan.kinds().size();
        return (m_reconnects > 0 && m_checksumBoxes > 0) ||
               Clock::now() - m_start >= m_options.duration / kPortWarmUpShare;
    }

    void endWarmUpWhenSettled()
    {
        if (warmingUp() && faultsDealt() && m_form->streamOn() && Clock::now() - m_start >= kWarmUpMin)
            m_warmEnd = Clock::now();
    }

    // The user: connects while the link is down, once the window has shown a lost link closed;
    // starts the stream whenever it stands still. Acts only as real input would arrive: no box open
    // and no request in flight.
    void userStep()
    {
        if (m_inUserStep || QApplication::activeModalWidget() || !m_form->requestIdle())
            return;
        m_inUserStep = true;
        TMineForm& f = *m_form;
        const bool plugged = pluggedIn();
        // The tries of a reconnect count from the adapter's return.
        if (!plugged)
            m_tries = 0;
        if (f.linkUp() && f.portOpen()) {
            if (!f.streamOn()) {
                ++m_streamRestarts;
                f.ToolButton9->click();
            }
            endWarmUpWhenSettled();
        } else if (!f.linkUp() && f.ToolButton2->isEnabled() && plugged && !m_tracker.following()) {
            // The port may still be open: a connect that broke off after the wake-up leaves it so,
            // and the supervision stopped.
            f.ToolButton2->click();
            ++m_tries;
            if (f.linkUp() && f.portOpen()) {
                m_tracker.established();
                if (m_everConnected)
                    ++m_reconnects;
                m_everConnected = true;
                m_tries = 0;
                f.ToolButton9->click();
            } else if (++m_failedTries, m_tries >= kReconnectTries) {
                ++m_failedReconnects;
                m_tries = 0;
            }
        }
        m_inUserStep = false;
    }

    void closeBoxes()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            m_boxSeen = false;
            return;
        }
        const Clock::time_point now = Clock::now();
        if (!m_boxSeen) {
            m_boxSeen = true;
            m_boxSince = now;
            if (box->text() == QString::fromUtf8(ketrel::kChecksumMessage))
                ++m_checksumBoxes;
            else if (onPort() && box->text().startsWith(QStringLiteral("Unable to open com port")))
                // The adapter went between the look at its device and the open.
                ++m_openRefused;
            else if (++m_otherBoxes <= 5)
                std::fprintf(stderr, "ketrel-soak: message box: %s\n", box->text().toLocal8Bit().constData());
        }
        if (now - m_boxSince >= kUserReaction) {
            m_boxSeen = false;
            box->accept();
        }
    }

    // Called every second along with the memory.
    void watchForStall(Clock::time_point now)
    {
        const std::uint64_t requests = m_requests;
        if (requests != m_requestsSeen) {
            m_requestsSeen = requests;
            m_lastRequestAt = now;
            m_stalled = false;
            return;
        }
        m_longestSilence = std::max(m_longestSilence, now - m_lastRequestAt);
        if (m_stalled || now - m_lastRequestAt < kStallLimit)
            return;
        m_stalled = true;
        ++m_stalls;
        const TMineForm& f = *m_form;
        std::fprintf(
            stderr,
            "ketrel-soak: no request for %.0f s: LinkUp %d StreamOn %d RequestIdle %d port open %d "
            "plugged in %d | ConnTimer %d OnlineTimer %d DsTimer %d page %d | ToolButton2 %d ToolButton9 %d "
            "| user acting %d box %d pull pending %d link followed %d\n",
            std::chrono::duration<double>(now - m_lastRequestAt).count(), bool(f.linkUp()),
            bool(f.streamOn()), f.requestIdle(), f.portOpen(), pluggedIn(), f.ConnTimer.isEnabled(),
            f.OnlineTimer.isEnabled(), f.DsTimer.isEnabled(), f.PageControl1->currentIndex(),
            f.ToolButton2->isEnabled(), f.ToolButton9->isEnabled(), m_inUserStep,
            QApplication::activeModalWidget() != nullptr, m_pullPending, m_tracker.following());
    }

    void sampleMemory()
    {
        const Clock::time_point now = Clock::now();
        watchForStall(now);
        const std::size_t rss = residentBytes();
        if (now >= m_warmEnd && m_rssStart == 0)
            m_rssStart = rss;
        if (m_rssStart != 0)
            m_rssMax = std::max(m_rssMax, rss);
    }

    // Between requests nothing is under way on the line, so the record may go.
    void trimLineRecord()
    {
        if (m_ecu && m_form->requestIdle())
            m_ecu->clearLineRecord();
    }

    void printFigures(std::FILE* out, const char* title)
    {
        const LinkLossTracker::Figures link = m_tracker.figures();
        const double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
        std::size_t injected = 0;
        for (const auto& [name, count] : m_injected)
            injected += count;
        std::fprintf(out, "== ketrel-soak %s after %.0f s\n", title, elapsed);
        if (warmingUp())
            std::fprintf(out, "warming up\n");
        else
            std::fprintf(out, "warm-up                         %.0f s\n",
                         std::chrono::duration<double>(m_warmEnd - m_start).count());
        if (onPort()) {
            std::fprintf(out, "port                            %s\n", m_options.port.c_str());
            std::fprintf(out, "exchanges (request frames)      %llu (%.1f/s)\n",
                         static_cast<unsigned long long>(m_requests.load()),
                         static_cast<double>(m_requests) / elapsed);
            std::fprintf(out, "faults                          dealt by the unit, which counts them\n");
            std::fprintf(out, "connects refused, adapter out   %zu\n", m_openRefused);
        } else {
            std::fprintf(out, "exchanges (request frames)      %llu (%.1f/s), answered %zu\n",
                         static_cast<unsigned long long>(m_requests.load()),
                         static_cast<double>(m_requests) / elapsed, m_ecu->requestsAnswered());
            std::fprintf(
                out, "faults injected                 %zu (%.2f %% of the exchanges), %zu in the warm-up\n",
                injected,
                m_requests ? 100.0 * static_cast<double>(injected) / static_cast<double>(m_requests) : 0.0,
                m_warmUpFaults);
            for (const ketrel::sim::FaultKind& kind : m_plan.kinds()) {
                const auto it = m_injected.find(kind.name);
                std::fprintf(out, "  %-29s %zu\n", kind.name.c_str(),
                             it == m_injected.end() ? 0 : it->second);
            }
        }
        std::fprintf(out, "longest time without a request  %.1f s (%zu stalls of %.0f s)\n",
                     std::chrono::duration<double>(m_longestSilence).count(), m_stalls,
                     std::chrono::duration<double>(kStallLimit).count());
        std::fprintf(out, "links lost                      %zu\n", link.lost);
        std::fprintf(out, "  undetected within %3.0f ms      %zu\n",
                     ms(kSupervisionTick + m_options.tolerance), link.undetected);
        std::fprintf(out, "  detection median / longest    %.0f / %.1f ms\n", ms(link.medianDetection),
                     ms(link.longestDetection));
        std::fprintf(out, "LinkUp dips without a loss      %zu\n", link.dips);
        std::fprintf(out, "reconnects made / failed        %zu / %zu (%zu tries failed)\n", m_reconnects,
                     m_failedReconnects, m_failedTries);
        std::fprintf(out, "stream restarted by the user    %zu\n", m_streamRestarts);
        std::fprintf(out, "message boxes: checksum / other %zu / %zu\n", m_checksumBoxes, m_otherBoxes);
        std::fprintf(out, "UI thread blocked, longest      %.1f ms (%zu times over 50 ms)\n",
                     ms(m_longestBlock), m_blocksOver50ms);
        const std::size_t now = residentBytes();
        std::fprintf(out, "resident memory start / now     %.1f / %.1f MiB (highest %.1f)\n", mib(m_rssStart),
                     mib(now), mib(m_rssMax));
        std::fflush(out);
    }

    int finish()
    {
        m_tracker.finish(Clock::now());
        // Taken while still streaming, as the start figure was.
        const std::size_t rssEnd = residentBytes();
        printFigures(stdout, "result");
        stopWatching();
        m_form->close();

        const LinkLossTracker::Figures link = m_tracker.figures();
        bool ok = true;
        auto fail = [&ok](const char* why) {
            std::printf("FAILED: %s\n", why);
            ok = false;
        };
        if (m_requests == 0 || !m_everConnected)
            fail("the program never exchanged anything");
        if (link.undetected != 0)
            fail("a lost link went undetected past one supervision tick");
        if (m_failedReconnects != 0)
            fail("a reconnect failed");
        if (m_stalls != 0)
            fail("the program stopped exchanging");
        if (m_otherBoxes != 0)
            fail("a handler reported an error");
        const double growth = m_rssStart
                                  ? 100.0 * (static_cast<double>(rssEnd) - static_cast<double>(m_rssStart)) /
                                        static_cast<double>(m_rssStart)
                                  : 0.0;
        std::printf("memory growth                   %+.1f %%\n", growth);
        if (m_rssStart == 0 || growth > m_options.maxGrowthPercent)
            fail("memory grew");
        if (ok)
            std::printf("PASSED\n");
        return ok ? 0 : 1;
    }

    Options m_options;
    std::shared_ptr<ketrel::sim::AdapterLineEcu> m_ecu;
    ketrel::sim::SimPort* m_port = nullptr;
    std::unique_ptr<TMineForm> m_form;
    FaultPlan m_warmUpPlan;
    std::size_t m_warmUpFaults = 0;
    FaultPlan m_plan;
    LinkLossTracker m_tracker;
    std::mt19937 m_rng;

    std::thread m_watcher;
    std::atomic<bool> m_stopWatching{false};
    std::atomic<std::uint64_t> m_requests{0};

    QTimer m_heartbeatTimer;
    QTimer m_userTimer;
    QTimer m_boxTimer;
    QTimer m_memoryTimer;
    QTimer m_trimTimer;
    QTimer m_progressTimer;

    Clock::time_point m_start{};
    Clock::time_point m_end{};
    // Until the warm-up ends.
    Clock::time_point m_warmEnd = Clock::time_point::max();
    Clock::time_point m_lastBeat{};
    Clock::duration m_longestBlock{};
    std::size_t m_blocksOver50ms = 0;

    std::map<std::string, std::size_t> m_injected;
    bool m_pullPending = false;

    bool m_inUserStep = false;
    bool m_everConnected = false;
    int m_tries = 0;
    std::size_t m_reconnects = 0;
    std::size_t m_failedReconnects = 0;
    std::size_t m_failedTries = 0;
    std::size_t m_streamRestarts = 0;

    bool m_boxSeen = false;
    Clock::time_point m_boxSince{};
    std::size_t m_checksumBoxes = 0;
    std::size_t m_otherBoxes = 0;
    std::size_t m_openRefused = 0;

    std::uint64_t m_requestsSeen = 0;
    Clock::time_point m_lastRequestAt = Clock::now();
    Clock::duration m_longestSilence{};
    bool m_stalled = false;
    std::size_t m_stalls = 0;

    std::size_t m_rssStart = 0;
    std::size_t m_rssMax = 0;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage(argv[0]);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The window loads its parameter file from the working directory, as the installed program does.
    if (!QDir::setCurrent(QString::fromStdString(options.dataDir))) {
        std::fprintf(stderr, "ketrel-soak: no directory %s\n", options.dataDir.c_str());
        return 2;
    }
    ketrel::GuardedApplication app(argc, argv);
    ketrel::installMessageBoxErrorReporter();
    Soak soak(options);
    return soak.run();
}
