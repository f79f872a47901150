#include "platform/ThreadPriority.h"

#include <string>
#include <windows.h>

namespace ketrel {

void nameCurrentThread(const char* name)
{
    const std::string narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end());
    SetThreadDescription(GetCurrentThread(), wide.c_str());
}

void raiseCurrentThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

} // namespace ketrel
