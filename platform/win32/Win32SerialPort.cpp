#include "platform/win32/Win32SerialPort.h"

#include "platform/win32/DcbSettings.h"
#include "platform/win32/WinText.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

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

class Win32SerialPort final : public SerialPort
{
public:
    ~Win32SerialPort() override { close(); }

    void open() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        openLocked();
    }

    void close() override
    {
        // Before the mutex: a read or write holding it must be woken, closing the handle would not
        // end its wait.
        m_cancel.set();
        std::lock_guard<std::mutex> lock(m_mutex);
        closeLocked();
        // A cancel meant for this port must not fail an operation on the next one.
        m_cancel.reset();
    }

    bool isOpen() const override { return m_open.load(); }

    Bytes read(std::size_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handle == INVALID_HANDLE_VALUE || count == 0)
            return {};
        WatcherPause pause(*this);
        Bytes out;
        out.reserve(count);
        for (;;) {
            const std::size_t want = count - out.size();
            const std::size_t before = out.size();
            out.resize(count);
            const DWORD got = readSome(out.data() + before, want);
            out.resize(before + got);
            if (!m_discardNull.load())
                return out;
            // Wine ignores DCB.fNull: the zeros that reach us are dropped here, and a read that came
            // back full only because of them goes on for the rest. Under Windows none arrive.
            out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(), 0x00),
                      out.end());
            if (got < want || out.size() == count)
                return out;
        }
    }

    std::size_t write(const Bytes& data) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handle == INVALID_HANDLE_VALUE || data.empty())
            return 0;
        OVERLAPPED ov{};
        ov.hEvent = m_io.handle();
        m_io.reset();
        DWORD written = 0;
        if (!WriteFile(m_handle, data.data(), static_cast<DWORD>(data.size()), &written, &ov))
            written = finish(ov, GetLastError(), "Serial write failed");
        return written;
    }

    void purge() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        WatcherPause pause(*this);
        if (!PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR))
            throwIo("Serial purge failed", GetLastError());
    }

    void setBreak(bool on) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        // Some adapters refuse a break; the wake-up then simply fails at the ECU, not here.
        [[maybe_unused]] const BOOL ok = on ? SetCommBreak(m_handle) : ClearCommBreak(m_handle);
    }

    void setDiscardNull(bool on) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_discardNull.store(on);
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        if (const DWORD error = applyState(m_handle, settings(), on))
            throwIo("Serial settings refused", error);
    }
    bool discardNull() const override { return m_discardNull.load(); }

    void setSettings(const SerialSettings& settings) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SerialSettings old;
        {
            std::lock_guard<std::mutex> s(m_settingsMutex);
            old = m_settings;
            m_settings = settings;
        }
        if (m_handle == INVALID_HANDLE_VALUE || old == settings)
            return;
        if (old.port != settings.port) {
            closeLocked();
            m_cancel.reset();
            openLocked();
            return;
        }
        if (const DWORD error = applyState(m_handle, settings, m_discardNull.load())) {
            // The driver keeps what it had; settings() must not claim otherwise.
            std::lock_guard<std::mutex> s(m_settingsMutex);
            m_settings = old;
            throwIo("Serial settings refused", error);
        }
    }

    SerialSettings settings() const override
    {
        std::lock_guard<std::mutex> s(m_settingsMutex);
        return m_settings;
    }

    void setLampListener(LampListener listener) override
    {
        std::lock_guard<std::mutex> lock(m_lampMutex);
        m_listener = std::move(listener);
    }

private:
    // Keeps the event thread's wait off the port while input is consumed; afterwards the lamp shows
    // whether bytes still wait, and the thread watches again only when none do.
    class WatcherPause
    {
    public:
        explicit WatcherPause(Win32SerialPort& port) : m_port(port) { m_port.pauseWatcher(); }
        ~WatcherPause() { m_port.resumeWatcher(); }
        WatcherPause(const WatcherPause&) = delete;
        WatcherPause& operator=(const WatcherPause&) = delete;

    private:
        Win32SerialPort& m_port;
    };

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

    void openLocked()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            return;
        const SerialSettings s = settings();
        m_cancel.reset();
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
        if (const DWORD error = applyState(h, s, m_discardNull.load()))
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
        m_open.store(true);
        setLamp(Lamp::PortOpen, true);
        startWatcher();
    }

    void closeLocked()
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        stopWatcher();
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        timeEndPeriod(1);
        m_open.store(false);
        setLamp(Lamp::BytesWaiting, false);
        setLamp(Lamp::PortOpen, false);
    }

    void setLamp(Lamp lamp, bool lit)
    {
        std::lock_guard<std::mutex> lock(m_lampMutex);
        bool& current = lamp == Lamp::PortOpen ? m_portLamp : m_bytesLamp;
        if (current == lit)
            return;
        current = lit;
        if (m_listener)
            m_listener(lamp, lit);
    }

    void startWatcher()
    {
        {
            std::lock_guard<std::mutex> lock(m_watchMutex);
            m_watchStop = false;
            m_watchArmed = true;
            m_watchWaiting = false;
        }
        m_wake.reset();
        m_watcher = std::thread([this, h = m_handle] { watch(h); });
    }

    void stopWatcher()
    {
        {
            std::lock_guard<std::mutex> lock(m_watchMutex);
            m_watchStop = true;
            m_watchArmed = false;
        }
        m_wake.set();
        m_watchCv.notify_all();
        if (m_watcher.joinable())
            m_watcher.join();
    }

    void pauseWatcher()
    {
        std::unique_lock<std::mutex> lock(m_watchMutex);
        m_watchArmed = false;
        if (m_watchWaiting) {
            m_wake.set();
            m_watchCv.wait(lock, [this] { return !m_watchWaiting; });
        }
    }

    void resumeWatcher()
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        const bool queued = bytesQueued(m_handle) > 0;
        // Under the watch mutex, so that the event thread cannot report an older state after this one.
        setLamp(Lamp::BytesWaiting, queued);
        m_watchArmed = !queued;
        m_watchCv.notify_all();
    }

    // Whether input arrived, or false once woken. Wine derives EV_RXCHAR from the UART's interrupt
    // counters, which a pseudo-terminal does not have, so the queue is looked at now and then too.
    bool waitForInput(HANDLE h)
    {
        const HANDLE waits[2] = {m_watchIo.handle(), m_wake.handle()};
        for (;;) {
            if (bytesQueued(h) > 0)
                return true;
            OVERLAPPED ov{};
            ov.hEvent = m_watchIo.handle();
            m_watchIo.reset();
            DWORD mask = 0;
            if (WaitCommEvent(h, &mask, &ov) || GetLastError() != ERROR_IO_PENDING) {
                if (mask & EV_RXCHAR)
                    return true;
                if (WaitForSingleObject(m_wake.handle(), kQueueLook) == WAIT_OBJECT_0)
                    return false;
                continue;
            }
            for (;;) {
                const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kQueueLook);
                DWORD n = 0;
                if (woken == WAIT_OBJECT_0) {
                    if (GetOverlappedResult(h, &ov, &n, FALSE) && (mask & EV_RXCHAR))
                        return true;
                    break;
                }
                const bool queued = woken == WAIT_TIMEOUT && bytesQueued(h) > 0;
                if (woken == WAIT_TIMEOUT && !queued)
                    continue;
                // A new mask ends a pending wait, on Windows and under Wine, where CancelIoEx does not.
                SetCommMask(h, EV_RXCHAR);
                GetOverlappedResult(h, &ov, &n, TRUE);
                return queued;
            }
        }
    }

    void watch(HANDLE h)
    {
        std::unique_lock<std::mutex> lock(m_watchMutex);
        for (;;) {
            m_watchCv.wait(lock, [this] { return m_watchStop || m_watchArmed; });
            if (m_watchStop)
                return;
            m_watchWaiting = true;
            lock.unlock();
            const bool input = waitForInput(h);
            lock.lock();
            m_watchWaiting = false;
            m_watchCv.notify_all();
            if (!m_watchArmed) {
                m_wake.reset();
                continue;
            }
            if (input)
                setLamp(Lamp::BytesWaiting, true);
            // Lit, or a failed wait that the next read reports: either way nothing to watch until a read.
            m_watchArmed = false;
        }
    }

    // Order of locks: m_mutex, m_watchMutex, m_lampMutex.
    mutable std::mutex m_mutex;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_discardNull{false};
    Event m_io;
    Event m_cancel;

    mutable std::mutex m_settingsMutex;
    SerialSettings m_settings;

    std::mutex m_watchMutex;
    std::condition_variable m_watchCv;
    std::thread m_watcher;
    Event m_watchIo;
    Event m_wake;
    bool m_watchStop = false;
    bool m_watchArmed = false;
    bool m_watchWaiting = false;

    std::mutex m_lampMutex;
    LampListener m_listener;
    bool m_portLamp = false;
    bool m_bytesLamp = false;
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
