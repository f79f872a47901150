#include "platform/posix/PosixSerialPort.h"
#include "platform/posix/TermiosSettings.h"

#include "PtySpeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace ketrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The test holds the master side; the backend opens the slave by its path.
class Pty
{
public:
    Pty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        m_slavePath = ::ptsname(m_master);
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return m_slavePath; }
    int master() const { return m_master; }

    void send(const Bytes& data)
    {
        ASSERT_EQ(::write(m_master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    // Whatever the port sent within the timeout, up to count bytes.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout = 500ms)
    {
        Bytes out;
        const auto deadline = Clock::now() + timeout;
        while (out.size() < count && Clock::now() < deadline) {
            pollfd p{m_master, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max(left.count(), 1L))) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t n = ::read(m_master, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    std::string m_slavePath;
};

// Lamp changes as the port reported them, in order.
class LampLog
{
public:
    SerialPort::LampListener listener()
    {
        return [this](Lamp lamp, bool lit) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.emplace_back(lamp, lit);
            m_cv.notify_all();
        };
    }

    bool waitFor(Lamp lamp, bool lit, std::chrono::milliseconds timeout = 1000ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return lastOf(lamp) == std::optional<bool>(lit); });
    }

    std::vector<std::pair<Lamp, bool>> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::optional<bool> lastOf(Lamp lamp) const
    {
        for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
            if (it->first == lamp)
                return it->second;
        return std::nullopt;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<Lamp, bool>> m_events;
};

class PosixPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SerialSettings s;
        s.port = pty.slavePath();
        port->setSettings(s);
        port->setLampListener(lamps.listener());
        port->open();
        ASSERT_TRUE(port->isOpen());
    }

    // Gives the backend's input queue time to receive what the master wrote.
    void sendAndSettle(const Bytes& data)
    {
        pty.send(data);
        ASSERT_TRUE(lamps.waitFor(Lamp::BytesWaiting, true));
    }

    Pty pty;
    LampLog lamps;
    std::unique_ptr<SerialPort> port = makePosixSerialPort();
};

TEST_F(PosixPortTest, BytesPassUnchangedBothWays)
{
    // Line-discipline specials (CR, LF, XON, XOFF, interrupt, EOF, erase) must all pass raw.
    const Bytes data{0x00, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x7F, 0x80, 0xC1, 0xFF};
    EXPECT_EQ(port->write(data), data.size());
    EXPECT_EQ(pty.receive(data.size() + 1, 200ms), data);

    pty.send(data);
    EXPECT_EQ(port->read(data.size()), data);
}

TEST_F(PosixPortTest, ReadReturnsAtOnceWhenAllBytesWaitAndKeepsTheRest)
{
    sendAndSettle({1, 2, 3, 4, 5});
    const auto start = Clock::now();
    // Loaded two cores: under 1 ms for both reads in 10 runs; a read that waits for more takes 60 ms.
    EXPECT_EQ(port->read(2), (Bytes{1, 2}));
    EXPECT_LT(since(start), 50ms);
    EXPECT_EQ(port->read(3), (Bytes{3, 4, 5}));
    EXPECT_LT(since(start), 100ms);
}

long voluntarySwitchesOfThisThread()
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// Bytes at the line's pace (10400 baud: about a millisecond each): the read lets the rest arrive
// instead of waking at each byte, and still returns as soon as the last one came.
TEST_F(PosixPortTest, ReadOfBytesAtTheLinePaceWakesLessThanOnceAByte)
{
    const Bytes data{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4, 0x10, 0x20, 0x30,
                     0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0};
    Clock::time_point lastSent;
    std::thread ecu([&] {
        for (std::uint8_t b : data) {
            pty.send({b});
            std::this_thread::sleep_for(1ms);
        }
        lastSent = Clock::now();
    });
    const long before = voluntarySwitchesOfThisThread();
    const Bytes got = port->read(data.size());
    const long wakes = voluntarySwitchesOfThisThread() - before;
    const auto returned = Clock::now();
    ecu.join();
    EXPECT_EQ(got, data);
    // Loaded two cores: 4-7 wakes in 10 runs; one a byte would be 20.
    EXPECT_LE(wakes, 10) << "wakes in the read";
    // The last byte was sent a millisecond before lastSent; 10 ms more would be the interval timeout.
    EXPECT_LT(returned - lastSent, 8ms);
}

TEST_F(PosixPortTest, ReadWithNothingComingEndsAtTheTotalTimeout)
{
    // 60 ms x 2 + 300 ms. Loaded two cores: 420 ms in each of 10 runs.
    const auto start = Clock::now();
    EXPECT_TRUE(port->read(2).empty());
    const auto took = since(start);
    EXPECT_GE(took, 415ms);
    EXPECT_LT(took, 700ms);
}

struct IntervalCase {
    const char* name;
    std::chrono::milliseconds firstAfter;
    std::chrono::milliseconds gap; // before the second byte; negative: no second byte
    std::size_t expected;
    std::chrono::milliseconds atMost;
};

class IntervalTimeout : public PosixPortTest, public ::testing::WithParamInterface<IntervalCase>
{
};

TEST_P(IntervalTimeout, SplitsOrJoinsByTheGapBetweenBytes)
{
    const IntervalCase c = GetParam();
    std::thread ecu([&] {
        std::this_thread::sleep_for(c.firstAfter);
        pty.send({0x55});
        if (c.gap >= 0ms) {
            std::this_thread::sleep_for(c.gap);
            pty.send({0xAA});
        }
    });
    const auto start = Clock::now();
    const Bytes got = port->read(2);
    const auto took = since(start);
    ecu.join();
    EXPECT_EQ(got.size(), c.expected);
    EXPECT_LT(took, c.atMost);
    if (!got.empty()) {
        EXPECT_EQ(got[0], 0x55);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PosixPort, IntervalTimeout,
    // Loaded two cores, in 10 runs: 4-10 ms, 18 ms, 153-160 ms and 160 ms.
    ::testing::Values(IntervalCase{"ShortGapJoins", 0ms, 5ms, 2, 150ms},
                      IntervalCase{"LongGapSplits", 0ms, 25ms, 1, 150ms},
                      // The interval runs only once a byte came: a late first byte is still read.
                      IntervalCase{"LateFirstByteThenShortGap", 150ms, 5ms, 2, 300ms},
                      IntervalCase{"LateFirstByteAlone", 150ms, -1ms, 1, 300ms}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PosixPortTest, DiscardNullDropsZerosWhileOn)
{
    // Zeros that were queued before the switch are dropped too: the filter works as bytes are read.
    sendAndSettle({0x00, 0xC1, 0x00, 0x00, 0xEF});
    port->setDiscardNull(true);
    EXPECT_EQ(port->read(2), (Bytes{0xC1, 0xEF}));

    port->setDiscardNull(false);
    pty.send({0x00, 0x8F});
    EXPECT_EQ(port->read(2), (Bytes{0x00, 0x8F}));
}

TEST_F(PosixPortTest, DroppedZerosDoNotStartTheInterval)
{
    // The zero after a break comes well before the reply; it must not cut the wait for the reply.
    port->setDiscardNull(true);
    std::thread ecu([&] {
        pty.send({0x00});
        std::this_thread::sleep_for(60ms);
        pty.send({0xC1});
    });
    const Bytes got = port->read(1);
    ecu.join();
    EXPECT_EQ(got, Bytes{0xC1});
}

TEST_F(PosixPortTest, PurgeDropsPendingInputOnly)
{
    sendAndSettle({1, 2, 3});
    port->purge();
    EXPECT_TRUE(lamps.waitFor(Lamp::BytesWaiting, false, 0ms));
    pty.send({9});
    EXPECT_EQ(port->read(4), Bytes{9});
}

TEST_F(PosixPortTest, CloseFromAnotherThreadCancelsAWaitingRead)
{
    std::atomic<bool> failed{false};
    Clock::time_point ended;
    std::thread worker([&] {
        try {
            port->read(100); // 6.3 s of total timeout
        } catch (const SerialIoError&) {
            failed = true;
        }
        ended = Clock::now();
    });
    std::this_thread::sleep_for(100ms);
    const auto closing = Clock::now();
    port->close();
    worker.join();
    EXPECT_TRUE(failed);
    // Loaded two cores: 0.3-3.6 ms in 10 runs.
    EXPECT_LT(ended - closing, 50ms);
    EXPECT_FALSE(port->isOpen());
    EXPECT_TRUE(lamps.waitFor(Lamp::PortOpen, false, 0ms));

    // Skipped on the closed port, at once.
    const auto start = Clock::now();
    EXPECT_TRUE(port->read(1).empty());
    EXPECT_EQ(port->write({0x81}), 0u);
    port->purge();
    port->setBreak(true);
    // Loaded two cores: under 1 ms in 10 runs.
    EXPECT_LT(since(start), 20ms);
    EXPECT_TRUE(pty.receive(1, 50ms).empty());

    // The cancel was spent on the old port; the reopened one reads normally.
    port->open();
    pty.send({0x7E});
    EXPECT_EQ(port->read(1), Bytes{0x7E});
}

TEST_F(PosixPortTest, CloseFromAnotherThreadCancelsABlockedWrite)
{
    // Nobody reads the master, so the pseudo-terminal's buffer fills and the write waits.
    std::atomic<bool> failed{false};
    Clock::time_point ended;
    std::thread worker([&] {
        try {
            port->write(Bytes(1 << 20, 0x55));
        } catch (const SerialIoError&) {
            failed = true;
        }
        ended = Clock::now();
    });
    std::this_thread::sleep_for(150ms);
    const auto closing = Clock::now();
    port->close();
    worker.join();
    EXPECT_TRUE(failed);
    // Loaded two cores: 1.9-4.4 ms in 10 runs.
    EXPECT_LT(ended - closing, 50ms);
}

TEST_F(PosixPortTest, OtherEndGoneUnderAWaitingReadFails)
{
    std::thread ecu([&] {
        std::this_thread::sleep_for(100ms);
        pty.closeMaster();
    });
    const auto start = Clock::now();
    EXPECT_THROW(port->read(100), SerialIoError);
    ecu.join();
    // Loaded two cores: 100 ms in each of 10 runs, the hang-up at 100 ms; the read timeout is 6.3 s.
    EXPECT_LT(since(start), 1000ms);
}

TEST_F(PosixPortTest, LampsFollowPortAndInputQueue)
{
    EXPECT_TRUE(lamps.waitFor(Lamp::PortOpen, true, 0ms));
    sendAndSettle({1, 2});
    EXPECT_EQ(port->read(1), Bytes{1});
    EXPECT_TRUE(lamps.waitFor(Lamp::BytesWaiting, true, 0ms)) << "one byte still waits";
    EXPECT_EQ(port->read(1), Bytes{2});
    EXPECT_TRUE(lamps.waitFor(Lamp::BytesWaiting, false, 0ms));

    // Lights again for the next bytes, i.e. the watch resumed after the read.
    sendAndSettle({3});
    port->close();
    EXPECT_TRUE(lamps.waitFor(Lamp::BytesWaiting, false, 0ms));
    EXPECT_TRUE(lamps.waitFor(Lamp::PortOpen, false, 0ms));

    const std::vector<std::pair<Lamp, bool>> expected{{Lamp::PortOpen, true},      {Lamp::BytesWaiting, true},
                                                      {Lamp::BytesWaiting, false}, {Lamp::BytesWaiting, true},
                                                      {Lamp::BytesWaiting, false}, {Lamp::PortOpen, false}};
    EXPECT_EQ(lamps.events(), expected) << "only changes are reported";
}

std::chrono::milliseconds processCpuTime()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::milliseconds(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Input that nobody reads, or a hang-up that nobody reads, must not keep the event thread spinning.
// Loaded two cores: under 1 ms of processor time in both in 10 runs; a spinning thread takes all 300.
TEST_F(PosixPortTest, EventThreadIdlesWhileNothingIsRead)
{
    sendAndSettle({1, 2, 3});
    auto cpu = processCpuTime();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(processCpuTime() - cpu, 50ms) << "bytes waiting unread";

    pty.closeMaster();
    std::this_thread::sleep_for(50ms);
    cpu = processCpuTime();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(processCpuTime() - cpu, 50ms) << "hung-up device";
}

TEST(PosixPortSettings, RefusedChangeKeepsTheOldSettings)
{
    Pty pty;
    auto port = makePosixSerialPort();
    SerialSettings s;
    s.port = pty.slavePath();
    port->setSettings(s);
    port->open();
    SerialSettings bad = s;
    bad.dataBits = 4;
    EXPECT_THROW(port->setSettings(bad), SerialIoError);
    EXPECT_EQ(port->settings(), s);
    EXPECT_TRUE(port->isOpen());
}

TEST_F(PosixPortTest, NewPortNameMovesAnOpenPort)
{
    sendAndSettle({0x41});
    Pty other;
    SerialSettings s = port->settings();
    s.port = other.slavePath();
    port->setSettings(s);
    ASSERT_TRUE(port->isOpen());
    other.send({0x42});
    EXPECT_EQ(port->read(1), Bytes{0x42}) << "the old port's byte stayed behind";
    // The old slave was closed: its master now reads end of line.
    char c;
    EXPECT_EQ(::read(pty.master(), &c, 1), -1);
    EXPECT_EQ(errno, EIO);

    const std::vector<std::pair<Lamp, bool>> moved{{Lamp::PortOpen, true},
                                                   {Lamp::BytesWaiting, true},
                                                   {Lamp::BytesWaiting, false},
                                                   {Lamp::PortOpen, false},
                                                   {Lamp::PortOpen, true}};
    const auto events = lamps.events();
    ASSERT_GE(events.size(), moved.size());
    EXPECT_EQ(std::vector(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(moved.size())), moved);
}

// The port is closed and says so; settings() names the port asked for, which a later open() tries.
TEST_F(PosixPortTest, NewPortNameThatCannotOpenLeavesThePortClosed)
{
    SerialSettings s = port->settings();
    s.port = "/dev/ketrel-no-such-port";
    EXPECT_THROW(port->setSettings(s), SerialOpenError);
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->settings(), s);
    EXPECT_TRUE(lamps.waitFor(Lamp::PortOpen, false, 0ms));
    EXPECT_EQ(port->read(1), Bytes{});
    EXPECT_EQ(port->write({1}), 0u);
}

struct LineCase {
    const char* name;
    SerialSettings settings;
    tcflag_t cflagSet;
    tcflag_t cflagClear;
    tcflag_t iflagSet;
};

SerialSettings line(int bits, Parity parity, StopBits stop, FlowControl flow)
{
    SerialSettings s;
    s.dataBits = bits;
    s.parity = parity;
    s.stopBits = stop;
    s.flowControl = flow;
    return s;
}

class LineSettings : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(LineSettings, GiveARawTerminalWithThatFrame)
{
    const LineCase c = GetParam();
    // Start from a terminal with every flag set, so that a flag left over shows.
    termios tio{};
    tio.c_iflag = tio.c_oflag = tio.c_cflag = tio.c_lflag = ~tcflag_t{0};
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    ASSERT_EQ(posix::fillTermios(tio, c.settings), 0);
    EXPECT_EQ(tio.c_cflag & c.cflagSet, c.cflagSet);
    EXPECT_EQ(tio.c_cflag & c.cflagClear, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), c.iflagSet);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

constexpr tcflag_t kFrameBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

INSTANTIATE_TEST_SUITE_P(
    PosixPort, LineSettings,
    ::testing::Values(
        LineCase{"KLine", line(8, Parity::None, StopBits::One, FlowControl::None), CS8 | CLOCAL | CREAD,
                 kFrameBits & ~static_cast<tcflag_t>(CS8), 0},
        LineCase{"SevenEvenTwoHardware", line(7, Parity::Even, StopBits::Two, FlowControl::Hardware),
                 CS7 | PARENB | CSTOPB | CRTSCTS,
                 kFrameBits & ~static_cast<tcflag_t>(CS7 | PARENB | CSTOPB | CRTSCTS), 0},
        LineCase{"FiveOddSoftware", line(5, Parity::Odd, StopBits::One, FlowControl::Software),
                 PARENB | PARODD, kFrameBits & ~static_cast<tcflag_t>(PARENB | PARODD), IXON | IXOFF},
        LineCase{"SixMarkOneAndHalf", line(6, Parity::Mark, StopBits::OneAndHalf, FlowControl::None),
                 CS6 | PARENB | PARODD | CMSPAR | CSTOPB,
                 kFrameBits & ~static_cast<tcflag_t>(CS6 | PARENB | PARODD | CMSPAR | CSTOPB), 0},
        LineCase{"EightSpace", line(8, Parity::Space, StopBits::One, FlowControl::None),
                 CS8 | PARENB | CMSPAR, kFrameBits & ~static_cast<tcflag_t>(CS8 | PARENB | CMSPAR), 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PosixPortSettings, RawModeAndRateReachTheDeviceAndFollowChanges)
{
    Pty pty;
    auto port = makePosixSerialPort();
    SerialSettings s;
    s.port = pty.slavePath();
    s.stopBits = StopBits::Two;
    port->setSettings(s);
    port->open();

    // A pseudo-terminal's master reports the slave's settings (it forces CS8 and no parity itself).
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(test::ptyOutputSpeed(pty.master()), 10400);

    s.baudRate = 9600;
    s.stopBits = StopBits::One;
    port->setSettings(s);
    ASSERT_EQ(::tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(test::ptyOutputSpeed(pty.master()), 9600);
    EXPECT_EQ(port->settings(), s);
}

TEST(PosixPortOpen, RefusedSettingsFailTheOpenAndLeaveThePortClosed)
{
    Pty pty;
    auto port = makePosixSerialPort();
    SerialSettings s;
    s.port = pty.slavePath();
    s.dataBits = 9;
    port->setSettings(s);
    try {
        port->open();
        FAIL() << "opened with nine data bits";
    } catch (const SerialOpenError& e) {
        EXPECT_EQ(e.systemError(), EINVAL);
    }
    EXPECT_FALSE(port->isOpen());
    // The device was let go again: with no slave open, the master reads end of line.
    char c;
    EXPECT_EQ(::read(pty.master(), &c, 1), -1);
}

TEST(PosixPortOpen, MissingDeviceNamesTheSystemError)
{
    auto port = makePosixSerialPort();
    SerialSettings s;
    s.port = "/dev/ketrel-no-such-port";
    port->setSettings(s);
    try {
        port->open();
        FAIL() << "opened a missing device";
    } catch (const SerialOpenError& e) {
        EXPECT_EQ(e.systemError(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  "Unable to open com port (win error code: 2)\n" + std::string(std::strerror(ENOENT)));
    }
    EXPECT_FALSE(port->isOpen());
}

TEST(PosixPortNames, MapToDevicePaths)
{
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "/dev/ttyS0"},       {"COM3", "/dev/ttyS2"},      {"com12", "/dev/ttyS11"},
        {"/dev/pts/4", "/dev/pts/4"}, {"ttyUSB0", "/dev/ttyUSB0"}, {"COM0", "/dev/COM0"},
        {"COM", "/dev/COM"},          {"COM1x", "/dev/COM1x"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(devicePathForPort(name), path) << name;
}

} // namespace
