#pragma once

namespace ketrel::posix
{

// Sets any input and output rate on an open tty, standard or not. Gives 0 or the errno.
// Lives in its own file: the kernel header it needs clashes with <termios.h>.
int setBaudRate(int fd, int baud);

} // namespace ketrel::posix
