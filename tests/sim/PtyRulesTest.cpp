// ketrel-ecu-sim as another tester meets it on its pseudo-terminal: pauses between request bytes,
// the functional StartCommunication, the trace of dropped frames, the adapter pulled out.

#include "sim/SimTiming.h"
#include "tests/support/EcuSimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using ketrel::test::EcuSimProcess;

namespace
{

const Bytes kStartReply{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
const Bytes kTesterPresentFrame{0x81, 0x11, 0xF1, 0x3E, 0xC1};
const Bytes kTesterPresentReply{0x81, 0xF1, 0x11, 0x7E, 0x01};

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int openRaw(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// Everything that arrives until the line has been quiet for `quiet`.
Bytes readQuiet(int fd, std::chrono::milliseconds quiet = 150ms)
{
    Bytes got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
            return got;
        std::uint8_t chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return got;
        got.insert(got.end(), chunk, chunk + n);
    }
}

// Each byte written on its own, `gap` after the previous one.
// Real-time round-robin where allowed, as the simulator's serving thread and the program's worker
// run: at normal priority a loaded two-core machine stretched an 8 ms sleep past P4max.
class RaisedPriority
{
public:
    RaisedPriority()
    {
        ::pthread_getschedparam(::pthread_self(), &m_policy, &m_param);
        sched_param raised{};
        raised.sched_priority = ::sched_get_priority_min(SCHED_RR);
        ::pthread_setschedparam(::pthread_self(), SCHED_RR, &raised);
    }
    ~RaisedPriority() { ::pthread_setschedparam(::pthread_self(), m_policy, &m_param); }
    RaisedPriority(const RaisedPriority&) = delete;
    RaisedPriority& operator=(const RaisedPriority&) = delete;

private:
    int m_policy = SCHED_OTHER;
    sched_param m_param{};
};

void writeSlowly(int fd, const Bytes& frame, std::chrono::milliseconds gap)
{
    const RaisedPriority raised;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(gap);
        ASSERT_EQ(::write(fd, &frame[i], 1), 1);
    }
}

// Opens a session with the functional StartCommunication a generic tester sends first.
void startFunctionally(int fd)
{
    std::this_thread::sleep_for(350ms);
    const Bytes start{0xC1, 0x33, 0xF1, 0x81, 0x66};
    ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    ASSERT_EQ(readQuiet(fd), concat(start, kStartReply));
}

struct GapCase {
    const char* name;
    std::chrono::milliseconds gap;
    bool answered;
};

class EcuSimPauses : public testing::TestWithParam<GapCase>
{
};

TEST_P(EcuSimPauses, BetweenRequestBytes)
{
    const GapCase& c = GetParam();
    EcuSimProcess sim(KETREL_ECU_SIM, {"--trace"});
    const int fd = openRaw(sim.devicePath());
    ASSERT_GE(fd, 0);
    startFunctionally(fd);
    writeSlowly(fd, kTesterPresentFrame, c.gap);
    EXPECT_EQ(readQuiet(fd),
              c.answered ? concat(kTesterPresentFrame, kTesterPresentReply) : kTesterPresentFrame);
    ::close(fd);

    std::size_t reasons = 0;
    for (const std::string& line : sim.stop())
        if (line.find(" why ") != std::string::npos && line.find("unfinished") != std::string::npos)
            ++reasons;
    EXPECT_EQ(reasons, c.answered ? 0u : kTesterPresentFrame.size())
        << "one trace line for each dropped byte";
}

// Real sleeps: the abandoned case pauses well past P4max so that a loaded machine cannot shorten it,
// the others stay well within it. Loaded two cores, gaps between the bytes as written in 10 runs:
// 0.001-0.07 ms, 8.04-8.21 ms and 40.05-40.17 ms, against P4max 20 ms.
INSTANTIATE_TEST_SUITE_P(Pty, EcuSimPauses,
                         testing::Values(GapCase{"none", 0ms, true}, GapCase{"eightMs", 8ms, true},
                                         GapCase{"fortyMs", 40ms, false}),
                         [](const testing::TestParamInfo<GapCase>& i) { return std::string(i.param.name); });

TEST(EcuSimFaults, APulledAdapterHangsUpTheDeviceAndComesBackUnderTheLink)
{
    const std::string link = ::testing::TempDir() + "ketrel-ecu-sim-faults";
    ::unlink(link.c_str());
    // Every request frame gets a fault; one deck of the kinds holds one pull.
    EcuSimProcess sim(KETREL_ECU_SIM, {"--link", link, "--faults", "1", "--seed", "3"});
    int fd = openRaw(link);
    ASSERT_GE(fd, 0);
    struct stat st {
    };
    bool hungUp = false;
    Clock::time_point goneAt{};
    for (int i = 0; i < 40 && !hungUp; ++i) {
        ::write(fd, kTesterPresentFrame.data(), kTesterPresentFrame.size());
        pollfd p{fd, POLLIN, 0};
        const Clock::time_point deadline = Clock::now() + 200ms;
        while (Clock::now() < deadline && !hungUp) {
            if (::poll(&p, 1, 20) > 0) {
                std::uint8_t b[64];
                hungUp = (p.revents & POLLHUP) || ::read(fd, b, sizeof b) <= 0;
            }
        }
        if (hungUp)
            goneAt = Clock::now();
    }
    ASSERT_TRUE(hungUp) << "no pull in 40 requests";
    ::close(fd);
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link goes with the adapter";

    const Clock::time_point deadline = goneAt + 3s;
    while (::lstat(link.c_str(), &st) != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const auto out = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - goneAt);
    ASSERT_EQ(::lstat(link.c_str(), &st), 0) << "not back after 3 s";
    // Loaded two cores: 1233-1240 ms in 10 runs.
    EXPECT_GE(out, 250ms);
    EXPECT_LE(out, 2100ms);

    fd = openRaw(link);
    ASSERT_GE(fd, 0);
    // The faults go on: some frame of a few is echoed unchanged.
    bool echoed = false;
    for (int i = 0; i < 10 && !echoed; ++i) {
        ::write(fd, kTesterPresentFrame.data(), kTesterPresentFrame.size());
        const Bytes got = readQuiet(fd, 100ms);
        echoed = got.size() >= 5 && Bytes(got.begin(), got.begin() + 5) == kTesterPresentFrame;
    }
    ::close(fd);
    EXPECT_TRUE(echoed);
    sim.stop();
    EXPECT_TRUE(WIFEXITED(sim.exitStatus()) && WEXITSTATUS(sim.exitStatus()) == 0);
}

} // namespace
