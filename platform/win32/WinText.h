#pragma once

#include <string>
#include <windows.h>

namespace ketrel::win32
{

std::wstring toWide(const std::string& utf8);
std::string toUtf8(const std::wstring& wide);

// The system's own description of the error, in the user's Windows language, without the final
// line break; empty when the system has none.
std::string systemMessage(DWORD error);

} // namespace ketrel::win32
