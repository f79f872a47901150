#pragma once

#include "platform/SerialPort.h"
#include "platform/SystemSerialPort.h"

#include <memory>
#include <string>

namespace ketrel
{

// A port on a termios device. Timeouts follow SerialTimeouts{} with poll() on a monotonic clock: the
// read rules that COMMTIMEOUTS give the Win32 backend. The lamp listener is called with
// internal locks held: it must hand the change on and return, never call back into the port.
std::unique_ptr<SerialPort> makePosixSerialPort();

// "COMn" (any case) opens /dev/ttyS(n-1); a name with a "/" opens that path; any other name is
// taken as a device under /dev.
std::string devicePathForPort(const std::string& portName);

} // namespace ketrel
