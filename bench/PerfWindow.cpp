// The window as the program builds it, on the real POSIX port against ketrel-ecu-sim in a process
// of its own, so that the simulator's processor time is not counted. Prints rows of the
// performance table; run it under an X server.
//   ketrel_perf_window stream [SECONDS]   CPU, context switches, tick lateness and memory per phase
//   ketrel_perf_window phases [SECONDS] [LABEL]
//                                         the same run, printed as the rows of the before/after
//                                         table of the phases, LABEL in their second column
//   ketrel_perf_window load               the parameter file of 1000 entries, parsed and in the window
#include "app/MineUnit.h"
#include "app/ProgramPorts.h"
#include "bench/ProcessStats.h"
#include "livedata/ParameterFile.h"
#include "tests/support/EcuSimProcess.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Lets a profile under callgrind hold the measured spans alone.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

using ketrel::Bytes;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;
namespace bench = ketrel::bench;

namespace
{

constexpr int kObdFull = 0;
constexpr int kFirstRecord = 0;
constexpr int kBothRecords = 2;
constexpr int kGraphsPage = 2;
constexpr auto kWarmUp = 3s;
constexpr auto kConnectTimeout = 10s;

// Waits in the event loop as the program does between events.
void runEventLoop(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// The port main() gives the window.
std::unique_ptr<ketrel::SerialPort> programPort(const std::string& device)
{
    auto port = ketrel::makeProgramPort();
    ketrel::SerialSettings s = port->settings();
    s.port = device;
    port->setSettings(s);
    return port;
}

// Follows the stream timer's own schedule: the next tick is due one interval after the last one
// fell due, or one interval after its handler returned when that came later. A tick's lateness is
// how long after its due time the handler began.
class TickWatch
{
public:
    TickWatch(TMineForm& form, Clock::time_point due) : m_form(form), m_due(due) {}

    void tick()
    {
        const auto began = Clock::now();
        if (m_collect)
            m_lateness.push_back(Ms(began - m_due).count());
        m_form.DsTimerTimer();
        const auto returned = Clock::now();
        const auto interval = m_form.DsTimer.interval();
        m_due = (returned > m_due + interval ? returned : m_due) + interval;
    }

    void collect(bool on) { m_collect = on; }
    const std::vector<double>& lateness() const { return m_lateness; }

private:
    TMineForm& m_form;
    Clock::time_point m_due;
    bool m_collect = false;
    std::vector<double> m_lateness;
};

struct CpuSpan {
    double wall = 0;
    double process = 0;
    double system = 0;
    double uiThread = 0;
    // Live threads other than the UI thread, by name; the rest of the process time went to threads
    // that ended within the span, the request workers.
    std::map<std::string, double> others;
    // Context switches of the whole process, ended threads included (getrusage), and those of the
    // live threads by name (/proc/self/task), for finding who wakes.
    long switches = 0;
    std::map<std::string, long> liveSwitches;

    double percent(double seconds) const { return wall > 0 ? 100.0 * seconds / wall : 0; }
    double switchesPerSecond() const { return wall > 0 ? static_cast<double>(switches) / wall : 0; }
    double endedThreads() const
    {
        double live = uiThread;
        for (const auto& [name, s] : others)
            live += s;
        return process - live;
    }
};

CpuSpan measureCpu(std::chrono::milliseconds span)
{
    const auto threadsBefore = bench::liveThreadTimes();
    const auto switchesByThreadBefore = bench::liveThreadSwitches();
    const long switchesBefore = bench::processContextSwitches();
    const double processBefore = bench::processCpuSeconds();
    const double systemBefore = bench::processSystemSeconds();
    const double uiBefore = bench::threadCpuSeconds();
    const auto wallStart = Clock::now();
    CALLGRIND_ZERO_STATS;
    runEventLoop(span);
    CALLGRIND_DUMP_STATS_AT("measured span");
    CpuSpan c;
    c.wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    c.process = bench::processCpuSeconds() - processBefore;
    c.system = bench::processSystemSeconds() - systemBefore;
    c.uiThread = bench::threadCpuSeconds() - uiBefore;
    c.switches = bench::processContextSwitches() - switchesBefore;
    const int uiTid = static_cast<int>(::gettid());
    for (const auto& [tid, t] : bench::liveThreadTimes()) {
        if (tid == uiTid)
            continue;
        const auto before = threadsBefore.find(tid);
        c.others[t.name] += t.seconds - (before == threadsBefore.end() ? 0.0 : before->second.seconds);
    }
    const auto names = bench::liveThreadTimes();
    for (const auto& [tid, n] : bench::liveThreadSwitches()) {
        const auto before = switchesByThreadBefore.find(tid);
        const auto name = names.find(tid);
        const std::string who = tid == uiTid ? "UI thread" : name == names.end() ? "?" : name->second.name;
        c.liveSwitches[who] += n - (before == switchesByThreadBefore.end() ? 0 : before->second);
    }
    return c;
}

void printCpuRow(const char* what, const CpuSpan& c)
{
    std::printf("| %s | %.2f %% of a core (UI thread %.2f %%, request workers %.2f %%, other threads %.2f "
                "%%); %.1f context switches a second |\n",
                what, c.percent(c.process), c.percent(c.uiThread), c.percent(c.endedThreads()),
                c.percent(c.process - c.uiThread - c.endedThreads()), c.switchesPerSecond());
}

// What each live thread cost, on stderr: the rows above have the process as a whole.
void printThreads(const char* what, const CpuSpan& c)
{
    std::fprintf(stderr, "%s over %.1f s: in the kernel %.2f %%;", what, c.wall, c.percent(c.system));
    for (const auto& [name, s] : c.others)
        std::fprintf(stderr, " %s %.2f %%;", name.c_str(), c.percent(s));
    long live = 0;
    std::fprintf(stderr, " context switches a second:");
    for (const auto& [name, n] : c.liveSwitches) {
        live += n;
        std::fprintf(stderr, " %s %.1f;", name.c_str(), static_cast<double>(n) / c.wall);
    }
    std::fprintf(stderr, " ended threads %.1f\n", static_cast<double>(c.switches - live) / c.wall);
}

// A row of the before/after table: the phase, the label of the build, CPU and context switches
// a second, each also as a multiple of the bare event loop's in the same run.
void printPhaseRow(const char* phase, const std::string& label, const CpuSpan& c, const CpuSpan& floor)
{
    const double cpuRatio = floor.process > 0 ? c.percent(c.process) / floor.percent(floor.process) : 0;
    const double switchRatio = floor.switches > 0 ? c.switchesPerSecond() / floor.switchesPerSecond() : 0;
    std::printf("| %s | %s | %.2f %% (%.1f\u00d7) | %.1f (%.1f\u00d7) |\n", phase, label.c_str(),
                c.percent(c.process), cpuRatio, c.switchesPerSecond(), switchRatio);
}

// A loaded machine can hold up the simulator between two bytes of a reply for longer than the read's
// interval timeout, and the cut frame fails its checksum. The program then shows its box and loses
// the link, as it would with a real adapter; the benchmark closes the box, connects again and
// counts it, so that one stall does not end the run.
// It looks when the UI thread is about to sleep anyway, at most every 100 ms: a timer of its own
// would wake the process ten times a second, a cost that the program does not have.
class LinkKeeper
{
public:
    explicit LinkKeeper(TMineForm& form) : m_form(form)
    {
        m_connection = QObject::connect(QAbstractEventDispatcher::instance(),
                                        &QAbstractEventDispatcher::aboutToBlock, [this] { due(); });
    }
    ~LinkKeeper() { stop(); }
    LinkKeeper(const LinkKeeper&) = delete;
    LinkKeeper& operator=(const LinkKeeper&) = delete;

    void restartStream(bool on) { m_restartStream = on; }
    void stop() { QObject::disconnect(m_connection); }
    int boxesClosed() const { return m_boxes; }
    int linksLost() const { return m_lost; }

private:
    void due()
    {
        const auto now = Clock::now();
        if (m_queued || now < m_last + 100ms)
            return;
        m_last = now;
        m_queued = true;
        // Queued, as the loop may be a nested one inside an exchange or a box; a posted event makes
        // the loop go round once more instead of sleeping, which wakes no thread.
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_queued = false;
                check();
            },
            Qt::QueuedConnection);
    }

    void check()
    {
        if (QWidget* box = QApplication::activeModalWidget()) {
            ++m_boxes;
            box->close();
            return;
        }
        if (m_form.linkUp() || !m_form.requestIdle() || QApplication::activeModalWidget())
            return;
        ++m_lost;
        m_form.ToolButton2->click();
        if (m_form.linkUp() && m_restartStream)
            m_form.ToolButton9->click();
    }

    TMineForm& m_form;
    QObject m_context;
    QMetaObject::Connection m_connection;
    Clock::time_point m_last{};
    bool m_queued = false;
    int m_boxes = 0;
    int m_lost = 0;
    bool m_restartStream = true;
};

// What the event loop alone costs here when it wakes as often as the supervision timer does: on a
// virtual machine each wake-up is dear, and this floor is in every figure of the window.
CpuSpan eventLoopFloor(std::chrono::seconds span)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start(20);
    return measureCpu(span);
}

int stream(std::chrono::seconds span, bool phaseRows, const std::string& label)
{
    const CpuSpan floor = eventLoopFloor(std::min(span, std::chrono::seconds(10)));
    // Ahead of the program in the scheduler, as a real adapter and ECU are never held up by it.
    ketrel::test::EcuSimProcess sim("/usr/bin/nice", {"-n", "-10", KETREL_ECU_SIM});
    if (sim.devicePath().empty()) {
        std::fprintf(stderr, "ketrel-ecu-sim gave no device\n");
        return 1;
    }
    TMineForm form(programPort(sim.devicePath()));
    form.show();
    runEventLoop(500ms);

    form.setRadioGroup1ItemIndex(kObdFull);
    form.ToolButton2->click();
    for (auto deadline = Clock::now() + kConnectTimeout; !form.linkUp() && Clock::now() < deadline;)
        runEventLoop(50ms);
    if (!form.linkUp()) {
        std::fprintf(stderr, "no link to ketrel-ecu-sim on %s\n", sim.devicePath().c_str());
        return 1;
    }

    form.setRadioGroupItemIndex(kBothRecords);
    TickWatch watch(form, Clock::now() + form.DsTimer.interval());
    form.DsTimer.setOnTimer([&watch] { watch.tick(); });
    form.ToolButton9->click();
    runEventLoop(kWarmUp);
    LinkKeeper keeper(form);

    watch.collect(true);
    const CpuSpan streaming = measureCpu(span);
    watch.collect(false);
    const long rss = bench::statusKiB("VmRSS");
    const long peak = bench::statusKiB("VmHWM");
    const int lostStreaming = keeper.linksLost();

    // One record: the stream stopped, the record chosen and the stream started again.
    form.ToolButton12->click();
    runEventLoop(1s);
    form.setRadioGroupItemIndex(kFirstRecord);
    form.ToolButton9->click();
    runEventLoop(kWarmUp);
    const CpuSpan oneRecord = measureCpu(span);

    keeper.restartStream(false);
    form.ToolButton12->click();
    runEventLoop(1s);
    const CpuSpan connected = measureCpu(span);
    // The graphs page polls on its own and repaints its three charts at every tick.
    form.PageControl1->setCurrentIndex(kGraphsPage);
    runEventLoop(kWarmUp);
    const CpuSpan graphs = measureCpu(span);
    keeper.stop();
    form.ToolButton3->click();

    std::vector<double> late = watch.lateness();
    const double worst = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
    const std::pair<const char*, const CpuSpan*> phases[] = {
        {"Streaming both records", &streaming},
        {"Streaming one record", &oneRecord},
        {"Graphs page, three graphs", &graphs},
        {"Connected, stream off", &connected},
        {"The event loop alone, woken every 20 ms", &floor}};
    for (const auto& [phase, c] : phases)
        printThreads(phase, *c);
    if (phaseRows) {
        for (const auto& [phase, c] : phases)
            printPhaseRow(phase, label, *c, floor);
        return 0;
    }
    std::printf("| Stream tick lateness, both records (%zu ticks) | median %.2f ms, worst %.2f ms |\n",
                late.size(), bench::median(late), worst);
    printCpuRow("CPU while streaming both records", streaming);
    printCpuRow("CPU while streaming one record", oneRecord);
    printCpuRow("CPU connected, stream off", connected);
    printCpuRow("CPU on the graphs page, three graphs", graphs);
    std::printf("| The event loop alone, woken every 20 ms (no window) | %.2f %% of a core; %.1f context "
                "switches a second |\n",
                floor.percent(floor.process), floor.switchesPerSecond());
    std::printf("| Resident memory while streaming | %.1f MiB (peak %.1f MiB) |\n",
                static_cast<double>(rss) / 1024.0, static_cast<double>(peak) / 1024.0);
    if (keeper.linksLost() > 0 || keeper.boxesClosed() > 0)
        std::printf(
            "| Links lost and made again (message boxes closed) | %d while streaming, %d in all (%d) |\n",
            lostStreaming, keeper.linksLost(), keeper.boxesClosed());
    return 0;
}

// Entries of every kind in both records; titles in Windows-1251 as real files have them.
Bytes thousandEntryFile()
{
    std::string s = "Generated parameter definitions\r\n\r\n";
    const std::string title = "\xCF\xE0\xF0\xE0\xEC\xE5\xF2\xF0 ";
    for (int i = 0; i < ketrel::kMaxParameterEntries; ++i) {
        const std::string n = std::to_string(i + 1);
        const char marker = i % 2 ? '!' : '@';
        const std::string position = std::to_string(1 + i % 28);
        s += std::string(1, marker) + "P" + n + "\r\n" + title + n + "\r\n";
        switch (i % 3) {
        case 0:
            s += position + "." + std::to_string(1 + i % 8) + "\r\n\r\n";
            break;
        case 1:
            s += position + "\r\n-40\r\n215\r\n1\r\n0\r\n\r\n";
            break;
        default:
            s += position + "-\r\n0\r\n8000\r\n4\r\n2\r\n\r\n";
            break;
        }
    }
    return ketrel::scrambleParameterFile(Bytes(s.begin(), s.end()));
}

Bytes oneEntryFile()
{
    const std::string s = "@P1\r\nOne\r\n1\r\n0\r\n255\r\n1\r\n0\r\n";
    return ketrel::scrambleParameterFile(Bytes(s.begin(), s.end()));
}

bool writeFile(const QString& path, const Bytes& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

double constructMs(const QString& directory)
{
    QDir::setCurrent(directory);
    const auto start = Clock::now();
    TMineForm form(programPort("/dev/null"));
    return Ms(Clock::now() - start).count();
}

int load()
{
    QTemporaryDir big;
    QTemporaryDir small;
    const Bytes file = thousandEntryFile();
    const QString bigPath = big.filePath(QString::fromLatin1(ketrel::kParameterFileName));
    if (!big.isValid() || !small.isValid() || !writeFile(bigPath, file) ||
        !writeFile(small.filePath(QString::fromLatin1(ketrel::kParameterFileName)), oneEntryFile())) {
        std::fprintf(stderr, "cannot write the parameter files\n");
        return 1;
    }

    std::vector<double> parse;
    int entries = 0;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        const auto result =
            ketrel::parseParameterFile(ketrel::unscrambleParameterFile(ketrel::readParameterFile(bigPath)));
        parse.push_back(Ms(Clock::now() - start).count());
        entries = result.error ? -1 : result.table.count();
    }
    if (entries != ketrel::kMaxParameterEntries) {
        std::fprintf(stderr, "the generated file did not load as %d entries\n", ketrel::kMaxParameterEntries);
        return 1;
    }

    const QString home = QDir::currentPath();
    constructMs(small.path()); // fonts, icons and styles are loaded once per process
    std::vector<double> withBig;
    std::vector<double> withSmall;
    for (int i = 0; i < 5; ++i) {
        withBig.push_back(constructMs(big.path()));
        withSmall.push_back(constructMs(small.path()));
    }
    QDir::setCurrent(home);

    std::printf("| Loading a 1000-entry parameter file (%zu bytes) | read and parsed %.2f ms; the window "
                "built with it "
                "%.1f ms, with one entry %.1f ms |\n",
                file.size(), bench::median(parse), bench::median(withBig), bench::median(withSmall));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto span = std::chrono::seconds(argc > 2 ? std::max(5, std::atoi(argv[2])) : 30);
    if (mode == "stream")
        return stream(span, false, {});
    if (mode == "phases")
        return stream(span, true, argc > 3 ? argv[3] : "this build");
    if (mode == "load")
        return load();
    std::fprintf(stderr, "usage: %s stream [SECONDS] | phases [SECONDS] [LABEL] | load\n", argv[0]);
    return 2;
}
