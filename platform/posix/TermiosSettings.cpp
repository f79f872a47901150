#include "platform/posix/TermiosSettings.h"

#include <cerrno>

namespace ketrel::posix
{

int fillTermios(termios& tio, const SerialSettings& s)
{
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (s.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    case 8:
        tio.c_cflag |= CS8;
        break;
    default:
        return EINVAL;
    }
    switch (s.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        tio.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    // termios has no 1.5 stop bits; two is the nearer frame that a receiver still accepts.
    if (s.stopBits != StopBits::One)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (s.flowControl == FlowControl::Hardware)
        tio.c_cflag |= CRTSCTS;
    else if (s.flowControl == FlowControl::Software)
        tio.c_iflag |= IXON | IXOFF;
    // Reads never block in the driver: the timeouts are ours, VMIN/VTIME only count in 100 ms steps.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return 0;
}

} // namespace ketrel::posix
