#pragma once

#include "platform/SerialPort.h"
#include "platform/SystemSerialPort.h"

#include <memory>
#include <string>

namespace ketrel
{

// A Windows COM port. The read and write rules of SerialTimeouts{} are its COMMTIMEOUTS, the break,
// purge and discard-null its own calls. The lamp listener is called with internal locks held: it must
// hand the change on and return, never call back into the port.
std::unique_ptr<SerialPort> makeWin32SerialPort();

// "COMn" (any case) opens \\.\COMn, which also reaches COM10 and up; any other name is opened as given.
std::string devicePathForPort(const std::string& portName);

} // namespace ketrel
