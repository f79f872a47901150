#include "platform/posix/PosixSerialPort.h"

#include "platform/SerialPortCore.h"
#include "platform/posix/BaudRate.h"
#include "platform/posix/TermiosSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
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

// How long the line takes to carry a byte: a start bit, eight data bits and a stop bit.
Clock::duration lineByteTime(long baudRate)
{
    if (baudRate <= 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10 * 1000000000L / baudRate));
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

class PosixSerialPort final : public SerialPortCore
{
public:
    PosixSerialPort() : m_cancelFd(makeEventFd()), m_wakeFd(makeEventFd()) {}

    ~PosixSerialPort() override
    {
        close();
        ::close(m_cancelFd);
        ::close(m_wakeFd);
    }

private:
    void openDevice(const SerialSettings& s) override
    {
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
    }

    void closeDevice() override
    {
        ::close(m_fd);
        m_fd = -1;
    }

    void applySettings(const SerialSettings& s) override
    {
        if (const int error = applyTermios(m_fd, s))
            throwIo("Serial settings refused", error);
    }

    Bytes readDevice(std::size_t count) override
    {
        const SerialTimeouts t = timeouts();
        const Clock::duration byteTime = lineByteTime(static_cast<long>(settings().baudRate));
        const auto start = Clock::now();
        const auto totalDeadline =
            start + t.readTotalPerByte * static_cast<long>(count) + t.readTotalConstant;
        Clock::time_point intervalDeadline = Clock::time_point::max();
        Clock::time_point taken = start;
        Bytes out;
        out.reserve(count);
        uint8_t buffer[256];
        while (out.size() < count) {
            const auto now = Clock::now();
            const auto deadline = std::min(totalDeadline, intervalDeadline);
            if (now >= deadline)
                break;
            // The rest cannot all be here before the line has carried it, and waiting on the device
            // meanwhile would wake once a byte. Half the interval at most, so that a gap is still
            // seen before it ends the read.
            if (!out.empty() && count - out.size() > 1) {
                const auto rest = byteTime * static_cast<long>(count - out.size() - 1);
                const auto settle = std::min({taken + rest, taken + t.readInterval / 2, deadline});
                if (now < settle)
                    sleepUntil(settle);
            }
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
                    // Filtered as bytes are read, so zeros already queued before the switch are
                    // dropped as well.
                    if (buffer[i] != 0 || !discardNull())
                        out.push_back(buffer[i]);
                }
                // A dropped zero never reaches the reader, so it does not start the interval either.
                if (out.size() > before) {
                    taken = Clock::now();
                    intervalDeadline = taken + t.readInterval;
                }
            } else {
                throw SerialIoError("Serial read failed: the device hung up");
            }
        }
        return out;
    }

    std::size_t writeDevice(const Bytes& data) override
    {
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

    void purgeDevice() override
    {
        if (::tcflush(m_fd, TCIOFLUSH) != 0)
            throwIo("Serial purge failed", errno);
    }

    void setDeviceBreak(bool on) override
    {
        // Some adapters refuse a break; the wake-up then simply fails at the ECU, not here.
        [[maybe_unused]] const int r = ::ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK);
    }

    bool inputQueued() override
    {
        int waiting = 0;
        return ::ioctl(m_fd, TIOCINQ, &waiting) == 0 && waiting > 0;
    }

    InputWait waitForInput() override
    {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if ((r < 0 && errno == EINTR) || (r > 0 && fds[1].revents))
            return InputWait::Woken;
        // A hang-up without input is left for the next read to report.
        return r > 0 && (fds[0].revents & POLLIN) ? InputWait::Arrived : InputWait::Failed;
    }

    void wakeWatcher() override { signalEventFd(m_wakeFd); }
    void clearWake() override { drainEventFd(m_wakeFd); }
    void cancelWaits() override { signalEventFd(m_cancelFd); }
    void clearCancel() override { drainEventFd(m_cancelFd); }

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

    // Waits for a cancel only, until deadline.
    void sleepUntil(Clock::time_point deadline)
    {
        for (;;) {
            pollfd fd{m_cancelFd, POLLIN, 0};
            const timespec ts = toTimespec(deadline - Clock::now());
            const int r = ::ppoll(&fd, 1, &ts, nullptr);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                throwIo("Serial wait failed", errno);
            if (fd.revents)
                throw SerialIoError("Serial operation cancelled: the port was closed");
            return;
        }
    }

    // Set by openDevice and cleared by closeDevice under the operation lock, while no event thread runs.
    int m_fd = -1;
    const int m_cancelFd;
    const int m_wakeFd;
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
