/*
 * Drives the running simulator through its pseudo-terminal in real time and checks the device
 * link, the echo's speed, the wake-up by idle time and a port that is closed and opened again.
 * Each test starts its own process and opens the path it reports, or the link to it, through a
 * raw-mode wrapper. Frames are written and the line is then read until it falls quiet, so what
 * comes back is the echo followed by any reply. A session can be opened only after the line has
 * been idle long enough, which is why sleeps come before the start frames.
 */
#include "sim/SimTiming.h"
#include "tests/support/EcuSimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using ketrel::test::EcuSimProcess;

namespace
{

const Bytes kStartFrame{0x81, 0x11, 0xF1, 0x81, 0x04};
const Bytes kStartReply{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
const Bytes kTesterPresentFrame{0x81, 0x11, 0xF1, 0x3E, 0xC1};
const Bytes kTesterPresentReply{0x81, 0xF1, 0x11, 0x7E, 0x01};

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The pseudo-terminal as a plain raw device, the way a serial backend leaves it.
class Device
{
public:
    // A failed open leaves the descriptor negative, and isOpen() reports it; the tests check that
    // or notice it by the failed write.
    explicit Device(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY))
    {
        if (m_fd < 0)
            return;
        // Raw mode switches off line buffering, byte translation and the terminal's own echo.
        // Without it frames would be held back or altered, and the unit's bytes would be sent back
        // to it as input.
        termios tio{};
        ::tcgetattr(m_fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~Device()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    void write(const Bytes& bytes)
    {
        // Taken before the write, so the measured span cannot come out shorter than the real one.
        m_written = Clock::now();
        // A failed assertion leaves this function only; the calling test goes on.
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Everything that arrives until the line has been quiet for `quiet`.
    Bytes read(std::chrono::milliseconds quiet = 150ms)
    {
        Bytes got;
        for (;;) {
            // The wait starts afresh after each chunk, so `quiet` limits the silence and not the
            // whole read. A timeout, an error or a hang-up returns what has come so far.
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
                return got;
            std::uint8_t chunk[256];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                return got;
            got.insert(got.end(), chunk, chunk + n);
            // Noted per chunk, so the closing silence is not part of the measured time.
            m_lastArrival = Clock::now();
        }
    }

    Clock::duration lastArrivalAfterWrite() const { return m_lastArrival - m_written; }

private:
    // Owned by this object and closed in its destructor, so a Device must not be copied.
    int m_fd;
    Clock::time_point m_written{};
    Clock::time_point m_lastArrival{};
};

TEST(EcuSimProgram, PrintsItsDeviceAndKeepsALinkToItWhileItRuns)
{
    // A link left over from an earlier run is removed first, so the one found below was made by
    // this process.
    const std::string link = ::testing::TempDir() + "ketrel-ecu-sim-link";
    ::unlink(link.c_str());
    EcuSimProcess sim(KETREL_ECU_SIM, {"--link", link});
    ASSERT_EQ(sim.devicePath().rfind("/dev/pts/", 0), 0u) << sim.devicePath();
    char target[256] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.devicePath());
    Device device(link);
    ASSERT_TRUE(device.isOpen());
    EXPECT_TRUE(::isatty(device.fd()));

    sim.stop();
    EXPECT_TRUE(WIFEXITED(sim.exitStatus()) && WEXITSTATUS(sim.exitStatus()) == 0);
    struct stat st {
    };
    // lstat looks at the link itself. stat would fail on a dangling link as well and so could not
    // tell it from a removed one.
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link goes with the program";
}

TEST(EcuSimProgram, EchoesEveryByteAtLineSpeed)
{
    EcuSimProcess sim(KETREL_ECU_SIM, {});
    Device device(sim.devicePath());
    ASSERT_TRUE(device.isOpen());
    // Out of session: the adapter's echo alone.
    device.write(kTesterPresentFrame);
    EXPECT_EQ(device.read(), kTesterPresentFrame);
    // The last echo byte ends five byte times after the first one started. Loaded two cores: 5.03-5.30 ms
    // in 10 runs against the 3.8 ms of four byte times.
    EXPECT_GE(device.lastArrivalAfterWrite(), ketrel::sim::kByteTime * 4);
}

struct WakeCase {
    const char* name;
    std::chrono::milliseconds idle;
    bool nullFirst;
    bool breakFirst;
    bool answered;
};

class EcuSimWakeUp : public testing::TestWithParam<WakeCase>
{
};

TEST_P(EcuSimWakeUp, StartCommunicationAfterIdleWithOrWithoutAPulse)
{
    const WakeCase& c = GetParam();
    EcuSimProcess sim(KETREL_ECU_SIM, {});
    Device device(sim.devicePath());
    ASSERT_TRUE(device.isOpen());
    // Idle time on the line is what lets the start frame through: 350 ms is enough without any
    // pulse, 50 ms is not.
    std::this_thread::sleep_for(c.idle);
    Bytes expected;
    if (c.breakFirst) {
        // Refused or ignored by a pseudo-terminal: nothing reaches the ECU.
        ::ioctl(device.fd(), TIOCSBRK);
        std::this_thread::sleep_for(25ms);
        ::ioctl(device.fd(), TIOCCBRK);
        std::this_thread::sleep_for(25ms);
    }
    if (c.nullFirst) {
        device.write({0x00});
        std::this_thread::sleep_for(25ms);
        // The null byte is echoed like any other, so it comes ahead of the start frame's echo.
        expected.push_back(0x00);
    }
    device.write(kStartFrame);
    expected = concat(expected, kStartFrame);
    // An unanswered start still returns its echo, so the expected bytes are never empty.
    if (c.answered)
        expected = concat(expected, kStartReply);
    EXPECT_EQ(device.read(), expected);
}

INSTANTIATE_TEST_SUITE_P(Pty, EcuSimWakeUp,
                         testing::Values(WakeCase{"idleAlone", 350ms, false, false, true},
                                         WakeCase{"nullByte", 350ms, true, false, true},
                                         WakeCase{"break", 350ms, false, true, true},
                                         WakeCase{"idleTooShort", 50ms, false, false, false}),
                         [](const testing::TestParamInfo<WakeCase>& i) { return std::string(i.param.name); });

TEST(EcuSimProgram, ServesThePortAgainAfterItWasClosed)
{
    EcuSimProcess sim(KETREL_ECU_SIM, {});
    {
        // The inner scope closes the port before it is opened again.
        Device device(sim.devicePath());
        std::this_thread::sleep_for(350ms);
        device.write(kStartFrame);
        ASSERT_EQ(device.read(), concat(kStartFrame, kStartReply));
    }
    Device again(sim.devicePath());
    ASSERT_TRUE(again.isOpen());
    // No new start frame is sent: the reply shows that the session outlived the closed port. The
    // pause has to stay below the session limit for that.
    again.write(kTesterPresentFrame);
    EXPECT_EQ(again.read(), concat(kTesterPresentFrame, kTesterPresentReply));
}

} // namespace
