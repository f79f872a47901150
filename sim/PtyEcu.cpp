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

namespace ketrel::sim {

namespace {

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PtyEcu::PtyEcu(std::shared_ptr<Ecu> ecu) : m_ecu(std::move(ecu))
{
    EcuConfig config = m_ecu->config();
    config.requireBreak = false;
    // The 0x00 taken as a wake-up pulse comes back like any echoed byte.
    config.nullAfterBreak = true;
    m_ecu->setConfig(config);
}

PtyEcu::~PtyEcu()
{
    stop();
}

void PtyEcu::start()
{
    if (m_thread.joinable())
        return;
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        throw systemError("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        throw systemError("grantpt/unlockpt");
    const char* name = ::ptsname(m_master);
    if (!name)
        throw systemError("ptsname");
    m_path = name;
    m_slave = ::open(m_path.c_str(), O_RDWR | O_NOCTTY);
    if (m_slave < 0)
        throw systemError("open " + m_path);
    // Raw from the start: the line discipline must neither echo nor translate what the ECU sends
    // before a tester has set the device up.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    if (::pipe(m_wake) != 0)
        throw systemError("pipe");

    const TimePoint now = Clock::now();
    m_txFree = now;
    m_lastActivity = now;
    m_ecu->lineOpened(now);
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void PtyEcu::stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    for (int* fd : {&m_master, &m_slave, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void PtyEcu::feed(const TxByte& b)
{
    const TimePoint end = b.start + kByteTime;
    const Duration idle = b.start - m_lastActivity;
    if (b.value == 0x00 && idle >= m_ecu->config().wakeIdleMin) {
        m_ecu->breakChanged(true, b.start);
        m_ecu->breakChanged(false, end);
    } else {
        m_ecu->testerByte(b.value, b.start);
    }
    m_lastActivity = std::max(m_lastActivity, end);
}

void PtyEcu::feedDue(TimePoint now)
{
    // The model wants its events in time order, so a byte goes in once it has ended on the line.
    while (!m_tx.empty() && m_tx.front().start + kByteTime <= now) {
        feed(m_tx.front());
        m_tx.pop_front();
    }
    for (const TimedByte& b : m_ecu->takeOutput()) {
        const auto pos = std::upper_bound(m_out.begin(), m_out.end(), b.at,
                                          [](TimePoint t, const TimedByte& x) { return t < x.at; });
        m_out.insert(pos, b);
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
    while (!m_stop) {
        TimePoint now = Clock::now();
        feedDue(now);

        Bytes due;
        while (!m_out.empty() && m_out.front().at <= now) {
            due.push_back(m_out.front().value);
            m_lastActivity = std::max(m_lastActivity, m_out.front().at);
            m_out.pop_front();
        }
        if (!due.empty()) {
            // With nobody reading, the device's buffer fills up; what does not fit is lost, as on
            // a line without a listener.
            [[maybe_unused]] const ssize_t n = ::write(m_master, due.data(), due.size());
        }

        std::optional<TimePoint> next;
        if (!m_tx.empty())
            next = m_tx.front().start + kByteTime;
        if (!m_out.empty() && (!next || m_out.front().at < *next))
            next = m_out.front().at;
        timespec timeout{};
        timespec* wait = nullptr;
        if (next) {
            const auto left = std::max<Duration>(Duration::zero(), *next - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            wait = &timeout;
        }
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int r = ::ppoll(fds, 2, wait, nullptr);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (!(fds[0].revents & POLLIN)) {
            // A hang-up cannot happen while the slave is held; should it anyway, do not spin.
            if (fds[0].revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        now = Clock::now();
        for (ssize_t i = 0; i < got; ++i) {
            const TimePoint start = std::max(now, m_txFree);
            m_tx.push_back(TxByte{buffer[i], start});
            m_txFree = start + kByteTime;
        }
    }
}

} // namespace ketrel::sim
