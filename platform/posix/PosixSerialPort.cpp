#include "platform/posix/PosixSerialPort.h"

#include "platform/posix/BaudRate.h"
#include "platform/posix/TermiosSettings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ketrel
{

namespace
{

using Clock = std::chrono::steady_clock;

std::string systemText(int error)
{
    return std::string(std::strerror(error));
}

[[noreturn]] void throwIo(const std::string& what, int error)
{
    throw SerialIoError(what + ": " + systemText(error));
}

SerialOpenError openError(int error)
{
    return SerialOpenError("Unable to open com port (win error code: " + std::to_string(error) + ")\n" +
                               systemText(error),
                           error);
}

int makeEventFd()
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

void signalEventFd(int fd)
{
    const uint64_t one = 1;
    // The only failure of a non-blocking eventfd write is a saturated counter, which is still signalled.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void drainEventFd(int fd)
{
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
}

timespec toTimespec(Clock::duration d)
{
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(d, Clock::duration::zero()));
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
    return ts;
}

// A device without modem lines or serial-info (a pseudo-terminal, some USB adapters) answers so.
bool unsupported(int error)
{
    return error == ENOTTY || error == EINVAL;
}

int applyTermios(int fd, const SerialSettings& s)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return errno;
    if (const int error = posix::fillTermios(tio, s))
        return error;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return errno;
    return posix::setBaudRate(fd, s.baudRate);
}

class PosixSerialPort final : public SerialPort
{
public:
    PosixSerialPort() : m_cancelFd(makeEventFd()), m_wakeFd(makeEventFd()) {}

    ~PosixSerialPort() override
    {
        close();
        ::close(m_cancelFd);
        ::close(m_wakeFd);
    }

    void open() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        openLocked();
    }

    void close() override
    {
        // Before the mutex: a read or write holding it must be woken, closing its fd would not wake it.
        signalEventFd(m_cancelFd);
        std::lock_guard<std::mutex> lock(m_mutex);
        closeLocked();
        // A cancel meant for this port must not fail an operation on the next one.
        drainEventFd(m_cancelFd);
    }

    bool isOpen() const override { return m_open.load(); }

    Bytes read(std::size_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0 || count == 0)
            return {};
        WatcherPause pause(*this);
        const SerialTimeouts t = timeouts();
        const auto start = Clock::now();
        const auto totalDeadline =
            start + t.readTotalPerByte * static_cast<long>(count) + t.readTotalConstant;
        Clock::time_point intervalDeadline = Clock::time_point::max();
        Bytes out;
        out.reserve(count);
        uint8_t buffer[256];
        while (out.size() < count) {
            const auto now = Clock::now();
            const auto deadline = std::min(totalDeadline, intervalDeadline);
            if (now >= deadline)
                break;
            const int events = waitFor(POLLIN, deadline);
            if (events == 0)
                break;
            if (events & POLLIN) {
                const std::size_t want = std::min(count - out.size(), sizeof buffer);
                const ssize_t n = ::read(m_fd, buffer, want);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR)
                        continue;
                    throwIo("Serial read failed", errno);
                }
                if (n == 0) {
                    if (events & POLLHUP)
                        throw SerialIoError("Serial read failed: the device hung up");
                    continue;
                }
                const std::size_t before = out.size();
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] != 0 || !m_discardNull.load())
                        out.push_back(buffer[i]);
                }
                // A dropped zero never reaches the reader, so it does not start the interval either.
                if (out.size() > before)
                    intervalDeadline = Clock::now() + t.readInterval;
            } else {
                throw SerialIoError("Serial read failed: the device hung up");
            }
        }
        return out;
    }

    std::size_t write(const Bytes& data) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0 || data.empty())
            return 0;
        const SerialTimeouts t = timeouts();
        const auto deadline =
            Clock::now() + t.writeTotalPerByte * static_cast<long>(data.size()) + t.writeTotalConstant;
        std::size_t written = 0;
        while (written < data.size()) {
            const ssize_t n = ::write(m_fd, data.data() + written, data.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                throwIo("Serial write failed", errno);
            const auto now = Clock::now();
            if (now >= deadline)
                break;
            const int events = waitFor(POLLOUT, deadline);
            if (events == 0)
                break;
            if (!(events & POLLOUT))
                throw SerialIoError("Serial write failed: the device hung up");
        }
        return written;
    }

    void purge() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0)
            return;
        WatcherPause pause(*this);
        if (::tcflush(m_fd, TCIOFLUSH) != 0)
            throwIo("Serial purge failed", errno);
    }

    void setBreak(bool on) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0)
            return;
        // Some adapters refuse a break; the wake-up then simply fails at the ECU, not here.
        [[maybe_unused]] const int r = ::ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK);
    }

    // Filtered as bytes are read, so zeros already queued before the switch are dropped as well.
    void setDiscardNull(bool on) override { m_discardNull.store(on); }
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
        if (m_fd < 0 || old == settings)
            return;
        if (old.port != settings.port) {
            closeLocked();
            drainEventFd(m_cancelFd);
            openLocked();
            return;
        }
        if (const int error = applyTermios(m_fd, settings)) {
            // The device keeps what it had; settings() must not claim otherwise.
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
    // Keeps the event thread off the fd while input is consumed; afterwards the lamp shows whether
    // bytes still wait, and the thread watches again only when none do.
    class WatcherPause
    {
    public:
        explicit WatcherPause(PosixSerialPort& port) : m_port(port) { m_port.pauseWatcher(); }
        ~WatcherPause() { m_port.resumeWatcher(); }
        WatcherPause(const WatcherPause&) = delete;
        WatcherPause& operator=(const WatcherPause&) = delete;

    private:
        PosixSerialPort& m_port;
    };

    // Waits for events on the port or a cancel until deadline; gives the port's revents, 0 on timeout.
    int waitFor(short events, Clock::time_point deadline)
    {
        for (;;) {
            pollfd fds[2] = {{m_fd, events, 0}, {m_cancelFd, POLLIN, 0}};
            const timespec ts = toTimespec(deadline - Clock::now());
            const int r = ::ppoll(fds, 2, &ts, nullptr);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                throwIo("Serial wait failed", errno);
            }
            if (fds[1].revents)
                throw SerialIoError("Serial operation cancelled: the port was closed");
            return fds[0].revents;
        }
    }

    void openLocked()
    {
        if (m_fd >= 0)
            return;
        const SerialSettings s = settings();
        drainEventFd(m_cancelFd);
        const int fd = ::open(devicePathForPort(s.port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw openError(errno);
        const auto fail = [fd](int error) {
            ::close(fd);
            return openError(error);
        };
        if (::ioctl(fd, TIOCEXCL) != 0 && !unsupported(errno))
            throw fail(errno);
        if (const int error = applyTermios(fd, s))
            throw fail(error);
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(fd, TIOCMBIC, &lines) != 0 && !unsupported(errno))
            throw fail(errno);
        // USB adapters otherwise hand on received bytes in 16 ms bursts, which the 10 ms interval
        // timeout would cut apart.
        serial_struct info{};
        if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
            info.flags |= static_cast<int>(ASYNC_LOW_LATENCY);
            [[maybe_unused]] const int r = ::ioctl(fd, TIOCSSERIAL, &info);
        }
        m_fd = fd;
        m_open.store(true);
        setLamp(Lamp::PortOpen, true);
        startWatcher();
    }

    void closeLocked()
    {
        if (m_fd < 0)
            return;
        stopWatcher();
        ::close(m_fd);
        m_fd = -1;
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
            m_watchPolling = false;
        }
        drainEventFd(m_wakeFd);
        m_watcher = std::thread([this, fd = m_fd] { watch(fd); });
    }

    void stopWatcher()
    {
        {
            std::lock_guard<std::mutex> lock(m_watchMutex);
            m_watchStop = true;
            m_watchArmed = false;
        }
        signalEventFd(m_wakeFd);
        m_watchCv.notify_all();
        if (m_watcher.joinable())
            m_watcher.join();
    }

    void pauseWatcher()
    {
        std::unique_lock<std::mutex> lock(m_watchMutex);
        m_watchArmed = false;
        if (m_watchPolling) {
            signalEventFd(m_wakeFd);
            m_watchCv.wait(lock, [this] { return !m_watchPolling; });
        }
    }

    void resumeWatcher()
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        int waiting = 0;
        const bool queued = ::ioctl(m_fd, TIOCINQ, &waiting) == 0 && waiting > 0;
        // Under the watch mutex, so that the event thread cannot report an older state after this one.
        setLamp(Lamp::BytesWaiting, queued);
        m_watchArmed = !queued;
        m_watchCv.notify_all();
    }

    void watch(int fd)
    {
        std::unique_lock<std::mutex> lock(m_watchMutex);
        for (;;) {
            m_watchCv.wait(lock, [this] { return m_watchStop || m_watchArmed; });
            if (m_watchStop)
                return;
            m_watchPolling = true;
            lock.unlock();
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            lock.lock();
            m_watchPolling = false;
            m_watchCv.notify_all();
            if (r < 0 && errno == EINTR)
                continue;
            if (r > 0 && fds[1].revents) {
                drainEventFd(m_wakeFd);
                continue;
            }
            if (!m_watchArmed)
                continue;
            if (r > 0 && (fds[0].revents & POLLIN))
                setLamp(Lamp::BytesWaiting, true);
            // Lit, or a hang-up that the next read reports: either way nothing to watch until a read.
            m_watchArmed = false;
        }
    }

    // Order of locks: m_mutex, m_watchMutex, m_lampMutex.
    mutable std::mutex m_mutex;
    int m_fd = -1;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_discardNull{false};
    const int m_cancelFd;

    mutable std::mutex m_settingsMutex;
    SerialSettings m_settings;

    std::mutex m_watchMutex;
    std::condition_variable m_watchCv;
    std::thread m_watcher;
    const int m_wakeFd;
    bool m_watchStop = false;
    bool m_watchArmed = false;
    bool m_watchPolling = false;

    std::mutex m_lampMutex;
    LampListener m_listener;
    bool m_portLamp = false;
    bool m_bytesLamp = false;
};

} // namespace

std::unique_ptr<SerialPort> makePosixSerialPort()
{
    return std::make_unique<PosixSerialPort>();
}

std::unique_ptr<SerialPort> makeSystemSerialPort()
{
    return makePosixSerialPort();
}

} // namespace ketrel
