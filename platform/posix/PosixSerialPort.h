#pragma once

#include "platform/SerialPort.h"

#include <memory>
#include <string>
#include <vector>

namespace ketrel
{

// A port on a termios device. Timeouts follow SerialTimeouts{}: poll() with a monotonic clock, so a
// later Win32 backend gives the same read rules with COMMTIMEOUTS. The lamp listener is called with
// internal locks held: it must hand the change on and return, never call back into the port.
std::unique_ptr<SerialPort> makePosixSerialPort();

// "COMn" (any case) opens /dev/ttyS(n-1); a name with a "/" opens that path; any other name is
// taken as a device under /dev.
std::string devicePathForPort(const std::string& portName);

// Device paths of the serial ports found on this system, for the setup dialog's list, in natural
// order (/dev/ttyS2 before /dev/ttyS10). ttyS nodes whose UART type is unknown to the kernel are
// left out: most PCs carry several such placeholders without hardware behind them.
std::vector<std::string> systemPortNames();

} // namespace ketrel
