// The Win32 port against ketrel-ecu-sim, whose pseudo-terminal Wine maps to the port under test
// (KETREL_TEST_PORT, COM1 unless set); the pure DCB and name rules need no port.
#include "platform/win32/Win32SerialPort.h"
#include "platform/PortNameOrder.h"
#include "platform/win32/DcbSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace ketrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

// The last byte is the sum of the others modulo 256: 81 + 11 + F1 + 81 is 204 in hex, which leaves
// 04.
const Bytes kStartCommunication{0x81, 0x11, 0xF1, 0x81, 0x04};
// The low six bits of the first byte give the data length, here three bytes (C1 EF 8F), followed
// by the checksum.
const Bytes kStartCommunicationReply{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
// The simulated ECU takes a wake-up only after this much silence on the line.
constexpr auto kWakeIdle = 350ms;

// Keeps fractions of a millisecond, so the limits in the tests are not blurred by rounding.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string portUnderTest()
{
    const char* name = std::getenv("KETREL_TEST_PORT");
    // A variable that is set but empty counts as unset.
    return name && *name ? name : "COM1";
}

// Gives each test its own freshly opened port with an emptied input queue and a record of the lamp
// changes since before the opening.
class Win32PortTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Starts from the port's own settings and replaces the name alone, so the line parameters
        // stay at their defaults.
        SerialSettings s = port->settings();
        s.port = portUnderTest();
        port->setSettings(s);
        // The listener has to be in place before open(), or the PortOpen change that the lamp test
        // expects first would be missed.
        port->setLampListener([this](Lamp lamp, bool lit) {
            std::lock_guard<std::mutex> lock(m_lampMutex);
            m_lamps.push_back({lamp, lit});
        });
        port->open();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // rely on an open port.
        ASSERT_TRUE(port->isOpen());
        port->purge();
    }

    // Returns a copy made under the listener's mutex, so a change reported from another thread
    // cannot disturb the comparison.
    std::vector<std::pair<Lamp, bool>> lamps()
    {
        std::lock_guard<std::mutex> lock(m_lampMutex);
        return m_lamps;
    }

    // StartCommunication after the idle the ECU needs; the echo and the reply follow on the line.
    void wakeUp()
    {
        std::this_thread::sleep_for(kWakeIdle);
        ASSERT_EQ(port->write(kStartCommunication), kStartCommunication.size());
    }

private:
    // Before the port: its close in the destructor still reports to the listener.
    std::mutex m_lampMutex;
    std::vector<std::pair<Lamp, bool>> m_lamps;

protected:
    std::unique_ptr<SerialPort> port = makeWin32SerialPort();
};

// Both reads ask for 100 bytes while only 5 and then 7 arrive, so the count cannot end them. The
// total timeout would take 100 * 60 + 300 = 6300 ms, which leaves the pause between bytes as what
// ends them early.
TEST_F(Win32PortTest, EchoThenReplyEachEndedByTheIntervalTimeout)
{
    wakeUp();
    // The echo comes at once; the ECU's response delay is longer than the 10 ms interval timeout.
    auto start = Clock::now();
    EXPECT_EQ(port->read(100), kStartCommunication);
    const double echoMs = msSince(start);
    EXPECT_LT(echoMs, 200) << "the interval timeout did not end the echo";

    start = Clock::now();
    EXPECT_EQ(port->read(100), kStartCommunicationReply);
    const double replyMs = msSince(start);
    // P2 of 25 ms, seven bytes of 0.96 ms, the 10 ms interval; far below the 6.3 s total.
    EXPECT_GT(replyMs, 20);
    EXPECT_LT(replyMs, 300);
}

// Takes the seven-byte reply in pieces of three and four, so the first read must leave the rest of
// the frame queued for the second.
TEST_F(Win32PortTest, ReadOfExactCountReturnsWithoutWaitingForTheInterval)
{
    wakeUp();
    EXPECT_EQ(port->read(5), kStartCommunication);
    const auto start = Clock::now();
    EXPECT_EQ(port->read(3), (Bytes{0x83, 0xF1, 0x11}));
    EXPECT_EQ(port->read(4), (Bytes{0xC1, 0xEF, 0x8F, 0xC4}));
    EXPECT_LT(msSince(start), 300);
}

TEST_F(Win32PortTest, ReadWithNothingComingEndsAtTheTotalTimeout)
{
    // With the default rule of 60 ms a byte plus 300 ms, two bytes give 420 ms, so a duration
    // between 415 and 570 ms passes. The interval timeout plays no part, since it starts counting
    // only after a first byte.
    const SerialTimeouts t = port->timeouts();
    const double expected =
        std::chrono::duration<double, std::milli>(t.readTotalPerByte * 2 + t.readTotalConstant).count();
    const auto start = Clock::now();
    EXPECT_TRUE(port->read(2).empty());
    const double took = msSince(start);
    EXPECT_GT(took, expected - 5);
    EXPECT_LT(took, expected + 150);
}

TEST_F(Win32PortTest, PurgeDropsTheInputThatWaits)
{
    wakeUp();
    // Long enough for everything to arrive: the 25 ms response delay and twelve bytes of 0.96 ms
    // come to about 37 ms. A shorter wait could let the reply come in after the purge.
    std::this_thread::sleep_for(150ms);
    port->purge();
    EXPECT_TRUE(port->read(1).empty());
}

TEST_F(Win32PortTest, BreakOnAndOffKeepsThePortWorking)
{
    std::this_thread::sleep_for(kWakeIdle);
    // Taken before the break is switched on and read after it is switched off, so the measured
    // pulse includes the time of both calls.
    const auto start = Clock::now();
    port->setBreak(true);
    // Spins instead of sleeping, because a sleep may overrun by more than the 5 ms the upper limit
    // allows.
    while (Clock::now() - start < 25ms) {
    }
    port->setBreak(false);
    const double low = msSince(start);
    // The calls themselves must not stretch the pulse; a loaded machine may preempt it a little.
    EXPECT_GE(low, 25);
    EXPECT_LT(low, 30);
    // Goes out right after the pulse, without another idle, and must be echoed and answered as
    // usual.
    ASSERT_EQ(port->write(kStartCommunication), kStartCommunication.size());
    EXPECT_EQ(port->read(5), kStartCommunication);
    EXPECT_EQ(port->read(7), kStartCommunicationReply);
}

// The adapter hands the wake-up pulse back as a 0x00; the simulated ECU sends it for a lone 0x00
// written after the idle.
class DiscardNull : public Win32PortTest, public testing::WithParamInterface<bool>
{
};

TEST_P(DiscardNull, DecidesWhetherTheZeroArrives)
{
    const bool discard = GetParam();
    // Set while the port is already open, so the change has to take effect without reopening it.
    port->setDiscardNull(discard);
    EXPECT_EQ(port->discardNull(), discard);
    std::this_thread::sleep_for(kWakeIdle);
    ASSERT_EQ(port->write({0x00}), 1u);
    EXPECT_EQ(port->read(1), discard ? Bytes{} : Bytes{0x00});
}

INSTANTIATE_TEST_SUITE_P(Win32PortTest, DiscardNull, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

// One thread blocks in a read while the other closes the port. The read must end with
// SerialIoError soon after the close, and the port must work again after reopening.
TEST_F(Win32PortTest, CloseFromAnotherThreadEndsAWaitingRead)
{
    std::atomic<bool> cancelled{false};
    // Needs no lock: the reader writes it before it finishes, and the test reads it only after
    // join().
    Clock::time_point ended;
    std::thread reader([&] {
        try {
            // 60 s of total timeout: only the close can end it in time.
            port->read(1000);
        } catch (const SerialIoError&) {
            cancelled = true;
        }
        ended = Clock::now();
    });
    // Gives the reader time to enter its wait, so that the close meets a read in progress.
    std::this_thread::sleep_for(200ms);
    const auto closing = Clock::now();
    port->close();
    reader.join();
    EXPECT_TRUE(cancelled);
    const double afterClose = std::chrono::duration<double, std::milli>(ended - closing).count();
    EXPECT_LT(afterClose, 200);
    EXPECT_FALSE(port->isOpen());

    // The cancel is not left over for the port once it is open again.
    port->open();
    wakeUp();
    EXPECT_EQ(port->read(5), kStartCommunication);
}

TEST_F(Win32PortTest, LampsFollowPortAndInputQueue)
{
    wakeUp();
    // Lets the echo and the reply arrive in full, so that the later read of 5 + 7 = 12 bytes
    // empties the queue.
    std::this_thread::sleep_for(150ms);
    // One BytesWaiting entry for all twelve bytes: the lamp reports changes of state and not
    // single arrivals.
    EXPECT_EQ(lamps(),
              (std::vector<std::pair<Lamp, bool>>{{Lamp::PortOpen, true}, {Lamp::BytesWaiting, true}}));
    EXPECT_EQ(port->read(12).size(), 12u);
    port->close();
    EXPECT_EQ(lamps(), (std::vector<std::pair<Lamp, bool>>{{Lamp::PortOpen, true},
                                                           {Lamp::BytesWaiting, true},
                                                           {Lamp::BytesWaiting, false},
                                                           {Lamp::PortOpen, false}}));
}

TEST(Win32PortOpen, MissingPortGivesTheSystemErrorAndItsText)
{
    auto port = makeWin32SerialPort();
    SerialSettings s = port->settings();
    s.port = "COM199";
    port->setSettings(s);
    try {
        port->open();
        FAIL() << "COM199 opened";
    } catch (const SerialOpenError& e) {
        // ERROR_FILE_NOT_FOUND is 2, the same number the message text carries below.
        EXPECT_EQ(e.systemError(), ERROR_FILE_NOT_FOUND);
        const std::string text = e.what();
        const std::string head = "Unable to open com port (win error code: 2)\n";
        // Fatal, because the length check after it means something only once the head matches. A
        // text shorter than the head fails here too, as substr then returns just what there is.
        ASSERT_EQ(text.substr(0, head.size()), head);
        EXPECT_GT(text.size(), head.size()) << "no system description";
    }
    EXPECT_FALSE(port->isOpen());
    // Reading a port that failed to open gives an empty result and does not throw.
    EXPECT_TRUE(port->read(1).empty());
}

// Wine registers the ports of its port table as Windows does its drivers' ones.
TEST(Win32PortNames, ListThePortUnderTestOnceInNaturalOrder)
{
    const std::vector<std::string> names = systemPortNames();
    // The comparison is exact, so KETREL_TEST_PORT must be spelled as the system lists the port,
    // upper and lower case included.
    EXPECT_EQ(std::count(names.begin(), names.end(), portUnderTest()), 1);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), naturalLess));
    for (const std::string& n : names)
        EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << n;
}

struct PortPathCase {
    const char* name;
    const char* path;
};

class PortPaths : public testing::TestWithParam<PortPathCase>
{
};

TEST_P(PortPaths, MapToDeviceNames)
{
    EXPECT_EQ(devicePathForPort(GetParam().name), GetParam().path);
}

// COM with a number above zero gets the device prefix, in upper case and without leading zeros:
// COM010 becomes COM10 behind it. Other names, and one that already has the prefix, pass through
// unchanged. Windows needs the prefix to open COM10 and above.
INSTANTIATE_TEST_SUITE_P(Win32, PortPaths,
                         testing::Values(PortPathCase{"COM1", "\\\\.\\COM1"},
                                         PortPathCase{"com12", "\\\\.\\COM12"},
                                         PortPathCase{"COM010", "\\\\.\\COM10"}, PortPathCase{"COM0", "COM0"},
                                         PortPathCase{"COM", "COM"}, PortPathCase{"COMA", "COMA"},
                                         PortPathCase{"CNCA0", "CNCA0"},
                                         PortPathCase{"\\\\.\\COM3", "\\\\.\\COM3"}));

struct FrameCase {
    SerialSettings settings;
    bool discardNull;
    // Zero for settings that are accepted, otherwise the Windows error code; the expected values
    // after it are then not compared.
    DWORD result;
    BYTE byteSize, parity, stopBits;
    bool fParity, outxCts, outX;
    DWORD rtsControl;
};

// Sets only the frame and the flow control; the other settings, such as the baud rate, keep their
// defaults.
SerialSettings frame(int bits, Parity p, StopBits s, FlowControl f = FlowControl::None)
{
    SerialSettings out;
    out.dataBits = bits;
    out.parity = p;
    out.stopBits = s;
    out.flowControl = f;
    return out;
}

class DcbFrames : public testing::TestWithParam<FrameCase>
{
};

TEST_P(DcbFrames, CarryTheFrameFlowAndNullStripping)
{
    const FrameCase& c = GetParam();
    DCB dcb{};
    // The driver's values for what the port does not set, and stale ones for what it does.
    dcb.fNull = !c.discardNull;
    dcb.fAbortOnError = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.EofChar = 0x1A;
    ASSERT_EQ(win32::fillDcb(dcb, c.settings, c.discardNull), c.result);
    if (c.result != 0)
        return;
    EXPECT_EQ(dcb.BaudRate, DWORD(c.settings.baudRate));
    EXPECT_EQ(dcb.ByteSize, c.byteSize);
    EXPECT_EQ(dcb.Parity, c.parity);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    EXPECT_EQ(bool(dcb.fParity), c.fParity);
    EXPECT_EQ(bool(dcb.fOutxCtsFlow), c.outxCts);
    // Software flow control is expected in both directions, so one expected value serves fOutX and
    // fInX.
    EXPECT_EQ(bool(dcb.fOutX), c.outX);
    EXPECT_EQ(bool(dcb.fInX), c.outX);
    EXPECT_EQ(DWORD(dcb.fRtsControl), c.rtsControl);
    EXPECT_EQ(DWORD(dcb.fDtrControl), DWORD(DTR_CONTROL_DISABLE));
    EXPECT_EQ(bool(dcb.fNull), c.discardNull);
    // Windows supports binary transfers only, so this flag has to be set.
    EXPECT_TRUE(dcb.fBinary);
    // Left set, it would make Windows refuse further reads and writes after a line error until
    // ClearCommError is called.
    EXPECT_FALSE(dcb.fAbortOnError);
    // The value from before the call must survive, which shows that fillDcb changes single fields
    // and does not clear the structure.
    EXPECT_EQ(dcb.EofChar, 0x1A);
}

// The accepted cases cover 5 to 8 data bits and each parity; 9 and 4 lie just outside that range
// on either side.
INSTANTIATE_TEST_SUITE_P(
    Win32, DcbFrames,
    testing::Values(FrameCase{frame(8, Parity::None, StopBits::One), false, 0, 8, NOPARITY, ONESTOPBIT, false,
                              false, false, RTS_CONTROL_DISABLE},
                    FrameCase{frame(8, Parity::None, StopBits::One), true, 0, 8, NOPARITY, ONESTOPBIT, false,
                              false, false, RTS_CONTROL_DISABLE},
                    FrameCase{frame(7, Parity::Even, StopBits::Two), false, 0, 7, EVENPARITY, TWOSTOPBITS,
                              true, false, false, RTS_CONTROL_DISABLE},
                    FrameCase{frame(5, Parity::Mark, StopBits::OneAndHalf), false, 0, 5, MARKPARITY,
                              ONE5STOPBITS, true, false, false, RTS_CONTROL_DISABLE},
                    FrameCase{frame(6, Parity::Space, StopBits::One, FlowControl::Hardware), false, 0, 6,
                              SPACEPARITY, ONESTOPBIT, true, true, false, RTS_CONTROL_HANDSHAKE},
                    FrameCase{frame(8, Parity::Odd, StopBits::One, FlowControl::Software), false, 0, 8,
                              ODDPARITY, ONESTOPBIT, true, false, true, RTS_CONTROL_DISABLE},
                    FrameCase{frame(9, Parity::None, StopBits::One), false, ERROR_INVALID_PARAMETER, 0, 0, 0,
                              false, false, false, 0},
                    FrameCase{frame(4, Parity::None, StopBits::One), false, ERROR_INVALID_PARAMETER, 0, 0, 0,
                              false, false, false, 0}));

// Checks the defaults, in milliseconds. By these rules a read of 12 bytes may take 12 * 60 + 300 =
// 1020 ms in total, and a write of 5 bytes 5 * 80 + 600 = 1000 ms.
TEST(Win32Timeouts, AreTheReadAndWriteRules)
{
    SerialTimeouts t;
    const COMMTIMEOUTS c = win32::commTimeouts(t);
    EXPECT_EQ(c.ReadIntervalTimeout, 10u);
    EXPECT_EQ(c.ReadTotalTimeoutMultiplier, 60u);
    EXPECT_EQ(c.ReadTotalTimeoutConstant, 300u);
    EXPECT_EQ(c.WriteTotalTimeoutMultiplier, 80u);
    EXPECT_EQ(c.WriteTotalTimeoutConstant, 600u);
}

} // namespace
