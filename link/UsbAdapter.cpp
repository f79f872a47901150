/*
 * Finds the USB adapter behind a serial port in sysfs, names its chip and handles its latency
 * timer. findUsbAdapter reduces the port to a bare tty name, follows that tty's device link and
 * climbs to the directory holding the USB ids. Ids and driver name then go to usbSerialChip. The
 * adapter it returns carries the timer's path, which setLatencyTimer needs. An attribute that
 * can't be read becomes an empty string, not an error.
 */
#include "link/UsbAdapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ketrel
{

namespace
{

// Ids must be written in lower case, since only the caller's ids are lowered before comparing. An
// empty driver keeps the row out of the driver lookup.
struct ChipRow {
    const char* vendorId;
    const char* productId; // empty: any product of the vendor
    const char* driver;
    const char* chip;
};

// The chips K-line adapters are built on; the first row that fits wins.
const ChipRow kChips[] = {
    {"0403", "", "ftdi_sio", "FTDI"},    {"1a86", "55d4", "", "CH9102"},   {"1a86", "5523", "", "CH341"},
    {"1a86", "", "ch341-uart", "CH340"}, {"10c4", "", "cp210x", "CP210x"}, {"067b", "", "pl2303", "PL2303"},
};

// Trimmed because sysfs ends a value with a newline, which would defeat the id comparison.
std::string readLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed().toStdString();
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::string usbSerialChip(const std::string& vendorId, const std::string& productId,
                          const std::string& driver)
{
    const std::string vendor = lower(vendorId);
    const std::string product = lower(productId);
    for (const ChipRow& row : kChips) {
        // Row order matters: 1a86 with 55d4 gives CH9102 only because that row precedes the 1a86
        // row that takes any product.
        if (vendor == row.vendorId && (row.productId[0] == '\0' || product == row.productId))
            return row.chip;
    }
    // Reached only when no ids fit, so an unlisted vendor bound to cp210x still gives CP210x.
    for (const ChipRow& row : kChips) {
        if (row.driver[0] != '\0' && driver == row.driver)
            return row.chip;
    }
    return {};
}

std::optional<UsbAdapter> findUsbAdapter(const std::string& portName, const std::string& sysfsRoot)
{
    QString name = QString::fromStdString(portName);
    if (name.contains(QLatin1Char('/'))) {
        // A stable name such as /dev/serial/by-id/... links to the tty itself.
        const QString target = QFileInfo(name).canonicalFilePath();
        // A path that doesn't resolve falls back to its own last part: /dev/ttyUSB0 gives ttyUSB0
        // even without such a node.
        name = QFileInfo(target.isEmpty() ? name : target).fileName();
    }
    if (name.isEmpty())
        return std::nullopt;

    const QDir root(QString::fromStdString(sysfsRoot));
    // Canonical like the device path, so that the prefix test in the climb also holds when the
    // root is reached through a link.
    const QString rootPath = QFileInfo(root.absolutePath()).canonicalFilePath();
    const QString deviceLink = root.filePath(QStringLiteral("class/tty/") + name + QStringLiteral("/device"));
    const QString device = QFileInfo(deviceLink).canonicalFilePath();
    if (device.isEmpty() || rootPath.isEmpty())
        return std::nullopt;

    // The tty's device is the serial port or the USB interface; the USB device is the first parent
    // with the ids.
    QString usbDevice;
    // From 1-2/1-2:1.0/ttyUSB0 this climbs two levels to 1-2. Reaching the root without finding
    // idVendor means the port is not a USB device.
    for (QDir dir(device); dir.absolutePath().startsWith(rootPath) && dir.absolutePath() != rootPath;) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("idVendor")))) {
            usbDevice = dir.absolutePath();
            break;
        }
        if (!dir.cdUp())
            break;
    }
    if (usbDevice.isEmpty())
        return std::nullopt;

    UsbAdapter adapter;
    adapter.ttyName = name.toStdString();
    const QDir usb(usbDevice);
    adapter.vendorId = readLine(usb.filePath(QStringLiteral("idVendor")));
    adapter.productId = readLine(usb.filePath(QStringLiteral("idProduct")));
    adapter.manufacturer = readLine(usb.filePath(QStringLiteral("manufacturer")));
    adapter.product = readLine(usb.filePath(QStringLiteral("product")));
    // Read at the tty's device, because the USB device above it is bound to a generic driver that
    // says nothing of the chip.
    const QString driver = QFileInfo(deviceLink + QStringLiteral("/driver")).canonicalFilePath();
    if (!driver.isEmpty())
        adapter.driver = QFileInfo(driver).fileName().toStdString();
    adapter.chip = usbSerialChip(adapter.vendorId, adapter.productId, adapter.driver);

    const QString latency =
        root.filePath(QStringLiteral("bus/usb-serial/devices/") + name + QStringLiteral("/latency_timer"));
    if (QFileInfo::exists(latency)) {
        // Kept even when the value doesn't parse, so the path can be set while latencyTimerMs is
        // not.
        adapter.latencyTimerPath = latency.toStdString();
        bool ok = false;
        const int ms = QString::fromStdString(readLine(latency)).toInt(&ok);
        if (ok)
            adapter.latencyTimerMs = ms;
    }
    return adapter;
}

bool setLatencyTimer(const UsbAdapter& adapter, int ms)
{
    if (adapter.latencyTimerPath.empty())
        return false;
    QFile file(QString::fromStdString(adapter.latencyTimerPath));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = QByteArray::number(ms) + '\n';
    const bool written = file.write(text) == text.size();
    // Closing flushes QFile's buffer, so the read-back sees the new value. Only an exact match
    // counts as success.
    file.close();
    return written && readLine(QString::fromStdString(adapter.latencyTimerPath)) == std::to_string(ms);
}

} // namespace ketrel
