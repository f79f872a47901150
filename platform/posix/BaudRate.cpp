#include "platform/posix/BaudRate.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace ketrel::posix
{

int setBaudRate(int fd, int baud)
{
    if (baud <= 0)
        return EINVAL;
    struct termios2 tio {
    };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    // A zero input field makes the input rate follow the output rate.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER;
    tio.c_ospeed = static_cast<speed_t>(baud);
    tio.c_ispeed = static_cast<speed_t>(baud);
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return errno;
    return 0;
}

} // namespace ketrel::posix
