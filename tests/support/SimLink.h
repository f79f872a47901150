#pragma once

#include "link/FrameCodec.h"
#include "link/KwpLink.h"
#include "platform/Clock.h"
#include "sim/SimEcu.h"
#include "sim/SimPort.h"
#include "tests/support/LinkProbe.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ketrel::test
{

// A frame the tester sent: its data bytes, without header and checksum, and when its first byte
// went out.
struct SentRequest {
    Bytes data;
    sim::TimePoint start{};
};

// The frame's data bytes as the tester's own codec reads them; empty for a frame it refuses.
inline Bytes frameData(const Bytes& frame)
{
    std::size_t at = 0;
    const FrameRead read = readFrame(
        [&](std::size_t count) {
            const std::size_t n = std::min(count, frame.size() - at);
            const Bytes out(frame.begin() + static_cast<std::ptrdiff_t>(at),
                            frame.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            return out;
        },
        [](std::chrono::milliseconds) {});
    return read.outcome == FrameOutcome::Frame ? read.data : Bytes{};
}

inline std::vector<SentRequest> sentRequests(const sim::AdapterLineEcu& ecu)
{
    std::vector<SentRequest> out;
    for (const sim::LineEvent& e : sim::framesOf(ecu.lineRecord())) {
        Bytes data = frameData(e.bytes);
        if (!data.empty())
            out.push_back({std::move(data), e.start});
    }
    return out;
}

// Their data bytes alone.
inline std::vector<Bytes> requestsSent(const sim::AdapterLineEcu& ecu)
{
    std::vector<Bytes> out;
    for (const SentRequest& r : sentRequests(ecu))
        out.push_back(r.data);
    return out;
}

enum class Time { Virtual, Real };

// A link on the simulated adapter and ECU, as a procedure finds it after a successful connect: the
// port open and the ECU in session. On virtual time unless the subject is the UI thread's real
// wait. `Link` is KwpLink or a test's subclass of it, built from a port and a clock. Needs a
// QCoreApplication.
template <typename Link = KwpLink> struct BasicSimLink {
    VirtualClock virtualClock;
    Clock& clock;
    std::shared_ptr<sim::AdapterLineEcu> ecu = std::make_shared<sim::AdapterLineEcu>();
    // Owned by the link; kept to pull the adapter out.
    sim::SimPort* port;
    Link link;

    explicit BasicSimLink(bool inSession = true, Time time = Time::Virtual)
        : clock(time == Time::Real ? realClock() : virtualClock), port(new sim::SimPort(ecu, clock)),
          link(std::unique_ptr<SerialPort>(port), clock)
    {
        link.openPort();
        if (inSession) {
            ecu->startSession(clock.now());
            link.setLinkUp(true);
        }
    }

    // The service answers with these data bytes, or stays silent for nothing.
    void answer(std::uint8_t service, std::optional<Bytes> reply)
    {
        ecu->setService(service, [reply](const Bytes&, sim::AdapterLineEcu::Context&) { return reply; });
    }

    std::vector<Bytes> requestsSent() const { return test::requestsSent(*ecu); }
    // Every frame on the line, the tester's and the unit's, whole.
    std::vector<Bytes> frames() const { return sim::frameBytesOf(ecu->lineRecord()); }
};

using SimLink = BasicSimLink<>;

} // namespace ketrel::test
