/*
 * Checks how SimPort carries bytes between a caller and the simulated control unit: line speed,
 * read timeouts, breaks, null dropping, purge, lamps and closing. The fixture shares one virtual
 * clock between test and port, so a waiting read moves the time and elapsed times can be compared
 * for equality. Tests on the fixture find the port already open and may start a session directly
 * on the unit. Cancelling a read from another thread needs a real wait, so that test runs on the
 * real clock and allows some slack.
 */
#include "sim/SimPort.h"
#include "sim/SimFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using ketrel::Bytes;
using ketrel::Lamp;
using ketrel::SerialIoError;
using namespace ketrel::sim;

namespace
{

const Bytes kStartFrame{0x81, 0x11, 0xF1, 0x81, 0x04};
const Bytes kTesterPresentFrame{0x81, 0x11, 0xF1, 0x3E, 0xC1};
const Bytes kStartReply{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
const Bytes kTesterPresentReply{0x81, 0xF1, 0x11, 0x7E, 0x01};

// The line's timing on virtual time: a read waits by moving the clock, so every time is exact.
class SimPortTest : public testing::Test
{
protected:
    void SetUp() override { port.open(); }

    TimePoint now() const { return clock.now(); }

    // Members are initialised in this order, and port is built from the two above it, so it has to
    // stay last. It is then also destroyed first.
    ketrel::VirtualClock clock;
    std::shared_ptr<AdapterLineEcu> ecu = std::make_shared<AdapterLineEcu>();
    SimPort port{ecu, clock};
};

TEST_F(SimPortTest, EchoArrivesAtLineSpeed)
{
    // Header with 0x40 as length byte, 64 data bytes and a last byte make 69. resize fills the new
    // places alone and leaves the header as it is.
    Bytes longRequest{0x80, 0x11, 0xF1, 0x40};
    longRequest.resize(4 + 64, 0x21);
    longRequest.push_back(0x00);
    for (const Bytes& frame : {kTesterPresentFrame, longRequest}) {
        const TimePoint t0 = now();
        ASSERT_EQ(port.write(frame), frame.size());
        EXPECT_EQ(port.read(frame.size()), frame);
        EXPECT_EQ(now() - t0, kByteTime * frame.size()) << frame.size() << " bytes";
    }
}

TEST_F(SimPortTest, ReplyComesP2AfterTheRequest)
{
    ecu->setP2(60ms);
    ecu->startSession(now());
    const TimePoint t0 = now();
    port.write(kTesterPresentFrame);
    EXPECT_EQ(port.read(5), kTesterPresentFrame);
    EXPECT_EQ(now() - t0, kByteTime * 5);
    EXPECT_EQ(port.read(5), kTesterPresentReply);
    EXPECT_EQ(now() - t0, kByteTime * 10 + 60ms);
}

class WakeUpThroughPort : public SimPortTest, public testing::WithParamInterface<bool>
{
};

TEST_P(WakeUpThroughPort, FastInitStartsTheSessionAndTheAdapterAddsANull)
{
    const bool discardNull = GetParam();
    Bytes expectedEcho = discardNull ? Bytes{} : Bytes{0x00};
    expectedEcho.insert(expectedEcho.end(), kStartFrame.begin(), kStartFrame.end());

    clock.sleepFor(kWakeIdleMin);
    // Has to come before the break ends, since the adapter's 0x00 appears at that edge and is
    // dropped or kept by the setting then in force. Switching it later would leave the 0x00 ahead
    // of the echo.
    port.setDiscardNull(discardNull);
    port.setBreak(true);
    clock.spinUntil(now() + kWakeLow);
    port.setBreak(false);
    clock.spinUntil(now() + kWakeHigh);
    port.write(kStartFrame);
    EXPECT_EQ(port.read(expectedEcho.size()), expectedEcho);
    EXPECT_EQ(port.read(7), kStartReply);

    const LineRecord rec = ecu->lineRecord();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].idleBefore, kWakeIdleMin);
    EXPECT_EQ(rec[0].low, kWakeLow);
    ASSERT_TRUE(rec[0].high);
    EXPECT_EQ(*rec[0].high, kWakeHigh);
    EXPECT_EQ(rec[0].discardNull, discardNull);
    EXPECT_EQ(rec[1].bytes, kStartFrame);
    EXPECT_EQ(rec[1].discardNull, discardNull);
    EXPECT_TRUE(ecu->sessionActive(now()));
}

// A pulse off by more than the tolerance is refused: the ECU stays silent and out of session.
TEST_F(SimPortTest, AWakeUpPulseOutsideTheToleranceIsRefused)
{
    // The first pass makes the break 1 us too short, the second 1 us too long, while idle and high
    // time stay right. With null dropping on, the first five bytes read are the plain echo.
    for (Duration off : {-kWakeTolerance - 1us, kWakeTolerance + 1us}) {
        SCOPED_TRACE(off.count());
        ecu->clearLineRecord();
        clock.sleepFor(kWakeIdleMin);
        port.setDiscardNull(true);
        port.setBreak(true);
        clock.spinUntil(now() + kWakeLow + off);
        port.setBreak(false);
        clock.spinUntil(now() + kWakeHigh);
        port.write(kStartFrame);
        EXPECT_EQ(port.read(5), kStartFrame);
        EXPECT_TRUE(port.read(7).empty());
        EXPECT_FALSE(ecu->sessionActive(now()));
    }
}

INSTANTIATE_TEST_SUITE_P(DiscardNull, WakeUpThroughPort, testing::Bool());

TEST_F(SimPortTest, DiscardNullDropsZerosWhileOn)
{
    ecu->setFixedReply(Bytes{0x00, 0x55, 0x00, 0xAA});
    for (bool on : {true, false}) {
        port.setDiscardNull(on);
        EXPECT_EQ(port.discardNull(), on);
        port.write(kTesterPresentFrame);
        EXPECT_EQ(port.read(5), kTesterPresentFrame);
        // While dropping is on, two bytes are left for a read of four. It ends on a timeout and
        // returns what it has.
        EXPECT_EQ(port.read(4), on ? Bytes({0x55, 0xAA}) : Bytes({0x00, 0x55, 0x00, 0xAA}));
    }
}

TEST_F(SimPortTest, IntervalTimeoutEndsAReadBetweenEchoAndReply)
{
    ecu->setP2(100ms);
    ecu->startSession(now());
    const TimePoint t0 = now();
    port.write(kTesterPresentFrame);
    // Asks for more than will come, so the read ends 10 ms after the last echo byte, long before
    // the reply at 100 ms. The next read waits about 90 ms for its first byte without giving up:
    // the 10 ms limit applies between bytes, not before the first.
    EXPECT_EQ(port.read(20), kTesterPresentFrame);
    EXPECT_EQ(now() - t0, kByteTime * 5 + 10ms);
    EXPECT_EQ(port.read(20), kTesterPresentReply);
}

TEST_F(SimPortTest, TotalTimeoutOnASilentLine)
{
    // The limit is 300 ms plus 60 ms for each byte asked for: 360 ms for one byte, 480 ms for
    // three.
    for (std::size_t k : {std::size_t{1}, std::size_t{3}}) {
        const TimePoint t0 = now();
        EXPECT_TRUE(port.read(k).empty());
        EXPECT_EQ(now() - t0, 60ms * k + 300ms) << k;
    }
}

TEST_F(SimPortTest, PurgeDropsWhatArrivedButNotWhatIsStillOnTheWay)
{
    ecu->setP2(150ms);
    ecu->startSession(now());
    port.write(kTesterPresentFrame);
    clock.sleepFor(15ms); // echo in, reply still P2 away
    port.purge();
    EXPECT_EQ(port.read(5), kTesterPresentReply);
}

// On the real clock: the subject is a read that really waits while another thread closes. A
// wake-up on a loaded two-core machine under the sanitizers comes this late at most (loaded two cores:
// 0.3-3.3 ms in 10 runs, normal build).
constexpr auto kSlack = 25ms;

TEST(SimPortRealTime, CloseFromAnotherThreadCancelsAWaitingRead)
{
    auto ecu = std::make_shared<AdapterLineEcu>();
    SimPort port{ecu};
    port.open();
    TimePoint failedAt{};
    bool threw = false;
    // On a silent line this read would time out by itself after 360 ms. Closing at about 50 ms and
    // allowing kSlack tells a cancelled read from that. failedAt and threw are written by the
    // reader and looked at after join, so they need no lock.
    std::thread reader([&] {
        try {
            port.read(1);
        } catch (const SerialIoError&) {
            threw = true;
        }
        failedAt = Clock::now();
    });
    std::this_thread::sleep_for(50ms);
    const TimePoint closedAt = Clock::now();
    port.close();
    reader.join();
    EXPECT_TRUE(threw);
    EXPECT_LE(failedAt - closedAt, kSlack);

    EXPECT_FALSE(port.isOpen());
    const TimePoint t0 = Clock::now();
    EXPECT_TRUE(port.read(5).empty());
    EXPECT_EQ(port.write(kTesterPresentFrame), 0u);
    port.setBreak(true);
    // Loaded two cores: 0.001 ms at most in 10 runs.
    EXPECT_LE(Clock::now() - t0, 5ms) << "a closed port skips the operations";
    EXPECT_TRUE(ecu->lineRecord().empty());
}

TEST(SimPortLamps, FollowOpenAndWaitingInput)
{
    ketrel::VirtualClock clock;
    SimPort port{std::make_shared<AdapterLineEcu>(), clock};
    std::vector<std::pair<Lamp, bool>> seen;
    std::mutex m;
    port.setLampListener([&](Lamp l, bool lit) {
        std::lock_guard<std::mutex> lock(m);
        seen.emplace_back(l, lit);
    });
    port.open();
    port.write(kTesterPresentFrame);
    clock.sleepFor(20ms);
    // The 20 ms bring in the whole echo. Reading one byte leaves four, so the lamp stays lit; it
    // goes out when the second read empties the input.
    EXPECT_EQ(port.read(1).size(), 1u);
    EXPECT_EQ(port.read(4).size(), 4u);
    port.close();
    const std::vector<std::pair<Lamp, bool>> expected{{Lamp::PortOpen, true},
                                                      {Lamp::BytesWaiting, true},
                                                      {Lamp::BytesWaiting, false},
                                                      {Lamp::PortOpen, false}};
    EXPECT_EQ(seen, expected);
}

TEST(SimFactory, GivesASimulatedPortWithItsOwnEcu)
{
    auto a = ketrel::makeSimulatedPort();
    auto b = ketrel::makeSimulatedPort();
    auto* simA = dynamic_cast<SimPort*>(a.get());
    auto* simB = dynamic_cast<SimPort*>(b.get());
    ASSERT_NE(simA, nullptr);
    ASSERT_NE(simB, nullptr);
    // Separate units mean that a session or fault on one port does not show on the other.
    EXPECT_NE(&simA->ecu(), &simB->ecu());
    EXPECT_EQ(a->settings().port, ketrel::kSimPortName);
}

} // namespace
