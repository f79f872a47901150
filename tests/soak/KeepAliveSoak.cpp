// ketrel-keepalive-soak: the window on the POSIX port against ketrel-ecu-sim, which ends its session
// 5000 ms after its last answer. The link first stays idle, held by the keep-alive alone; then a user
// starts the stream again and again at random phases of the keep-alive's beat, half of the starts in
// the last 200 ms before its next tick. Exits non-zero when the link was lost. Run it in data/, under
// an X server.
//   ketrel-keepalive-soak [--idle-seconds N] [--starts N] [--seed S]

#include "app/MineUnit.h"
#include "link/LinkTiming.h"
#include "platform/posix/PosixSerialPort.h"
#include "tests/support/EcuSimProcess.h"
#include "tests/support/LinkProbe.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kObdFull = 0;
constexpr int kBothRecords = 2;
constexpr auto kNearTheTick = 200ms;

void runFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Serves events until `done` holds, checked every millisecond, also inside a request's wait; gives
// when it first held.
std::optional<Clock::time_point> runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    std::optional<Clock::time_point> at;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!at && done()) {
            at = Clock::now();
            loop.quit();
        }
    });
    poll.start(1);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return at;
}

} // namespace

int main(int argc, char** argv)
{
    long idleSeconds = 600;
    int starts = 20;
    unsigned seed = std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--idle-seconds")
            idleSeconds = std::strtol(argv[i + 1], nullptr, 10);
        else if (a == "--starts")
            starts = std::atoi(argv[i + 1]);
        else if (a == "--seed")
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    QApplication app(argc, argv);
    ketrel::test::EcuSimProcess sim(KETREL_ECU_SIM, {});
    if (sim.devicePath().empty()) {
        std::fprintf(stderr, "ketrel-ecu-sim gave no device\n");
        return 2;
    }
    TMineForm form(ketrel::makePosixSerialPort());
    ketrel::SerialPort& port = KwpLinkProbe::port(form);
    ketrel::SerialSettings settings = port.settings();
    settings.port = sim.devicePath();
    port.setSettings(settings);
    form.show();
    form.setRadioGroup1ItemIndex(kObdFull);
    form.setRadioGroupItemIndex(kBothRecords);
    form.ToolButton2Click();
    if (!form.linkUp()) {
        std::fprintf(stderr, "no link to ketrel-ecu-sim\n");
        return 2;
    }

    const auto start = Clock::now();
    for (long s = 0; s < idleSeconds; ++s) {
        runFor(1s);
        if (!form.linkUp()) {
            std::printf("idle: link lost after %ld s\n", s + 1);
            return 1;
        }
    }
    std::printf("idle: link up for %ld s\n", idleSeconds);
    std::fflush(stdout);

    std::mt19937 random(seed);
    const double interval = Ms(ketrel::timing::kKeepAliveInterval).count();
    int lost = 0;
    for (int i = 0; i < starts; ++i) {
        // The keep-alive's tick, where its request takes the link.
        const auto keepAlive = runUntil([&] { return !form.requestIdle() && !form.streamOn(); },
                                        ketrel::timing::kKeepAliveInterval + 2s);
        if (!keepAlive) {
            std::printf("start %d: no keep-alive seen\n", i + 1);
            return 1;
        }
        const double phase = i % 2 ? std::uniform_real_distribution<double>(0, interval)(random)
                                   : std::uniform_real_distribution<double>(
                                         interval - Ms(kNearTheTick).count(), interval)(random);
        const auto startAt = *keepAlive + std::chrono::duration_cast<Clock::duration>(Ms(phase));
        runUntil([&] { return Clock::now() >= startAt && form.requestIdle(); }, 6s);
        const double late = Ms(Clock::now() - *keepAlive).count();
        form.ToolButton9Click();
        runFor(std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 3000)(random)));
        const bool up = form.linkUp();
        form.ToolButton12Click();
        std::printf("start %d: %.0f ms after a keep-alive tick, %.0f ms before the next: link %s\n", i + 1,
                    late, interval - late, up ? "up" : "LOST");
        std::fflush(stdout);
        if (!up) {
            ++lost;
            form.ToolButton2Click();
        }
    }
    runFor(6s);
    const bool up = form.linkUp();
    std::printf("%d starts, %d links lost; idle again: link %s; %.0f s in all, seed %u\n", starts, lost,
                up ? "up" : "LOST", std::chrono::duration<double>(Clock::now() - start).count(), seed);
    form.ToolButton3Click();
    return lost == 0 && up ? 0 : 1;
}
