#pragma once

#include "platform/SerialPort.h"

#include <windows.h>

namespace ketrel::win32
{

// Both driver queues, as the adapter's own buffer: a frame is at most 260 bytes.
inline constexpr DWORD kQueueSize = 1024;

// The frame, rate and flow control of s in dcb, binary and without DTR and RTS unless the flow
// control drives them; received 0x00 bytes dropped by the driver while discardNull. Fields this does
// not own keep the driver's values. Gives 0 or ERROR_INVALID_PARAMETER for a frame the DCB cannot
// express.
DWORD fillDcb(DCB& dcb, const SerialSettings& s, bool discardNull);

// The COMMTIMEOUTS that give the read rules of t.
COMMTIMEOUTS commTimeouts(const SerialTimeouts& t);

} // namespace ketrel::win32
