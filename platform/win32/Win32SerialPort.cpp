#include "platform/win32/Win32SerialPort.h"

#include "platform/SerialPortCore.h"
#include "platform/win32/DcbSettings.h"
#include "platform/win32/WinText.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include <mmsystem.h>
#include <windows.h>

namespace ketrel
{

namespace
{

using win32::systemMessage;

// How often the event thread looks at the input queue where the driver does not signal arrivals.
constexpr DWORD kQueueLook = 50;

[[noreturn]] void throwIo(const std::string& what, DWORD error)
{
    const std::string text = systemMessage(error);
    throw SerialIoError(what + " (win error code: " + std::to_string(error) + ")" +
                        (text.empty() ? "" : ": " + text));
}

SerialOpenError openError(DWORD error)
{
    return SerialOpenError("Unable to open com port (win error code: " + std::to_string(error) + ")\n" +
                               systemMessage(error),
                           static_cast<int>(error));
}

// A manual-reset event, owned.
class Event
{
public:
    Event() : m_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (!m_handle)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEvent");
    }
    ~Event() { CloseHandle(m_handle); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    HANDLE handle() const { return m_handle; }
    void set() { SetEvent(m_handle); }
    void reset() { ResetEvent(m_handle); }

private:
    HANDLE m_handle;
};

// The driver ends a read or write at its timeout with STATUS_TIMEOUT, a success status that Wine
// reports as a failure with one of these; the bytes that came are still counted.
bool endedByTimeout(DWORD error)
{
    return error == ERROR_TIMEOUT || error == WAIT_TIMEOUT;
}

DWORD applyState(HANDLE h, const SerialSettings& s, bool discardNull)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        return GetLastError();
    if (const DWORD error = win32::fillDcb(dcb, s, discardNull))
        return error;
    return SetCommState(h, &dcb) ? 0 : GetLastError();
}

DWORD bytesQueued(HANDLE h)
{
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(h, &errors, &stat) ? stat.cbInQue : 0;
}

class Win32SerialPort final : public SerialPortCore
{
public:
    ~Win32SerialPort() override { close(); }

    void setDiscardNull(bool on) override
    {
        std::lock_guard<std::mutex> lock(operationMutex());
        SerialPortCore::setDiscardNull(on);
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        applySettings(settings());
    }

private:
    void openDevice(const SerialSettings& s) override
    {
        const HANDLE h =
            CreateFileW(win32::toWide(devicePathForPort(s.port)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw openError(GetLastError());
        const auto fail = [h](DWORD error) {
            CloseHandle(h);
            return openError(error);
        };
        if (!SetupComm(h, win32::kQueueSize, win32::kQueueSize))
            throw fail(GetLastError());
        if (const DWORD error = applyState(h, s, discardNull()))
            throw fail(error);
        COMMTIMEOUTS timeouts = win32::commTimeouts(this->timeouts());
        if (!SetCommTimeouts(h, &timeouts))
            throw fail(GetLastError());
        if (!SetCommMask(h, EV_RXCHAR))
            throw fail(GetLastError());
        PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
        // The 25 ms wake-up pulses and the link's pauses need 1 ms sleeps, not the default 15.6 ms tick.
        timeBeginPeriod(1);
        m_handle = h;
        m_arrivalsUnsignalled = false;
    }

    void closeDevice() override
    {
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        timeEndPeriod(1);
    }

    void applySettings(const SerialSettings& s) override
    {
        if (const DWORD error = applyState(m_handle, s, discardNull()))
            throwIo("Serial settings refused", error);
    }

    Bytes readDevice(std::size_t count) override
    {
        Bytes out;
        out.reserve(count);
        for (;;) {
            const std::size_t want = count - out.size();
            const std::size_t before = out.size();
            out.resize(count);
            const DWORD got = readSome(out.data() + before, want);
            out.resize(before + got);
            if (!discardNull())
                return out;
            // Wine ignores DCB.fNull: the zeros that reach us are dropped here, and a read that came
            // back full only because of them goes on for the rest. Under Windows none arrive.
            out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(), 0x00),
                      out.end());
            if (got < want || out.size() == count)
                return out;
        }
    }

    std::size_t writeDevice(const Bytes& data) override
    {
        OVERLAPPED ov{};
        ov.hEvent = m_io.handle();
        m_io.reset();
        DWORD written = 0;
        if (!WriteFile(m_handle, data.data(), static_cast<DWORD>(data.size()), &written, &ov))
            written = finish(ov, GetLastError(), "Serial write failed");
        return written;
    }

    void purgeDevice() override
    {
        if (!PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR))
            throwIo("Serial purge failed", GetLastError());
    }

    void setDeviceBreak(bool on) override
    {
        // Some adapters refuse a break; the wake-up then simply fails at the ECU, not here.
        [[maybe_unused]] const BOOL ok = on ? SetCommBreak(m_handle) : ClearCommBreak(m_handle);
    }

    bool inputQueued() override { return bytesQueued(m_handle) > 0; }

    // Wine derives EV_RXCHAR from the UART's interrupt counters, which a pseudo-terminal does not
    // have, so the queue is looked at now and then too. There a wait ends every few milliseconds
    // without an arrival: a driver that does so cannot signal arrivals, and from then on the queue
    // alone is looked at, instead of waiting anew hundreds of times a second.
    InputWait waitForInput() override
    {
        const HANDLE h = m_handle;
        const HANDLE waits[2] = {m_watchIo.handle(), m_wake.handle()};
        for (;;) {
            if (bytesQueued(h) > 0)
                return InputWait::Arrived;
            if (m_arrivalsUnsignalled) {
                if (WaitForSingleObject(m_wake.handle(), kQueueLook) == WAIT_OBJECT_0)
                    return InputWait::Woken;
                continue;
            }
            OVERLAPPED ov{};
            ov.hEvent = m_watchIo.handle();
            m_watchIo.reset();
            DWORD mask = 0;
            if (WaitCommEvent(h, &mask, &ov) || GetLastError() != ERROR_IO_PENDING) {
                if (mask & EV_RXCHAR)
                    return InputWait::Arrived;
                m_arrivalsUnsignalled = true;
                continue;
            }
            for (;;) {
                const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kQueueLook);
                DWORD n = 0;
                if (woken == WAIT_OBJECT_0) {
                    if (GetOverlappedResult(h, &ov, &n, FALSE) && (mask & EV_RXCHAR))
                        return InputWait::Arrived;
                    m_arrivalsUnsignalled = true;
                    break;
                }
                const bool queued = woken == WAIT_TIMEOUT && bytesQueued(h) > 0;
                if (woken == WAIT_TIMEOUT && !queued)
                    continue;
                // A new mask ends a pending wait, on Windows and under Wine, where CancelIoEx does not.
                SetCommMask(h, EV_RXCHAR);
                GetOverlappedResult(h, &ov, &n, TRUE);
                if (queued)
                    return InputWait::Arrived;
                return woken == WAIT_OBJECT_0 + 1 ? InputWait::Woken : InputWait::Failed;
            }
        }
    }

    void wakeWatcher() override { m_wake.set(); }
    void clearWake() override { m_wake.reset(); }
    void cancelWaits() override { m_cancel.set(); }
    void clearCancel() override { m_cancel.reset(); }

    DWORD readSome(std::uint8_t* buffer, std::size_t count)
    {
        OVERLAPPED ov{};
        ov.hEvent = m_io.handle();
        m_io.reset();
        DWORD got = 0;
        if (!ReadFile(m_handle, buffer, static_cast<DWORD>(count), &got, &ov))
            got = finish(ov, GetLastError(), "Serial read failed");
        return got;
    }

    // Waits for an overlapped read or write that did not complete at once, or for a cancel by
    // close(); gives the bytes transferred.
    DWORD finish(OVERLAPPED& ov, DWORD error, const char* what)
    {
        if (endedByTimeout(error))
            return static_cast<DWORD>(ov.InternalHigh);
        if (error != ERROR_IO_PENDING)
            throwIo(what, error);
        const HANDLE waits[2] = {m_io.handle(), m_cancel.handle()};
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD n = 0;
        if (woken != WAIT_OBJECT_0) {
            CancelIoEx(m_handle, &ov);
            // The buffer must outlive the operation: wait until the driver has let go of it.
            GetOverlappedResult(m_handle, &ov, &n, TRUE);
            throw SerialIoError("Serial operation cancelled: the port was closed");
        }
        if (!GetOverlappedResult(m_handle, &ov, &n, FALSE)) {
            const DWORD failure = GetLastError();
            if (!endedByTimeout(failure))
                throwIo(what, failure);
            n = static_cast<DWORD>(ov.InternalHigh);
        }
        return n;
    }

    // Set by openDevice and cleared by closeDevice under the operation lock, while no event thread runs.
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    Event m_io;
    Event m_cancel;
    Event m_watchIo;
    Event m_wake;
    // Set by the event thread once a wait ended without an arrival; cleared by openDevice.
    bool m_arrivalsUnsignalled = false;
};

} // namespace

std::string devicePathForPort(const std::string& portName)
{
    if (portName.size() > 3 && portName.size() <= 9) {
        bool com = true;
        for (std::size_t i = 0; i < 3; ++i)
            com = com && std::toupper(static_cast<unsigned char>(portName[i])) == "COM"[i];
        for (std::size_t i = 3; i < portName.size(); ++i)
            com = com && std::isdigit(static_cast<unsigned char>(portName[i]));
        const unsigned long n = com ? std::stoul(portName.substr(3)) : 0;
        if (n >= 1)
            return "\\\\.\\COM" + std::to_string(n);
    }
    return portName;
}

std::unique_ptr<SerialPort> makeWin32SerialPort()
{
    return std::make_unique<Win32SerialPort>();
}

std::unique_ptr<SerialPort> makeSystemSerialPort()
{
    return makeWin32SerialPort();
}

} // namespace ketrel
