/*
 * Reads a terminal's output rate through the kernel's termios2, which holds it as a number.
 */
#include "PtySpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace ketrel::test
{

int ptyOutputSpeed(int fd)
{
    struct termios2 tio {
    };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return static_cast<int>(tio.c_ospeed);
}

} // namespace ketrel::test
