#include "platform/ThreadPriority.h"

#include <string>
#include <windows.h>

namespace ketrel {

void nameCurrentThread(const char* name)
{
    // Looked up at run time: MinGW's headers do not declare it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set = kernel ? reinterpret_cast<SetDescription>(
                                  reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                            : nullptr;
    if (!set)
        return;
    const std::string narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end());
    set(GetCurrentThread(), wide.c_str());
}

void raiseCurrentThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

} // namespace ketrel
