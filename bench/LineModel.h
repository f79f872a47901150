#pragma once

// The line-time model an exchange is set beside, and the timing of exchanges through ZaprosECU,
// shared by the Linux and the Windows line benchmarks.
#include "bench/Median.h"
#include "link/FrameCodec.h"
#include "link/KwpLink.h"
#include "link/KwpServices.h"
#include "link/LinkTiming.h"
#include "sim/SimTiming.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace ketrel::bench
{

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

inline constexpr int kRuns = 30;
using ketrel::kwp::kStartCommunication;
using ketrel::kwp::kStopCommunication;

struct Case {
    const char* name;
    Bytes request;
    Bytes reply;
};

inline std::size_t frameLength(std::size_t data)
{
    return data + (data > 63 ? 5 : 4);
}

// Every pause the tester takes, both frames at ten bits a byte, and the ECU's response delay, one
// after the other.
struct Model {
    Ms pauses;
    Ms line;
    Ms p2;
    Ms gap;
    Ms total() const { return pauses + line + p2; }
    // The echo and the reply travel while the tester pauses, so an exchange can end as soon as the
    // later of the two paths does.
    Ms overlapped() const { return gap + std::max(pauses - gap, line + p2); }
};

inline Model modelOf(const Case& c)
{
    namespace t = ketrel::timing;
    const Ms byteTime = ketrel::sim::kByteTime;
    Model m;
    m.pauses = Ms(t::kRequestGap) + Ms(t::kEchoPause) + Ms(t::kReplyPause) +
               Ms(ketrel::dataPause(static_cast<unsigned>(c.request.size()))) +
               Ms(ketrel::dataPause(static_cast<unsigned>(c.reply.size())));
    m.line = byteTime * static_cast<double>(frameLength(c.request.size()) + frameLength(c.reply.size()));
    m.p2 = ketrel::sim::kDefaultP2;
    m.gap = t::kRequestGap;
    return m;
}

// Median exchange time in ms, or nothing when a reply was wrong.
inline std::optional<double> timeExchanges(KwpLink& link, const Case& c)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        const Bytes got = link.ZaprosECU(c.request);
        times.push_back(Ms(Clock::now() - start).count());
        if (got != c.reply) {
            std::fprintf(stderr, "%s: wrong reply in run %d\n", c.name, i);
            return std::nullopt;
        }
    }
    return median(times);
}

inline bool connect(KwpLink& link)
{
    link.setLinkUp(true);
    link.request({kStartCommunication});
    link.updateLinkState(kStartCommunication);
    return link.linkUp();
}

} // namespace ketrel::bench
