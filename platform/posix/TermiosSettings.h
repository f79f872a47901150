#pragma once

#include "platform/SerialPort.h"

#include <termios.h>

namespace ketrel::posix
{

// Raw mode with the frame and flow control of s, reads that never block in the driver; the rate is
// set apart (setBaudRate). Gives 0 or EINVAL for a frame termios cannot express.
int fillTermios(termios& tio, const SerialSettings& s);

} // namespace ketrel::posix
