#pragma once

#include "platform/Bytes.h"
#include "sim/LineRules.h"
#include "sim/SimTiming.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>

namespace ketrel::sim
{

// Per-request misbehaviour, used up by the next request frame the tester starts.
enum class Fault {
    NoEcho,              // the adapter echoes nothing of the frame
    NoAnswer,            // the ECU stays silent
    EchoBadChecksum,     // the echo's last byte is off by one
    ReplyBadChecksum,    // the reply's checksum is off by one
    JunkBeforeReply,     // `count` bytes below 0x80 right before the reply's format byte
    ReplyCutAfterFormat, // only the reply's format byte comes
    ReplyCutInHeader,    // the reply stops after its target byte
    Reply7F,             // the reply is the frame of the one data byte 0x7F
    Reply00,             // the reply is the frame of the one data byte 0x00
    LateAnswer,          // the reply comes `delay` later than P2
    Noise,               // `count` pseudo-random bytes between the echo and the reply
};

struct FaultSpec {
    Fault kind = Fault::NoAnswer;
    int count = 1;
    Duration delay{};
};

// The faults as steps over what would go on the line; the answer path itself knows none of them.

// The adapter's echo of one tester byte: nothing, the byte, or the byte changed.
std::optional<std::uint8_t> echoOf(const std::optional<FaultSpec>& fault, std::uint8_t value,
                                   bool lastOfFrame);

// A reply as it goes on the line, relative to the end of the request it answers.
struct ReplyOnLine {
    // Bytes ahead of the frame, back to back up to its start (junk); the frame follows.
    Bytes bytes;
    std::size_t junk = 0;
    Duration start{};
    // Stray bytes between the echo and the reply.
    Bytes noise;
    Duration noiseStart{};
    bool silent = false;
};
ReplyOnLine replyOnLine(const std::optional<FaultSpec>& fault, const Request& request, Bytes frame,
                        Duration p2, std::mt19937& rng);

// Where the next request's fault comes from: a queue of injected faults first, then a picker.
class FaultSource
{
public:
    // Called once for every request frame the tester starts; gives its fault, if any.
    using Picker = std::function<std::optional<FaultSpec>()>;

    void inject(FaultSpec fault) { m_queue.push_back(fault); }
    void clear();
    void setPicker(Picker picker) { m_picker = std::move(picker); }
    std::optional<FaultSpec> next();
    std::mt19937& rng() { return m_rng; }

private:
    std::deque<FaultSpec> m_queue;
    Picker m_picker;
    std::mt19937 m_rng{1};
};

} // namespace ketrel::sim
