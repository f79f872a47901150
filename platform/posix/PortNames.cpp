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

// "ttyS10" after "ttyS2": runs of digits compare by value.
bool naturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
            while (na.size() > 1 && na.front() == '0')
                na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0')
                nb.remove_prefix(1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (ca != cb)
                return ca < cb;
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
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
        if (isCom && allDigits(digits) && digits.size() <= 6) {
            const long n = std::stol(std::string(digits));
            if (n >= 1)
                return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    return "/dev/" + portName;
}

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
