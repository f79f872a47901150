#pragma once

#include "app/MineUnit.h"
#include "sim/SimEcu.h"
#include "sim/SimPort.h"
#include "tests/support/SimLink.h"
#include "tests/support/WaitFor.h"

#include <memory>

namespace ketrel::test
{

// The main window wired to the simulated adapter and ECU, as a user with the "SIM" port has it.
// The window owns the port; the test keeps the ECU to script it and read its line record.
struct SimWindow {
    std::shared_ptr<sim::AdapterLineEcu> ecu = std::make_shared<sim::AdapterLineEcu>();
    sim::SimPort* port = nullptr;
    std::unique_ptr<TMineForm> form;

    SimWindow()
    {
        auto p = std::make_unique<sim::SimPort>(ecu);
        port = p.get();
        form = std::make_unique<TMineForm>(std::move(p));
    }

    std::vector<Bytes> requestsSent() const { return test::requestsSent(*ecu); }
    std::vector<SentRequest> sentRequests() const { return test::sentRequests(*ecu); }
};

} // namespace ketrel::test
