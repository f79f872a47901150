#pragma once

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

inline std::vector<SentRequest> sentRequests(const sim::AdapterLineEcu& ecu)
{
    std::vector<SentRequest> out;
    for (const sim::LineEvent& e : sim::framesOf(ecu.lineRecord())) {
        const Bytes& frame = e.bytes;
        if (frame.empty())
            continue;
        const std::size_t header = (frame[0] & 0x3F) ? 3 : 4;
        if (frame.size() < header + 1)
            continue;
        out.push_back({Bytes(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end() - 1), e.start});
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

// A KwpLink on the simulated adapter and ECU, on virtual time, as a procedure finds it after a
// successful connect: the port open and the ECU in session. Needs a QCoreApplication.
struct SimLink {
    VirtualClock clock;
    std::shared_ptr<sim::AdapterLineEcu> ecu = std::make_shared<sim::AdapterLineEcu>();
    // Owned by the link; kept to pull the adapter out.
    sim::SimPort* port = new sim::SimPort(ecu, clock);
    KwpLink link{std::unique_ptr<SerialPort>(port), clock};

    explicit SimLink(bool inSession = true)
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
};

} // namespace ketrel::test
