#pragma once

#include "platform/Bytes.h"
#include "sim/SimTiming.h"

#include <optional>
#include <vector>

namespace ketrel::sim
{

// One thing the tester did on the line.
struct LineEvent {
    enum class Kind { Frame, Break };
    Kind kind = Kind::Frame;
    // Frame: start of its first byte. Break: when the line went low.
    TimePoint start{};
    // Quiet line before start: since the last byte on the line in either direction, the end of a
    // break, or the port's opening, whichever came last.
    Duration idleBefore{};
    // Frame: the bytes as the tester wrote them, complete or not.
    Bytes bytes;
    // Break: time low, and time high until the next tester byte (unset while none followed).
    Duration low{};
    std::optional<Duration> high;
    // The port's discard-null setting when the event began.
    bool discardNull = false;
    // Frame: the ECU took it as a complete request with a correct header and checksum.
    bool valid = false;
};

// Everything the tester sent, in order.
using LineRecord = std::vector<LineEvent>;

// The frames alone, and their bytes alone, for tests that compare what went out.
LineRecord framesOf(const LineRecord& record);
std::vector<Bytes> frameBytesOf(const LineRecord& record);

} // namespace ketrel::sim
