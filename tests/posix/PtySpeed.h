#pragma once

namespace ketrel::test
{

// The output rate of the terminal behind fd, non-standard rates included; -1 on failure.
int ptyOutputSpeed(int fd);

} // namespace ketrel::test
