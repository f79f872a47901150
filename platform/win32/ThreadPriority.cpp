/*
 * Acts on the calling thread alone: gives it a name, reads that name back or raises its priority.
 * The two description calls are resolved from kernel32 at run time, so where they are absent
 * naming does nothing and reading gives an empty string.
 */
#include "platform/ThreadPriority.h"

#include <string>
#include <windows.h>

namespace ketrel
{

namespace
{

// Looked up at run time: MinGW's headers do not declare the thread description calls.
template <typename F> F kernelFunction(const char* name)
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

} // namespace

void nameCurrentThread(const char* name)
{
    const auto set = kernelFunction<HRESULT(WINAPI*)(HANDLE, PCWSTR)>("SetThreadDescription");
    if (!set)
        return;
    const std::string narrow(name);
    // Each byte becomes one wide character without decoding, so the name is expected to be plain
    // ASCII.
    const std::wstring wide(narrow.begin(), narrow.end());
    set(GetCurrentThread(), wide.c_str());
}

std::string currentThreadName()
{
    const auto get = kernelFunction<HRESULT(WINAPI*)(HANDLE, PWSTR*)>("GetThreadDescription");
    PWSTR description = nullptr;
    if (!get || FAILED(get(GetCurrentThread(), &description)) || !description)
        return {};
    std::string name;
    for (const wchar_t* c = description; *c; ++c)
        name += *c < 0x80 ? static_cast<char>(*c) : '?';
    // The system allocated the description for this call; the copy in name is complete before it
    // is released.
    LocalFree(description);
    return name;
}

void raiseCurrentThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

} // namespace ketrel
