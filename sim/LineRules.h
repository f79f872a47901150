#pragma once

#include "platform/Bytes.h"
#include "sim/LineRecord.h"
#include "sim/SimTiming.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ketrel::sim
{

// The K-line's framing and session rules as this unit keeps them: the header forms, the P2 reply
// delay, the P3 session timeout, the P4 pause between request bytes and the fast-init wake-up.
// Pure: no clock, no lock, no output.

inline constexpr std::uint8_t kEcuAddress = 0x11;
inline constexpr std::uint8_t kTesterAddress = 0xF1;
// The functional address that a generic tester sends its first StartCommunication to.
inline constexpr std::uint8_t kFunctionalAddress = 0x33;

struct EcuConfig {
    Duration p2 = kDefaultP2;
    // The session lasts while every request starts within sessionTimeout of the end of the unit's
    // last reply, or of the last request's own end when nothing answered it.
    Duration sessionTimeout = kDefaultSessionTimeout;
    Duration p4Max = kP4Max;
    Duration wakeIdleMin = kWakeIdleMin;
    Duration wakeLow = kWakeLow;
    Duration wakeHigh = kWakeHigh;
    Duration wakeTolerance = kWakeTolerance;
    // False where the line carries no break (a pseudo-terminal): StartCommunication then needs only
    // the idle time before it.
    bool requireBreak = true;
    // The adapter turns the end of a break into one received 0x00.
    bool nullAfterBreak = true;
    // False for an adapter on the port but off the car's connector: without the car's supply it
    // echoes nothing, and no unit hears the tester.
    bool adapterOnCar = true;
    // False with the ignition off: the adapter still echoes, the unit takes nothing.
    bool ignitionOn = true;
};

// Sum of the first `count` bytes, modulo 256.
std::uint8_t checksum(const Bytes& bytes, std::size_t count);

// The whole frame's length once its header tells it, nothing while it does not yet. The format
// byte's top two bits give the address mode (00 none, 01 exception, 10 physical, 11 functional),
// its low six the data length, 0 meaning a length byte after the header.
std::optional<std::size_t> frameLength(const Bytes& frameSoFar);

// A request frame the unit takes, taken apart.
struct Request {
    bool withAddresses = true;
    bool functional = false;
    std::uint8_t target = kEcuAddress;
    std::uint8_t source = kTesterAddress;
    Bytes data; // service identifier first
};

// Why a frame from the tester was not taken; the words go into the trace.
enum class Drop {
    None,
    Unfinished, // a pause over P4max, a break or a closed port before the frame's end
    BadChecksum,
    HeaderForm,    // the exception address mode, which the key bytes do not offer
    NoData,        // a length of zero
    OtherTarget,   // physically addressed to someone else
    NotFunctional, // a service that is not answered at the functional address
    NoWakeUp,      // StartCommunication without the fast-init pattern before it
    NoSession,     // any other request outside a session
    IgnitionOff,   // the unit is not powered
};
std::string dropText(Drop why, const Bytes& frame);

struct ParsedFrame {
    std::optional<Request> request;
    Drop why = Drop::None;
};
// A frame the tester ended, complete or not. The key bytes EF 8F offer every header form: format
// byte with the length or with a length byte, each with or without target and source.
ParsedFrame parseFrame(const Bytes& frame);

// The answer to a request, in the request's header form and from the unit's own address whatever
// address the request went to.
Bytes replyFrame(const Request& to, const Bytes& data);

// Assembles the tester's bytes into frames. A frame ends at the length its header gives; a pause
// longer than P4max before that abandons it, and the next byte starts a new frame.
class FrameAssembler
{
public:
    struct Frame {
        Bytes bytes;
        TimePoint start{};
        TimePoint end{};
        bool complete = false;
    };

    // Ends an unfinished frame whose next byte is overdue at `now`.
    std::optional<Frame> expire(TimePoint now, Duration p4Max);
    // True when this byte starts a new frame.
    bool startsFrame() const { return !m_frame; }
    // Adds a byte; gives the frame when this byte completed it.
    std::optional<Frame> add(std::uint8_t value, TimePoint byteStart);
    // Ends whatever is under way (break, closed port).
    std::optional<Frame> abandon();
    // When an unfinished frame will be abandoned, if one is under way.
    std::optional<TimePoint> deadline(Duration p4Max) const;

private:
    std::optional<Frame> m_frame;
};

// The fast-init pattern before StartCommunication: idle, low, high, each within the tolerance where
// they have a nominal length. `precedingBreak` is the break right before the frame with nothing else
// from the tester in between; `idleBefore` the quiet line before the frame itself.
bool wakeUpAccepted(const EcuConfig& config, const std::optional<LineEvent>& precedingBreak,
                    Duration idleBefore);

// The diagnostic session: opened by an accepted StartCommunication, held by every request that
// starts within the limit of the last refresh, ended by StopCommunication, a reset or a timeout.
class DiagnosticSession
{
public:
    void open(TimePoint at)
    {
        m_open = true;
        m_refreshed = at;
    }
    void close() { m_open = false; }
    // P3 counts from here: the end of the reply, or of the request when nothing answered it.
    void refresh(TimePoint at) { m_refreshed = at; }
    bool activeAt(TimePoint requestStart, Duration limit) const
    {
        return m_open && requestStart - m_refreshed <= limit;
    }

private:
    bool m_open = false;
    TimePoint m_refreshed{};
};

} // namespace ketrel::sim
