#pragma once

#include "app/MineUnit.h"
#include "sim/SimEcu.h"
#include "sim/SimPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace ketrel::test {

// The main window wired to the simulated adapter and ECU, as a user with the "SIM" port has it.
// The window owns the port; the test keeps the ECU to script it and read its line record.
struct SimWindow {
    std::shared_ptr<sim::Ecu> ecu = std::make_shared<sim::Ecu>();
    sim::SimPort* port = nullptr;
    std::unique_ptr<TMineForm> form;

    SimWindow()
    {
        auto p = std::make_unique<sim::SimPort>(ecu);
        port = p.get();
        form = std::make_unique<TMineForm>(std::move(p));
    }

    // Runs the event loop (timers included) until the condition holds or the time is up.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeout.count())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    // Lets the event loop run for a while, as a user who waits.
    static void idle(std::chrono::milliseconds span)
    {
        waitFor([] { return false; }, span);
    }

    // The frames' data bytes the tester sent, without header and checksum.
    std::vector<Bytes> requestsSent() const
    {
        std::vector<Bytes> out;
        for (const SentRequest& r : sentRequests())
            out.push_back(r.data);
        return out;
    }

    // The same with the moment each frame's first byte went out.
    struct SentRequest {
        Bytes data;
        sim::TimePoint start{};
    };
    std::vector<SentRequest> sentRequests() const
    {
        std::vector<SentRequest> out;
        for (const sim::LineEvent& e : sim::framesOf(ecu->lineRecord())) {
            const Bytes& frame = e.bytes;
            if (frame.empty())
                continue;
            std::size_t header = (frame[0] & 0x3F) ? 3 : 4;
            if (frame.size() < header + 1)
                continue;
            out.push_back({Bytes(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end() - 1), e.start});
        }
        return out;
    }
};

} // namespace ketrel::test
