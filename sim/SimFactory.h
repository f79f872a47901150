#pragma once

#include "platform/SerialPort.h"

#include <memory>

namespace ketrel
{

// The setup dialog's choice that talks to the simulated adapter and ECU instead of a device.
inline constexpr const char* kSimPortName = "SIM";

std::unique_ptr<SerialPort> makeSimulatedPort();

} // namespace ketrel
