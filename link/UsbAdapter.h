#pragma once

#include <optional>
#include <string>

namespace ketrel
{

// A USB serial adapter as sysfs describes it.
struct UsbAdapter {
    std::string ttyName; // e.g. ttyUSB0
    std::string vendorId;
    std::string productId;
    std::string manufacturer;
    std::string product;
    std::string driver; // ftdi_sio, ch341-uart, cp210x, pl2303, cdc_acm ...
    std::string chip;   // FTDI, CH340, CP210x, PL2303 ... or empty when unknown
    // FTDI chips only: the file and its value in milliseconds.
    std::string latencyTimerPath;
    std::optional<int> latencyTimerMs;
};

// The chip for a vendor and product id (four hex digits each), or by its driver when the ids are
// not known; empty when neither tells.
std::string usbSerialChip(const std::string& vendorId, const std::string& productId,
                          const std::string& driver);

// The USB adapter behind the port device (a /dev path, through its symbolic links, or a bare tty
// name) in the sysfs tree at `sysfsRoot`; nothing when the port is not a USB device.
std::optional<UsbAdapter> findUsbAdapter(const std::string& portName, const std::string& sysfsRoot);

// Writes `ms` into the latency timer; false when the system refused (it takes root by default).
bool setLatencyTimer(const UsbAdapter& adapter, int ms);

} // namespace ketrel
