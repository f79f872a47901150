#pragma once

#include "platform/SerialPort.h"

#include <memory>
#include <string>
#include <vector>

namespace ketrel
{

// The serial port of the system the program runs on: a termios device, or a Windows COM port.
std::unique_ptr<SerialPort> makeSystemSerialPort();

// The serial ports found on this system, for the setup dialog's list, in natural order (COM2 before
// COM10, /dev/ttyS2 before /dev/ttyS10).
std::vector<std::string> systemPortNames();

} // namespace ketrel
