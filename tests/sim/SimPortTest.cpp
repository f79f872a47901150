#include "sim/SimPort.h"
#include "sim/SimFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

// Scheduling on a loaded two-core machine under the sanitizers delays wake-ups by this much.
constexpr auto kSlack = 25ms;

double ms(Duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void busyWait(Duration d)
{
    const TimePoint end = Clock::now() + d;
    while (Clock::now() < end) {
    }
}

class SimPortTest : public testing::Test
{
protected:
    void SetUp() override { port.open(); }

    std::shared_ptr<Ecu> ecu = std::make_shared<Ecu>();
    SimPort port{ecu};
};

TEST_F(SimPortTest, EchoArrivesAtLineSpeed)
{
    Bytes longRequest{0x80, 0x11, 0xF1, 0x40};
    longRequest.resize(4 + 64, 0x21);
    longRequest.push_back(0x00);
    for (const Bytes& frame : {kTesterPresentFrame, longRequest}) {
        const TimePoint t0 = Clock::now();
        ASSERT_EQ(port.write(frame), frame.size());
        EXPECT_EQ(port.read(frame.size()), frame);
        const Duration elapsed = Clock::now() - t0;
        const Duration lineTime = kByteTime * frame.size();
        EXPECT_GE(elapsed, lineTime) << frame.size() << " bytes";
        EXPECT_LE(elapsed, lineTime + kSlack) << frame.size() << " bytes";
    }
}

TEST_F(SimPortTest, ReplyComesP2AfterTheRequest)
{
    ecu->setP2(60ms);
    ecu->startSession(Clock::now());
    const TimePoint t0 = Clock::now();
    port.write(kTesterPresentFrame);
    EXPECT_EQ(port.read(5), kTesterPresentFrame);
    EXPECT_EQ(port.read(5), kTesterPresentReply);
    const Duration elapsed = Clock::now() - t0;
    const Duration due = kByteTime * 10 + 60ms;
    EXPECT_GE(elapsed, due);
    EXPECT_LE(elapsed, due + kSlack);
}

class WakeUpThroughPort : public SimPortTest, public testing::WithParamInterface<bool>
{
};

TEST_P(WakeUpThroughPort, FastInitStartsTheSessionAndTheAdapterAddsANull)
{
    const bool discardNull = GetParam();
    EcuConfig config = ecu->config();
    config.wakeTolerance = 5ms;
    ecu->setConfig(config);
    Bytes expectedEcho = discardNull ? Bytes{} : Bytes{0x00};
    expectedEcho.insert(expectedEcho.end(), kStartFrame.begin(), kStartFrame.end());

    // A preempted busy-wait stretches a half of the pattern; the ECU must then refuse, and the next
    // try normally lands.
    bool landed = false;
    for (int attempt = 0; attempt < 8 && !landed; ++attempt) {
        ecu->clearLineRecord();
        std::this_thread::sleep_for(310ms);
        port.setDiscardNull(discardNull);
        port.setBreak(true);
        busyWait(25ms);
        port.setBreak(false);
        busyWait(25ms);
        port.write(kStartFrame);
        EXPECT_EQ(port.read(expectedEcho.size()), expectedEcho);
        const Bytes reply = port.read(7);

        const LineRecord rec = ecu->lineRecord();
        ASSERT_EQ(rec.size(), 2u);
        ASSERT_TRUE(rec[0].high);
        EXPECT_GE(rec[0].idleBefore, 300ms);
        EXPECT_EQ(rec[0].discardNull, discardNull);
        EXPECT_EQ(rec[1].bytes, kStartFrame);
        EXPECT_EQ(rec[1].discardNull, discardNull);
        landed = std::abs(ms(rec[0].low) - 25.0) <= 5.0 && std::abs(ms(*rec[0].high) - 25.0) <= 5.0;
        EXPECT_EQ(reply, landed ? kStartReply : Bytes{})
            << "low " << ms(rec[0].low) << " high " << ms(*rec[0].high);
        EXPECT_EQ(ecu->sessionActive(Clock::now()), landed);
    }
    EXPECT_TRUE(landed);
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
        EXPECT_EQ(port.read(4), on ? Bytes({0x55, 0xAA}) : Bytes({0x00, 0x55, 0x00, 0xAA}));
    }
}

TEST_F(SimPortTest, IntervalTimeoutEndsAReadBetweenEchoAndReply)
{
    ecu->setP2(100ms);
    ecu->startSession(Clock::now());
    const TimePoint t0 = Clock::now();
    port.write(kTesterPresentFrame);
    EXPECT_EQ(port.read(20), kTesterPresentFrame);
    const Duration elapsed = Clock::now() - t0;
    EXPECT_GE(elapsed, kByteTime * 5 + 10ms);
    EXPECT_LE(elapsed, kByteTime * 5 + 10ms + kSlack);
    EXPECT_EQ(port.read(20), kTesterPresentReply);
}

TEST_F(SimPortTest, TotalTimeoutOnASilentLine)
{
    for (std::size_t k : {std::size_t{1}, std::size_t{3}}) {
        const TimePoint t0 = Clock::now();
        EXPECT_TRUE(port.read(k).empty());
        const Duration elapsed = Clock::now() - t0;
        const Duration total = 60ms * k + 300ms;
        EXPECT_GE(elapsed, total) << k;
        EXPECT_LE(elapsed, total + kSlack) << k;
    }
}

TEST_F(SimPortTest, PurgeDropsWhatArrivedButNotWhatIsStillOnTheWay)
{
    ecu->setP2(150ms);
    ecu->startSession(Clock::now());
    port.write(kTesterPresentFrame);
    std::this_thread::sleep_for(15ms); // echo in, reply still P2 away
    port.purge();
    EXPECT_EQ(port.read(5), kTesterPresentReply);
}

TEST_F(SimPortTest, CloseFromAnotherThreadCancelsAWaitingRead)
{
    TimePoint failedAt{};
    bool threw = false;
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
    EXPECT_LE(Clock::now() - t0, 5ms) << "a closed port skips the operations";
    EXPECT_TRUE(ecu->lineRecord().empty());
}

TEST(SimPortLamps, FollowOpenAndWaitingInput)
{
    SimPort port;
    std::vector<std::pair<Lamp, bool>> seen;
    std::mutex m;
    port.setLampListener([&](Lamp l, bool lit) {
        std::lock_guard<std::mutex> lock(m);
        seen.emplace_back(l, lit);
    });
    port.open();
    port.write(kTesterPresentFrame);
    std::this_thread::sleep_for(20ms);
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
    EXPECT_NE(&simA->ecu(), &simB->ecu());
    EXPECT_EQ(a->settings().port, ketrel::kSimPortName);
}

} // namespace
