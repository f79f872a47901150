#include "LinkFixture.h"

#include "link/FrameCodec.h"
#include "link/ThreadUnit.h"
#include "platform/ErrorGuard.h"
#include "platform/ThreadPriority.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

using ketrel::Bytes;
using ketrel::sim::Fault;
using ketrel::sim::FaultSpec;
using ketrel::sim::LineEvent;
using linktest::Bench;
using linktest::Clock;
using namespace std::chrono_literals;

namespace
{

Bytes numbered(std::uint8_t first, std::size_t n)
{
    Bytes out;
    out.push_back(first);
    for (std::size_t i = 1; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

// The line record in words, for failure messages of timing tests.
std::string describe(const ketrel::sim::LineRecord& record)
{
    using Ms = std::chrono::duration<double, std::milli>;
    std::string text;
    for (const LineEvent& e : record) {
        char line[160];
        if (e.kind == LineEvent::Kind::Break)
            std::snprintf(line, sizeof line, "\n  break: idle %.2f ms, low %.2f ms, high %.2f ms",
                          Ms(e.idleBefore).count(), Ms(e.low).count(), e.high ? Ms(*e.high).count() : -1.0);
        else
            std::snprintf(line, sizeof line, "\n  frame of %zu bytes: idle %.2f ms, valid %d", e.bytes.size(),
                          Ms(e.idleBefore).count(), e.valid);
        text += line;
    }
    return text;
}

// ---- Frames on the line and their answers ----

struct ServiceCase {
    const char* name;
    Bytes request;
    Bytes frame;
    Bytes response;
};

void PrintTo(const ServiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class Services : public testing::TestWithParam<ServiceCase>
{
};

TEST_P(Services, FrameGoesOutAndResponseComesBack)
{
    const ServiceCase& c = GetParam();
    Bench bench;

    const Bytes response = bench.link.ZaprosECU(c.request);

    EXPECT_EQ(response, c.response);
    EXPECT_EQ(bench.frames(), std::vector<Bytes>{c.frame});
    EXPECT_TRUE(bench.link.RequestIdle);
    EXPECT_TRUE(bench.link.LinkUp) << "a successful exchange leaves the flag to the caller";
    EXPECT_TRUE(bench.link.ComPort->isOpen());
    EXPECT_EQ(bench.link.checksumMessages, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Services,
    testing::Values(ServiceCase{"TesterPresent", {0x3E}, {0x81, 0x11, 0xF1, 0x3E, 0xC1}, {0x7E}},
                    ServiceCase{"StopCommunication", {0x82}, {0x81, 0x11, 0xF1, 0x82, 0x05}, {0xC2}},
                    // A negative response of several bytes is an answer, not a failure; the ECU
                    // knows no routine control.
                    ServiceCase{"NegativeResponse",
                                {0x31, 0x01},
                                {0x82, 0x11, 0xF1, 0x31, 0x01, 0xB6},
                                {0x7F, 0x31, 0x11}}),
    [](const auto& p) { return std::string(p.param.name); });

// 63 data bytes fit the short form, 64 need the length byte, in both directions.
TEST(FrameLengths, ShortAndLongFormBothWays)
{
    for (std::size_t n : {63u, 64u}) {
        SCOPED_TRACE(n);
        Bench bench;
        const Bytes reply = numbered(0x7B, n);
        bench.ecu->setService(0x3B, [reply](const Bytes&, auto&) { return std::optional<Bytes>(reply); });

        const Bytes request = numbered(0x3B, n);
        const Bytes response = bench.link.ZaprosECU(request);

        ASSERT_EQ(bench.frames().size(), 1u);
        const Bytes frame = bench.frames()[0];
        EXPECT_EQ(frame, ketrel::encodeFrame(request));
        EXPECT_EQ(frame[0], n == 63 ? 0xBF : 0x80);
        EXPECT_EQ(response, reply);
    }
}

// ---- The hunt for the reply ----

TEST(JunkBeforeReply, FourBytesAreSkippedFiveFailTheAttempt)
{
    {
        Bench bench;
        bench.ecu->injectFault(FaultSpec{Fault::JunkBeforeReply, 4, {}});
        EXPECT_EQ(bench.link.ZaprosECU({0x3E}), Bytes{0x7E});
        EXPECT_EQ(bench.frames().size(), 1u);
        EXPECT_TRUE(bench.link.LinkUp);
    }
    {
        Bench bench;
        bench.link.StreamOn = true;
        bench.ecu->injectFault(FaultSpec{Fault::JunkBeforeReply, 5, {}});
        // The reply after the junk is purged; the second attempt gets a clean one.
        EXPECT_EQ(bench.link.ZaprosECU({0x3E}), Bytes{0x7E});
        EXPECT_EQ(bench.frames().size(), 2u);
        EXPECT_FALSE(bench.link.LinkUp) << "the failed hunt drops the link; the caller decides again";
        EXPECT_FALSE(bench.link.StreamOn);
        EXPECT_EQ(bench.link.checksumMessages, 0);
    }
}

TEST(Silence, TenReadsThenBothFlagsFalseAndNoMessage)
{
    Bench bench;
    bench.link.StreamOn = true;
    const auto start = Clock::now();
    // Read on the UI thread, as the identification read does, from a line that stays quiet.
    const Bytes got = bench.link.RecieveBlockECU();
    const auto took = Clock::now() - start;

    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(bench.link.LinkUp);
    EXPECT_FALSE(bench.link.StreamOn);
    EXPECT_EQ(bench.link.checksumMessages, 0);
    // Ten single-byte reads of 360 ms each.
    EXPECT_GE(took, 3500ms);
    EXPECT_LT(took, 5000ms);
    EXPECT_TRUE(bench.link.ComPort->isOpen());
}

// ---- One faulty answer ----

// What one fault in the answer to a TesterPresent does to the exchange, with the stream running.
struct FaultCase {
    const char* name;
    Fault fault;
    Bytes response;     // what ZaprosECU gives back
    std::size_t frames; // request frames on the line: 2 when a second attempt followed
    bool linkUp;        // LinkUp and StreamOn after
    int checksumMessages;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class FaultyAnswer : public testing::TestWithParam<FaultCase>
{
};

TEST_P(FaultyAnswer, EndsTheAttemptAsItShould)
{
    const FaultCase& c = GetParam();
    Bench bench;
    bench.link.StreamOn = true;
    bench.link.messageHold = 150ms;
    bench.ecu->injectFault(c.fault);

    EXPECT_EQ(bench.link.ZaprosECU({0x3E}), c.response);

    const auto record = ketrel::sim::framesOf(bench.ecu->lineRecord());
    EXPECT_EQ(record.size(), c.frames);
    EXPECT_EQ(bench.link.LinkUp, c.linkUp);
    EXPECT_EQ(bench.link.StreamOn, c.linkUp);
    // Closing is left to the link supervision.
    EXPECT_TRUE(bench.link.ComPort->isOpen());
    EXPECT_TRUE(bench.link.RequestIdle);
    EXPECT_EQ(bench.link.checksumMessages, c.checksumMessages);
    EXPECT_EQ(bench.link.messagesOffUiThread, 0);
    if (c.checksumMessages > 0 && record.size() == 2) {
        EXPECT_GE(record[1].start, bench.link.lastMessageClosed)
            << "the worker went on before the box was closed";
    }
}

const Bytes kTesterPresentOk{0x7E};

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultyAnswer,
    testing::Values(
        // The box is shown on the UI thread while the worker waits, then the second attempt runs.
        FaultCase{"BadEchoChecksum", Fault::EchoBadChecksum, kTesterPresentOk, 2, false, 1},
        FaultCase{"BadReplyChecksum", Fault::ReplyBadChecksum, kTesterPresentOk, 2, false, 1},
        // A header that breaks off ends the request: no second attempt.
        FaultCase{"CutAfterFormat", Fault::ReplyCutAfterFormat, {}, 1, false, 0},
        FaultCase{"CutInHeader", Fault::ReplyCutInHeader, {}, 1, false, 0},
        // The lone bytes 7F and 00 fail the first attempt only.
        FaultCase{"Lone7F", Fault::Reply7F, kTesterPresentOk, 2, true, 0},
        FaultCase{"Lone00", Fault::Reply00, kTesterPresentOk, 2, true, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ChecksumMessageOnUiThread, DirectReadShowsItInPlace)
{
    Bench bench;
    bench.ecu->injectFault(Fault::ReplyBadChecksum);
    bench.link.SendBlockECU({0x3E});
    std::this_thread::sleep_for(15ms);
    EXPECT_EQ(bench.link.RecieveBlockECU(), Bytes{0x3E}) << "the echo";
    std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(bench.link.RecieveBlockECU().empty());
    EXPECT_EQ(bench.link.checksumMessages, 1);
    EXPECT_EQ(bench.link.messagesOffUiThread, 0);
    EXPECT_FALSE(bench.link.LinkUp);
}

TEST(BrokenHeaderOnUiThread, DirectReadAbortsSilently)
{
    Bench bench;
    bench.ecu->injectFault(Fault::ReplyCutAfterFormat);
    bench.link.SendBlockECU({0x3E});
    std::this_thread::sleep_for(15ms);
    ASSERT_EQ(bench.link.RecieveBlockECU(), Bytes{0x3E});
    std::this_thread::sleep_for(25ms);
    EXPECT_THROW(bench.link.RecieveBlockECU(), ketrel::SilentAbort);
    EXPECT_FALSE(bench.link.LinkUp);
    EXPECT_TRUE(bench.link.ComPort->isOpen());
}

TEST(NegativeResponse, FullNegativeResponseIsGivenBack)
{
    Bench bench;
    bench.ecu->setService(0x21, [](const Bytes&, auto&) {
        return std::optional<Bytes>(Bytes{0x7F, 0x21, 0x12});
    });
    EXPECT_EQ(bench.link.ZaprosECU({0x21, 0xF0}), (Bytes{0x7F, 0x21, 0x12}));
    EXPECT_EQ(bench.frames().size(), 1u);
}

TEST(TwoFailedAttempts, DropTheLinkAndCloseThePort)
{
    Bench bench;
    bench.link.StreamOn = true;
    bench.ecu->injectFault(Fault::Reply7F);
    bench.ecu->injectFault(Fault::Reply7F);

    EXPECT_TRUE(bench.link.ZaprosECU({0x3E}).empty());
    EXPECT_EQ(bench.frames().size(), 2u);
    EXPECT_FALSE(bench.link.LinkUp);
    EXPECT_FALSE(bench.link.StreamOn);
    EXPECT_FALSE(bench.link.ComPort->isOpen());
    EXPECT_TRUE(bench.link.RequestIdle);
}

// ---- Wake-up and discard-null ----

TEST(WakeUp, FastInitTimingAndDiscardNullForStartCommunicationOnly)
{
    Bench bench(false);
    bench.link.LinkUp = true;

    bench.link.LastResponse = bench.link.ZaprosECU({0x81});
    ASSERT_EQ(bench.link.LastResponse, (Bytes{0xC1, 0xEF, 0x8F})) << describe(bench.ecu->lineRecord());
    // As the connect does: a busy machine may have spoilt the first wake-up, whose failed hunt
    // dropped the flag.
    bench.link.UpdateLinkState(0xC1);
    ASSERT_EQ(bench.link.ZaprosECU({0x3E}), Bytes{0x7E});

    const auto record = bench.ecu->lineRecord();
    ASSERT_GE(record.size(), 3u);
    ASSERT_LE(record.size(), 5u);
    // The wake-up the ECU took is the last one, right before the last StartCommunication.
    const LineEvent& wake = record[record.size() - 3];
    const LineEvent& start = record[record.size() - 2];
    const LineEvent& next = record.back();
    ASSERT_EQ(wake.kind, LineEvent::Kind::Break);
    // Lower bounds are exact (a pulse never comes short); upper ones leave room for a loaded machine.
    EXPECT_GE(wake.idleBefore, 299ms);
    EXPECT_GE(wake.low, 25ms);
    EXPECT_LT(wake.low, 30ms);
    ASSERT_TRUE(wake.high.has_value());
    EXPECT_GE(*wake.high, 25ms);
    EXPECT_LT(*wake.high, 30ms);
    EXPECT_TRUE(wake.discardNull);

    EXPECT_EQ(start.kind, LineEvent::Kind::Frame);
    EXPECT_EQ(start.bytes, (Bytes{0x81, 0x11, 0xF1, 0x81, 0x04}));
    EXPECT_TRUE(start.valid);
    EXPECT_TRUE(start.discardNull);
    EXPECT_EQ(next.kind, LineEvent::Kind::Frame);
    EXPECT_EQ(next.bytes, (Bytes{0x81, 0x11, 0xF1, 0x3E, 0xC1}));
    EXPECT_FALSE(next.discardNull);
    // The gap before an ordinary request.
    EXPECT_GE(next.idleBefore, 30ms);
    EXPECT_FALSE(bench.link.ComPort->discardNull());
}

TEST(WakeUp, SecondAttemptWakesTheEcuAgain)
{
    Bench bench(false);
    bench.link.LinkUp = true;
    bench.ecu->injectFault(Fault::NoAnswer);

    EXPECT_EQ(bench.link.ZaprosECU({0x81}), (Bytes{0xC1, 0xEF, 0x8F})) << describe(bench.ecu->lineRecord());
    const auto record = bench.ecu->lineRecord();
    ASSERT_EQ(record.size(), 4u);
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(record[i].kind, LineEvent::Kind::Break);
        EXPECT_GE(record[i].idleBefore, 299ms);
        EXPECT_EQ(record[i + 1].bytes, (Bytes{0x81, 0x11, 0xF1, 0x81, 0x04}));
    }
}

TEST(Delay, BusyWaitsAtLeastTheTimeGiven)
{
    for (std::chrono::milliseconds ms : {0ms, 1ms, 25ms}) {
        const auto start = Clock::now();
        KwpLink::Delay(ms);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, ms);
        EXPECT_LT(took, ms + 200ms);
    }
}

// ---- What ZaprosECU refuses ----

TEST(Refused, OversizedRequestIsNotSent)
{
    Bench bench;
    bench.link.StreamOn = true;
    EXPECT_TRUE(bench.link.ZaprosECU(Bytes(256, 0x3B)).empty());
    EXPECT_TRUE(bench.frames().empty());
    EXPECT_TRUE(bench.link.LinkUp);
    EXPECT_TRUE(bench.link.StreamOn);
    EXPECT_TRUE(bench.link.ComPort->isOpen());
    EXPECT_TRUE(bench.link.RequestIdle);
}

TEST(Refused, LinkDownOrPortClosedOrEmptyTouchesNothing)
{
    {
        Bench bench;
        bench.link.LinkUp = false;
        EXPECT_TRUE(bench.link.ZaprosECU({0x3E}).empty());
        EXPECT_TRUE(bench.ecu->lineRecord().empty());
        EXPECT_TRUE(bench.link.ComPort->isOpen());
        EXPECT_TRUE(bench.link.RequestIdle);
    }
    {
        Bench bench;
        bench.link.ComPort->close();
        EXPECT_TRUE(bench.link.ZaprosECU({0x3E}).empty());
        EXPECT_TRUE(bench.link.LinkUp);
        EXPECT_TRUE(bench.link.RequestIdle);
    }
    {
        Bench bench;
        EXPECT_TRUE(bench.link.ZaprosECU({}).empty());
        EXPECT_TRUE(bench.ecu->lineRecord().empty());
    }
}

// ---- The wait of ZaprosECU ----

TEST(NestedRequest, TimerHandlerDuringRequestGetsEmptyAndFirstEndsNormally)
{
    Bench bench;
    bool fired = false;
    bool idleInside = true;
    Bytes nested = {0xFF};
    std::chrono::steady_clock::duration nestedTook{};
    QTimer::singleShot(20ms, [&] {
        fired = true;
        const auto start = Clock::now();
        nested = bench.link.ZaprosECU({0x3E});
        nestedTook = Clock::now() - start;
        idleInside = bench.link.RequestIdle;
    });

    const Bytes response = bench.link.ZaprosECU({0x3E});

    ASSERT_TRUE(fired) << "timers run during the wait";
    EXPECT_TRUE(nested.empty());
    EXPECT_LT(nestedTook, 5ms);
    EXPECT_FALSE(idleInside);
    EXPECT_EQ(response, Bytes{0x7E});
    EXPECT_TRUE(bench.link.RequestIdle);
    EXPECT_EQ(bench.frames().size(), 1u);
}

TEST(PortClosedDuringRequest, WorkerEndsAtOnceWithEmptyResponse)
{
    Bench bench;
    bench.ecu->injectFault(FaultSpec{Fault::LateAnswer, 1, 3s});
    // The link supervision closes the port while the worker waits for the reply.
    QTimer::singleShot(200ms, [&] { bench.link.ComPort->close(); });

    const auto start = Clock::now();
    const Bytes response = bench.link.ZaprosECU({0x3E});
    const auto took = Clock::now() - start;

    EXPECT_TRUE(response.empty());
    EXPECT_LT(took, 1000ms);
    EXPECT_EQ(bench.frames().size(), 1u);
    EXPECT_TRUE(bench.link.RequestIdle);
}

// ---- The worker ----

class NameProbe : public ZaprosThread
{
public:
    using ZaprosThread::ZaprosThread;
    std::string name;

protected:
    void Execute() override
    {
        ZaprosThread::Execute();
        name = ketrel::currentThreadName();
    }
};

TEST(Worker, RunsTheExchangeOnAThreadNamedKWPEngine)
{
    Bench bench;
    NameProbe worker([&bench] { return bench.link.ZaprosTH({0x3E}); });
    worker.start(QThread::HighPriority);
    ASSERT_TRUE(worker.wait(5000));
    EXPECT_EQ(worker.name, "KWPEngine");
    EXPECT_EQ(worker.result(), Bytes{0x7E});
}

TEST(Worker, AJobThatThrowsGivesAnEmptyResult)
{
    Bench bench;
    // A header that breaks off throws out of the exchange.
    bench.ecu->injectFault(Fault::ReplyCutInHeader);
    ZaprosThread worker([&bench] { return bench.link.ZaprosTH({0x3E}); });
    worker.start();
    ASSERT_TRUE(worker.wait(5000));
    EXPECT_TRUE(worker.result().empty());
    // No second attempt after the break-off.
    EXPECT_EQ(bench.frames().size(), 1u);
}

// The rule the link keeps itself up by, after the request the positive answer belongs to.
TEST(UpdateLinkState, PositiveOrNegativeAnswerKeepsTheLink)
{
    struct Case {
        Bytes last;
        bool up;
    };
    const Case cases[] = {
        {{0x61, 0xF0}, true}, {{0x7F, 0x21, 0x12}, true}, {{0x7F}, true}, {{0x62}, false}, {{}, false}};
    for (const Case& c : cases) {
        Bench bench;
        bench.link.LinkUp = !c.up;
        bench.link.LastResponse = c.last;
        bench.link.updateLinkState(0x21);
        EXPECT_EQ(bench.link.LinkUp, c.up) << testing::PrintToString(c.last);
        bench.link.LinkUp = !c.up;
        bench.link.UpdateLinkState(0x61);
        EXPECT_EQ(bench.link.LinkUp, c.up) << testing::PrintToString(c.last);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
