#pragma once

#include "platform/Bytes.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace ketrel
{

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };
enum class FlowControl { None, Hardware, Software };

struct SerialSettings {
    std::string port = "COM1";
    int baudRate = 10400;
    int dataBits = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    FlowControl flowControl = FlowControl::None;

    bool operator==(const SerialSettings& o) const
    {
        return port == o.port && baudRate == o.baudRate && dataBits == o.dataBits && parity == o.parity &&
               stopBits == o.stopBits && flowControl == o.flowControl;
    }
    bool operator!=(const SerialSettings& o) const { return !(*this == o); }
};

// A read of k bytes returns when k bytes came, or earlier when more than readInterval passes between
// two bytes (counted from the first byte), or when readTotalPerByte * k + readTotalConstant passed.
struct SerialTimeouts {
    std::chrono::milliseconds readInterval{10};
    std::chrono::milliseconds readTotalPerByte{60};
    std::chrono::milliseconds readTotalConstant{300};
    std::chrono::milliseconds writeTotalPerByte{80};
    std::chrono::milliseconds writeTotalConstant{600};
};

// The port could not be opened; the text names the system's error number and its description.
class SerialOpenError : public std::runtime_error
{
public:
    SerialOpenError(const std::string& what, int systemError) : std::runtime_error(what), m_error(systemError)
    {
    }
    int systemError() const { return m_error; }

private:
    int m_error;
};

// A read or write failed with a system error, or was cancelled by close() while it waited.
class SerialIoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class Lamp { PortOpen, BytesWaiting };

// The serial port as the link uses it. Every operation is serialised with the others; close() may be
// called from any thread and first cancels a read or write in progress. Operations on a closed port
// are skipped: read gives nothing, write sends nothing.
class SerialPort
{
public:
    // Called from whichever thread changed the lamp; the receiver marshals to its own thread.
    using LampListener = std::function<void(Lamp, bool lit)>;

    virtual ~SerialPort() = default;

    // Opens settings().port with all settings applied; does nothing when already open.
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Up to count bytes within the timeouts; a timeout is not an error. Throws SerialIoError.
    virtual Bytes read(std::size_t count) = 0;
    // Gives the number of bytes written within the write timeout. Throws SerialIoError.
    virtual std::size_t write(const Bytes& data) = 0;
    // Discards pending input and pending output.
    virtual void purge() = 0;
    virtual void setBreak(bool on) = 0;
    // While on, received 0x00 bytes are dropped.
    virtual void setDiscardNull(bool on) = 0;
    virtual bool discardNull() const = 0;

    // Applied at once to an open port; a new port name closes the port and opens the new one.
    virtual void setSettings(const SerialSettings& settings) = 0;
    virtual SerialSettings settings() const = 0;
    virtual SerialTimeouts timeouts() const { return SerialTimeouts{}; }

    virtual void setLampListener(LampListener listener) = 0;
};

} // namespace ketrel
