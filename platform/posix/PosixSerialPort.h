#pragma once

#include "platform/SerialPort.h"

#include <memory>
#include <string>
#include <vector>

namespace ketrel {

// "COMn" opens /dev/ttyS(n-1); a name with a "/" opens that path.
std::unique_ptr<SerialPort> makePosixSerialPort();

// Serial devices found on this system, for the setup dialog's list.
std::vector<std::string> systemPortNames();

} // namespace ketrel
