// Whole exchanges through ZaprosECU set beside the line-time model, on the simulated line in
// process and on the real POSIX port against the simulated ECU behind a pseudo-terminal, and the
// wake-up as the simulated line recorded it. Prints rows of the performance table.
#include "bench/LineModel.h"
#include "bench/ProcessStats.h"
#include "link/FrameCodec.h"
#include "link/KwpLink.h"
#include "link/KwpServices.h"
#include "link/LinkTiming.h"
#include "platform/posix/PosixSerialPort.h"
#include "sim/PtyEcu.h"
#include "sim/SimPort.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using ketrel::Bytes;
using namespace ketrel::bench;

namespace
{

constexpr int kWakeUps = 5;

// Builds an ECU that answers each case's request with its expected reply, so that timeExchanges
// can compare the two. The handler is chosen by the first request byte alone, so a request must
// not be empty and the cases need different first bytes.
std::shared_ptr<ketrel::sim::AdapterLineEcu> ecuFor(const std::vector<Case>& cases)
{
    auto ecu = std::make_shared<ketrel::sim::AdapterLineEcu>();
    for (const Case& c : cases) {
        // The handler holds its own copy of the reply and so does not depend on how long the list
        // of cases lives.
        const Bytes reply = c.reply;
        ecu->setService(c.request[0], [reply](const Bytes&, auto&) { return std::optional<Bytes>(reply); });
    }
    return ecu;
}

std::string text(const std::optional<double>& ms)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", ms.value_or(0.0));
    // The 0.0 above only gives snprintf something to format; a missing time comes out as "failed",
    // not as a zero measurement.
    return ms ? b : "failed";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Bytes record = {0x61, 0xF0};
    // Adds 29 data bytes after the two leading ones, 31 in all. The values wrap at 256, so i = 7
    // stores 3.
    for (std::uint8_t i = 0; record.size() < 31; ++i)
        record.push_back(static_cast<std::uint8_t>(i * 37));
    const std::vector<Case> cases{{"TesterPresent", {0x3E}, {0x7E}},
                                  {"31-byte record read", {0x21, 0xF0}, record}};

    // The simulated line in process: breaks are modelled and recorded.
    auto simEcu = ecuFor(cases);
    KwpLink simLink(std::make_unique<ketrel::sim::SimPort>(simEcu));
    simLink.openPort();
    std::vector<double> idle, low, high, startComm;
    for (int i = 0; i < kWakeUps; ++i) {
        const auto start = Clock::now();
        if (!connect(simLink)) {
            std::fprintf(stderr, "no StartCommunication answer on the simulated line\n");
            return 1;
        }
        startComm.push_back(Ms(Clock::now() - start).count());
        // Ends the session so that the next pass has to wake the ECU again, and stays outside the
        // time taken above.
        simLink.ZaprosECU({kStopCommunication});
    }
    // Read before the connect below, so that the medians cover the wake-ups of this loop and not a
    // further one.
    for (const ketrel::sim::LineEvent& e : simEcu->lineRecord()) {
        if (e.kind != ketrel::sim::LineEvent::Kind::Break)
            continue;
        idle.push_back(Ms(e.idleBefore).count());
        low.push_back(Ms(e.low).count());
        // The high time is optional: a break without one still counts in idle and low, so high may
        // hold fewer samples.
        if (e.high)
            high.push_back(Ms(*e.high).count());
    }
    // The last pass ended the session, so the exchanges need a new one.
    connect(simLink);
    std::vector<std::optional<double>> onSim;
    for (const Case& c : cases)
        onSim.push_back(timeExchanges(simLink, c));

    // The program's own serial backend; a pseudo-terminal carries no break, so only exchanges.
    auto ptyEcu = ecuFor(cases);
    ketrel::sim::PtyEcu pty(ptyEcu);
    pty.start();
    auto posixPort = ketrel::makePosixSerialPort();
    // Starts from the port's own settings and changes the device alone, so the other line settings
    // stay as the backend has them.
    ketrel::SerialSettings s = posixPort->settings();
    s.port = pty.devicePath();
    posixPort->setSettings(s);
    KwpLink posixLink(std::move(posixPort));
    posixLink.openPort();
    // Starts with every result empty: if the connection fails, the rows are still printed, with
    // "failed" in the POSIX column.
    std::vector<std::optional<double>> onPosix(cases.size());
    if (connect(posixLink)) {
        for (std::size_t i = 0; i < cases.size(); ++i)
            onPosix[i] = timeExchanges(posixLink, cases[i]);
    } else {
        std::fprintf(stderr, "no StartCommunication answer over the pseudo-terminal\n");
    }
    // The port lets go of the pseudo-terminal before the simulated ECU behind it is stopped.
    posixLink.closePort();
    pty.stop();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The record read has 2 request and 31 reply bytes, framed as 6 and 35, so its line time
        // is 41 byte times. A ratio above 1 means slower than the model; a failed case gives 0.
        const Model m = modelOf(cases[i]);
        const double model = m.total().count();
        const double overlapped = m.overlapped().count();
        std::printf("| %s exchange, median of %d (simulated line / POSIX port on a pty) | %s / %s ms; model "
                    "%.1f pauses + %.1f line + %.1f P2 = %.1f ms, ratio %.2f / %.2f; with the line under the "
                    "pauses %.1f ms, ratio %.2f / %.2f |\n",
                    cases[i].name, kRuns, text(onSim[i]).c_str(), text(onPosix[i]).c_str(), m.pauses.count(),
                    m.line.count(), m.p2.count(), model, onSim[i].value_or(0) / model,
                    onPosix[i].value_or(0) / model, overlapped, onSim[i].value_or(0) / overlapped,
                    onPosix[i].value_or(0) / overlapped);
    }
    // The median of an empty list is 0, which would pass for a measurement. The low list needs no
    // check, as it is filled together with idle.
    if (idle.empty() || high.empty()) {
        std::fprintf(stderr, "the line record holds no complete break\n");
        return 1;
    }
    std::printf("| Wake-up, median of %d (simulated line record) | idle %.2f ms before the break (at least "
                "%lld), low "
                "%.2f ms, high %.2f ms (%lld and %lld); StartCommunication exchange %.1f ms |\n",
                kWakeUps, median(idle), static_cast<long long>(ketrel::timing::kWakeIdle.count()),
                median(low), median(high), static_cast<long long>(ketrel::timing::kWakeLow.count()),
                static_cast<long long>(ketrel::timing::kWakeHigh.count()), median(startComm));
    // Succeeds only if both cases were timed on both lines; the optionals are tested for holding a
    // value, not for its size.
    return onSim[0] && onSim[1] && onPosix[0] && onPosix[1] ? 0 : 1;
}
