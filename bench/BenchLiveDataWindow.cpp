// Measurements of the live data in the window, not tests: run by hand in data/ under an X server.
//   cd data && ../build/bench/ketrel_bench_livedata_window
#include "tests/support/SimWindow.h"

#include "livedata/Decoding.h"
#include "platform/NumberText.h"

#include <QApplication>
#include <QTimer>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>

using ketrel::Bytes;
using ketrel::test::SimWindow;
using namespace std::chrono_literals;

namespace
{

constexpr int kBothRecords = 2;
constexpr int kObdFull = 0;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

Bytes record(std::uint8_t firstByte, std::size_t length)
{
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<std::uint8_t>(firstByte + i * 37);
    return data;
}

// One record decoded into the window's texts, then a tick's refresh of the whole value table
// (the port is closed, so the tick reads nothing and only rewrites the cells). The data alternate,
// so that every refresh changes the texts as a moving engine does.
void DecodeRecordAndRefreshTable(benchmark::State& state)
{
    SimWindow w;
    w.form->show();
    w.form->setStreamOn(true);
    w.form->setRadioGroupItemIndex(0);
    const Bytes a = record(0x10, 29);
    const Bytes b = record(0x90, 29);
    const QChar separator = ketrel::localeDecimalSeparator();
    bool flip = false;
    for (auto _ : state) {
        ketrel::decodeRecord(w.form->ParameterTable, 1, flip ? a : b, separator, w.form->ParamValues);
        w.form->DsTimerTimer();
        flip = !flip;
    }
    state.counters["rows"] = w.form->ParameterTable.count();
}
BENCHMARK(DecodeRecordAndRefreshTable)->Unit(benchmark::kMicrosecond);

// The process's processor time while the stream reads both records against the simulated ECU, as
// a share of one core over 20 s of wall time. The simulated line runs in this process and counts.
// Argument 0 is the baseline: connected on the same page, the stream off (keep-alive, supervision,
// lamps).
void StreamBothRecordsCpu(benchmark::State& state)
{
    const bool stream = state.range(0) != 0;
    for (auto _ : state) {
        SimWindow w;
        w.form->show();
        w.form->setRadioGroup1ItemIndex(kObdFull);
        w.form->ToolButton2->click();
        if (!w.form->linkUp()) {
            state.SkipWithError("no link to the simulated ECU");
            return;
        }
        w.form->setRadioGroupItemIndex(kBothRecords);
        w.form->ToolButton9->click();
        if (!stream)
            w.form->ToolButton12->click();
        ketrel::test::idle(1s);

        w.ecu->clearLineRecord();
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        // Waits in the event loop as the program does, not in SimWindow's polling loop.
        QEventLoop loop;
        QTimer::singleShot(20s, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = cpuSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["requests"] = static_cast<double>(w.requestsSent().size());
        state.counters["link_up"] = w.form->linkUp() ? 1 : 0;
    }
}
BENCHMARK(StreamBothRecordsCpu)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
