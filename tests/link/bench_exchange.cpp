// Times whole exchanges through ZaprosECU against the simulated ECU and sets them beside what the
// line and the protocol pauses alone would take.
#include "link/FrameCodec.h"
#include "link/KwpLink.h"
#include "link/LinkTiming.h"
#include "sim/SimPort.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using ketrel::Bytes;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

namespace
{

// Thirty runs put the median at index 15 of the sorted times, the upper of the two middle values.
constexpr int kRuns = 30;

// One exchange to time. The first byte of the request selects the ECU service that answers, so the
// request must not be empty.
struct Case {
    const char* name;
    Bytes request;
    Bytes reply;
};

// Bytes on the line for a message of the given data size: four more than the data up to 63 bytes,
// five more above that. One data byte makes 5 on the line, 31 make 35.
std::size_t frameLength(std::size_t data)
{
    return data + (data > 63 ? 5 : 4);
}

void run(const Case& c)
{
    namespace t = ketrel::timing;
    auto ecu = std::make_shared<ketrel::sim::Ecu>();
    // The service handler keeps its own copy of the reply and returns it whatever the rest of the
    // request holds.
    const Bytes reply = c.reply;
    ecu->setService(c.request[0], [reply](const Bytes&, auto&) { return std::optional<Bytes>(reply); });
    KwpLink link(std::make_unique<ketrel::sim::SimPort>(ecu));
    link.ComPort->open();
    ecu->startSession(Clock::now());
    // The session is started on the ECU and the link marked as up by hand, so that the timed calls
    // contain the exchange alone and no connecting.
    link.LinkUp = true;

    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        const Bytes got = link.ZaprosECU(c.request);
        times.push_back(Ms(Clock::now() - start).count());
        // A wrong reply ends the case without figures, since the time of a failed exchange would
        // distort the median.
        if (got != c.reply) {
            std::printf("%s: wrong reply in run %d\n", c.name, i);
            return;
        }
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];

    const Ms byteTime = ketrel::sim::kByteTime;
    const Ms p2 = ketrel::sim::kDefaultP2;
    const Ms requestLine = byteTime * static_cast<double>(frameLength(c.request.size()));
    const Ms replyLine = byteTime * static_cast<double>(frameLength(c.reply.size()));
    const Ms pauses = Ms(t::kRequestGap) + Ms(t::kEchoPause) + Ms(t::kReplyPause) +
                      Ms(ketrel::dataPause(static_cast<unsigned>(c.request.size()))) +
                      Ms(ketrel::dataPause(static_cast<unsigned>(c.reply.size())));
    // This adds everything up as if nothing overlapped, so a ratio below 1 against it is possible.
    const Ms sum = pauses + requestLine + replyLine + p2;
    // The echo and the reply overlap the tester's own pauses, so the exchange ends when the later of
    // the two paths does: the pauses, or the request, P2 and the reply on the line.
    const Ms critical =
        Ms(t::kRequestGap) + std::max(pauses - Ms(t::kRequestGap), requestLine + p2 + replyLine);

    std::printf("%-16s runs %d  median %7.2f ms  min %7.2f  max %7.2f\n", c.name, kRuns, median,
                times.front(), times.back());
    std::printf("%-16s pauses %.2f + line %.2f + P2 %.2f = %.2f ms  ratio %.3f\n", "", pauses.count(),
                (requestLine + replyLine).count(), p2.count(), sum.count(), median / sum.count());
    std::printf("%-16s critical path %.2f ms  ratio %.3f  our overhead %.2f ms\n", "", critical.count(),
                median / critical.count(), median - critical.count());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Bytes record = {0x61, 0xF0};
    // Two leading bytes and the counter values 0 to 28 give the 31 bytes.
    for (std::uint8_t i = 0; record.size() < 31; ++i)
        record.push_back(i);
    run({"TesterPresent", {0x3E}, {0x7E}});
    run({"Record (31 bytes)", {0x21, 0xF0}, record});
    return 0;
}
