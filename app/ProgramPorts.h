#pragma once

#include "platform/SerialPort.h"

#include <memory>
#include <string>
#include <vector>

namespace ketrel
{

// The ports the program offers in the serial setup: the system's serial ports and the simulator.
std::vector<std::string> programPortNames();

// The window's port: the simulator under its name, the system's serial port under any other.
std::unique_ptr<SerialPort> makeProgramPort();

} // namespace ketrel
