/*
 * Serves the ECU model on a pseudo-terminal from one thread. start() creates the wake pipe and the
 * device before the thread; from then on run() drives the wire and swaps the device, sleeping in
 * ppoll until a tester byte, a wake byte or the next dated event. Other threads reach it through
 * the pull plan, kept under m_mutex, and through the pipe, whose bytes only interrupt the sleep.
 * stop() joins the thread before it closes the descriptors.
 */
#include "sim/PtyEcu.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

namespace ketrel::sim
{

namespace
{

// The text comes from errno, so call this straight after the failing call.
std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

timespec timeoutUntil(TimePoint next, TimePoint now)
{
    // A moment already past gives a zero timeout. A negative one would make ppoll fail, and that
    // ends the serving loop. With 1.25 s left the result is tv_sec 1 and tv_nsec 250,000,000.
    const auto left = std::max<Duration>(Duration::zero(), next - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

} // namespace

PtyEcu::PtyEcu(std::shared_ptr<AdapterLineEcu> ecu) : m_ecu(std::move(ecu)), m_wire(*m_ecu)
{
    // Starts from the model's own configuration so that its other settings survive. A later
    // setConfig() through ecu() replaces these two as well.
    EcuConfig config = m_ecu->config();
    config.requireBreak = false;
    // The 0x00 taken as a wake-up pulse comes back like any echoed byte.
    config.nullAfterBreak = true;
    m_ecu->setConfig(config);
    m_wire.setZeroAfterIdleIsBreak(true);
}

PtyEcu::~PtyEcu()
{
    stop();
}

std::string PtyEcu::devicePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}

void PtyEcu::setDeviceListener(DeviceListener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

void PtyEcu::setPath(const std::string& path)
{
    DeviceListener listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_path = path;
        // Copied under the lock but called outside it, so a listener may call devicePath() without
        // deadlocking.
        listener = m_listener;
    }
    if (listener)
        listener(path);
}

void PtyEcu::pullOut(Duration after, Duration outFor)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_pullAt stays set until run() has the new device open, so this also turns away a pull
        // while the adapter is out.
        if (m_pullAt)
            return;
        m_pullAt = Clock::now() + after;
        m_pullFor = outFor;
    }
    // Without the wake-up a thread sleeping with no timeout would miss the planned moment.
    if (m_wake[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
    }
}

void PtyEcu::openDevice()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        throw systemError("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        throw systemError("grantpt/unlockpt");
    const char* name = ::ptsname(m_master);
    if (!name)
        throw systemError("ptsname");
    const std::string path = name;
    m_slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (m_slave < 0)
        throw systemError("open " + path);
    // Raw from the start: the line discipline must neither echo nor translate what the ECU sends
    // before a tester has set the device up.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);

    const TimePoint now = Clock::now();
    m_wire.reset(now);
    m_ecu->lineOpened(now);
    // Announced last: whoever opens the path on this notice finds raw mode set and the wire reset.
    // For the first device this runs on the thread that called start().
    setPath(path);
}

void PtyEcu::closeDevice()
{
    for (int* fd : {&m_master, &m_slave}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void PtyEcu::start()
{
    if (m_thread.joinable())
        return;
    if (::pipe(m_wake) != 0)
        throw systemError("pipe");
    openDevice();
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

// The flag is set before the wake byte, so the woken loop sees it. Must not run on the serving
// thread, as a listener could do, because it joins that thread.
void PtyEcu::stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    closeDevice();
    for (int* fd : {&m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void PtyEcu::run()
{
    // An adapter is hardware and never pauses; a descheduled simulator would split frames at the
    // tester's 10 ms interval timeout. Real-time priority where allowed, normal otherwise.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);

    std::uint8_t buffer[512];
    std::optional<TimePoint> backAt;
    while (!m_stop) {
        TimePoint now = Clock::now();
        std::optional<TimePoint> pullAt;
        if (!backAt) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // backAt doubles as the mark that the adapter is out. pullOut(50 ms, 200 ms) called at
            // 0 closes the device at about 50 ms and brings it back at about 250 ms.
            if (m_pullAt && now >= *m_pullAt)
                backAt = now + m_pullFor;
            else
                pullAt = m_pullAt;
        }
        if (backAt && m_master >= 0) {
            // The name goes first, so that whoever sees the hang-up finds it gone.
            setPath({});
            m_ecu->abandonFrame();
            closeDevice();
        }
        if (backAt && now >= *backAt) {
            try {
                openDevice();
            } catch (const std::exception&) {
                // Out of pseudo-terminals for now: try again shortly.
                backAt = now + std::chrono::milliseconds(100);
                // If openDevice() failed halfway, m_master is still open; the next pass closes it
                // above, then waits out the 100 ms in ppoll.
                continue;
            }
            backAt.reset();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pullAt.reset();
        }

        std::optional<TimePoint> next;
        if (m_master >= 0) {
            m_wire.advance(now);
            Bytes due;
            for (const TimedByte& b : m_wire.takeArrived(now))
                due.push_back(b.value);
            if (!due.empty()) {
                // With nobody reading, the device's buffer fills up; what does not fit is lost, as
                // on a line without a listener.
                [[maybe_unused]] const ssize_t n = ::write(m_master, due.data(), due.size());
            }
            next = m_wire.nextEvent();
        }
        for (const std::optional<TimePoint>& t : {pullAt, backAt})
            if (t && (!next || *t < *next))
                next = t;

        timespec timeout{};
        // A null timeout sleeps until a descriptor is ready, right when neither the wire nor a
        // pull has anything dated.
        timespec* wait = nullptr;
        if (next) {
            timeout = timeoutUntil(*next, now);
            wait = &timeout;
        }
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_master, POLLIN, 0}};
        const nfds_t count = m_master >= 0 ? 2 : 1;
        const int r = ::ppoll(fds, count, wait, nullptr);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char drain[16];
            [[maybe_unused]] const ssize_t n = ::read(m_wake[0], drain, sizeof drain);
        }
        if (count < 2 || !(fds[1].revents & POLLIN)) {
            // A hang-up cannot happen while the slave is held; should it anyway, do not spin.
            if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR)))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        // Stamped afresh: `now` dates from before the sleep and would put the bytes on the line
        // too early.
        m_wire.send(Bytes(buffer, buffer + got), Clock::now());
    }
}

} // namespace ketrel::sim
