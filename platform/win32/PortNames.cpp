/*
 * Collects the port names Windows knows from two sources, the registry's serial map and the DOS
 * device names, and merges them into one sorted UTF-8 list without duplicates. Either source may
 * fail or be empty; the list then holds what the other one gave.
 */
#include "platform/PortNameOrder.h"
#include "platform/SystemSerialPort.h"
#include "platform/win32/WinText.h"

#include <algorithm>
#include <cwctype>
#include <windows.h>

namespace ketrel
{

namespace
{

bool isComName(const std::wstring& name)
{
    // Four to nine characters are "COM" and one to six digits: "COM12" passes, "COM" and "COM1x"
    // do not.
    if (name.size() < 4 || name.size() > 9 || _wcsnicmp(name.c_str(), L"COM", 3) != 0)
        return false;
    return std::all_of(name.begin() + 3, name.end(), [](wchar_t c) { return std::iswdigit(c) != 0; });
}

// The ports the drivers registered, as the system's own dialogs list them.
void addRegisteredPorts(std::vector<std::wstring>& names)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD valueNameSize = 256;
        wchar_t data[64] = {};
        // The size passed in leaves out the last element, which stays zero, so data is terminated
        // even if the registry string is not. The size is set anew for each value because the call
        // overwrites it.
        DWORD type = 0, dataSize = sizeof data - sizeof(wchar_t);
        const LSTATUS r = RegEnumValueW(key, i, valueName, &valueNameSize, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        // A value that fails for another reason, such as one too long for data, is skipped and the
        // loop goes on with the next index.
        if (r == ERROR_SUCCESS && type == REG_SZ)
            names.emplace_back(data);
    }
    RegCloseKey(key);
}

// COM names defined as DOS devices without a driver entry: virtual ports, and under Wine the links
// in dosdevices.
void addDosDevicePorts(std::vector<std::wstring>& names)
{
    std::vector<wchar_t> buffer(1 << 16);
    // The call does not say how much room it needs, so the buffer grows fourfold after each
    // failure, from 65536 characters to 4194304 at the fourth try.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = QueryDosDeviceW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n > 0) {
            // The result is a run of terminated strings closed by an empty one, which ends the
            // loop.
            for (const wchar_t* p = buffer.data(); *p; p += wcslen(p) + 1)
                if (isComName(p))
                    names.emplace_back(p);
            return;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return;
        buffer.resize(buffer.size() * 4);
    }
}

} // namespace

std::vector<std::string> systemPortNames()
{
    std::vector<std::wstring> wide;
    addRegisteredPorts(wide);
    addDosDevicePorts(wide);
    std::vector<std::string> names;
    for (std::wstring& w : wide) {
        // Upper case lets "com3" from one source and "COM3" from the other count as the same port.
        // Registered names of another form keep their spelling.
        if (isComName(w))
            std::transform(w.begin(), w.end(), w.begin(), [](wchar_t c) { return std::towupper(c); });
        std::string name = win32::toUtf8(w);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

} // namespace ketrel
