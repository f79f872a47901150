#pragma once

#include "link/KwpLink.h"
#include "sim/SimEcu.h"
#include "sim/SimPort.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ketrel::test {

// A KwpLink on the simulated adapter and ECU, as a procedure finds it after a successful connect:
// the port open and the ECU in session. Needs a QCoreApplication.
struct SimLink {
    std::shared_ptr<sim::Ecu> ecu = std::make_shared<sim::Ecu>();
    KwpLink link{std::make_unique<sim::SimPort>(ecu)};

    explicit SimLink(bool inSession = true)
    {
        link.ComPort->open();
        if (inSession) {
            ecu->startSession(std::chrono::steady_clock::now());
            link.LinkUp = true;
        }
    }

    // The service answers with these data bytes, or stays silent for nothing.
    void answer(std::uint8_t service, std::optional<Bytes> reply)
    {
        ecu->setService(service, [reply](const Bytes&, sim::Ecu::Context&) { return reply; });
    }

    // The data bytes of every frame the tester sent, without header and checksum.
    std::vector<Bytes> requestsSent() const
    {
        std::vector<Bytes> out;
        for (const Bytes& frame : sim::frameBytesOf(ecu->lineRecord())) {
            if (frame.empty())
                continue;
            const std::size_t header = (frame[0] & 0x3F) ? 3 : 4;
            if (frame.size() < header + 1)
                continue;
            out.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end() - 1);
        }
        return out;
    }
};

} // namespace ketrel::test
