// The simulated adapter pulled out and put back, as the soak uses it.

#include "sim/SimPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using ketrel::Bytes;
using ketrel::SerialIoError;
using ketrel::SerialOpenError;
using namespace ketrel::sim;

const Bytes kTesterPresentFrame{0x81, 0x11, 0xF1, 0x3E, 0xC1};
const Bytes kTesterPresentReply{0x81, 0xF1, 0x11, 0x7E, 0x01};

class SimPortUnplugTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ecu->startSession(Clock::now());
        port.open();
    }

    std::shared_ptr<AdapterLineEcu> ecu = std::make_shared<AdapterLineEcu>();
    SimPort port{ecu};
};

TEST_F(SimPortUnplugTest, AReadWaitingForTheAnswerFailsAtOnce)
{
    // With nothing on the line the read would wait its whole timeout, some 360 ms.
    auto reader = std::async(std::launch::async, [this] {
        const auto t0 = Clock::now();
        EXPECT_THROW(port.read(1), SerialIoError);
        return Clock::now() - t0;
    });
    std::this_thread::sleep_for(30ms);
    port.unplug();
    // Loaded two cores: 27-33 ms from the start of the read in 10 runs.
    EXPECT_LT(reader.get(), 200ms);
    // The descriptor is still there, as after a real device vanished, until the program closes it.
    EXPECT_TRUE(port.isOpen());
}

TEST_F(SimPortUnplugTest, EveryOperationFailsUntilClosedAndOpenFailsUntilPluggedIn)
{
    port.unplug();
    // Back in, but the descriptor opened before is of the device that went.
    port.plugIn();
    EXPECT_THROW(port.read(1), SerialIoError);
    port.unplug();
    EXPECT_FALSE(port.pluggedIn());
    EXPECT_THROW(port.read(1), SerialIoError);
    EXPECT_THROW(port.write(kTesterPresentFrame), SerialIoError);
    EXPECT_THROW(port.purge(), SerialIoError);
    EXPECT_NO_THROW(port.setBreak(true));
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_THROW(port.open(), SerialOpenError);
    EXPECT_FALSE(port.isOpen());

    port.plugIn();
    port.open();
    ASSERT_TRUE(port.isOpen());
    ecu->startSession(Clock::now());
    ASSERT_EQ(port.write(kTesterPresentFrame), kTesterPresentFrame.size());
    EXPECT_EQ(port.read(kTesterPresentFrame.size()), kTesterPresentFrame);
    EXPECT_EQ(port.read(kTesterPresentReply.size()), kTesterPresentReply);
}

} // namespace
