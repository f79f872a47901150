/*
 * Turns a user's port name into a device path and lists the serial devices under /dev for the
 * setup dialog. A listed name must be a known prefix followed by digits, must be a character
 * device and, for ttyS, must have a UART according to sysfs. The list holds full paths, which
 * devicePathForPort gives back unchanged because they contain a slash.
 */
#include "platform/PortNameOrder.h"
#include "platform/posix/PosixSerialPort.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>

namespace ketrel
{

namespace
{

bool allDigits(std::string_view s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool isCharDevice(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The serial core reports type 0 for a ttyS node without a UART behind it.
bool hasUart(const std::string& name)
{
    // Only a readable 0 hides a port: when the file is missing or holds no number, the port stays
    // in the list.
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = -1;
    if (!(type >> value))
        return true;
    return value != 0;
}

} // namespace

std::string devicePathForPort(const std::string& portName)
{
    if (portName.find('/') != std::string::npos)
        return portName;
    if (portName.size() > 3) {
        const std::string_view prefix(portName.data(), 3);
        const std::string_view digits(portName.data() + 3, portName.size() - 3);
        const bool isCom = std::equal(prefix.begin(), prefix.end(), "COM", [](char c, char upper) {
            return std::toupper(static_cast<unsigned char>(c)) == upper;
        });
        // Six digits at most keep stol within range. "com3" gives /dev/ttyS2, while "COM0" has no
        // counterpart and falls through to /dev/COM0.
        if (isCom && allDigits(digits) && digits.size() <= 6) {
            const long n = std::stol(std::string(digits));
            if (n >= 1)
                return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    return "/dev/" + portName;
}

// ttyS nodes whose UART type is unknown to the kernel are left out: most PCs carry several such
// placeholders without hardware behind them.
std::vector<std::string> systemPortNames()
{
    std::vector<std::string> names;
    DIR* dir = ::opendir("/dev");
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        bool wanted = false;
        for (std::string_view prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
            // The digits check keeps out longer names that share a prefix, such as ttySAC0 under
            // ttyS.
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                allDigits(std::string_view(name).substr(prefix.size()))) {
                wanted = prefix != "ttyS" || hasUart(name);
                break;
            }
        }
        if (wanted && isCharDevice("/dev/" + name))
            names.push_back("/dev/" + name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

} // namespace ketrel
