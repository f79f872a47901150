#include "LinkFixture.h"

#include "link/FrameCodec.h"
#include "link/KwpExchange.h"
#include "link/LinkTiming.h"
#include "link/ThreadUnit.h"
#include "platform/ErrorGuard.h"
#include "platform/ThreadPriority.h"
#include "sim/SimTiming.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

using ketrel::Bytes;
using ketrel::KwpExchange;
using ketrel::VirtualClock;
using ketrel::sim::Fault;
using ketrel::sim::FaultSpec;
using ketrel::sim::kByteTime;
using ketrel::sim::LineEvent;
using linktest::Bench;
using linktest::Time;
using linktest::TimePoint;
using namespace std::chrono_literals;
namespace timing = ketrel::timing;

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
            std::snprintf(line, sizeof line, "\n  break: idle %.3f ms, low %.3f ms, high %.3f ms",
                          Ms(e.idleBefore).count(), Ms(e.low).count(), e.high ? Ms(*e.high).count() : -1.0);
        else
            std::snprintf(line, sizeof line, "\n  frame of %zu bytes: idle %.3f ms, valid %d", e.bytes.size(),
                          Ms(e.idleBefore).count(), e.valid);
        text += line;
    }
    return text;
}

// The exchange alone, on one thread and virtual time, against the simulated adapter and ECU in
// session; its events are counted, and the checksum message is closed after a user's while.
struct Exchange {
    static constexpr std::chrono::milliseconds kMessageHold{150};

    VirtualClock clock;
    std::shared_ptr<ketrel::sim::AdapterLineEcu> ecu = std::make_shared<ketrel::sim::AdapterLineEcu>();
    ketrel::sim::SimPort* port = nullptr;
    int linksLost = 0;
    int checksumErrors = 0;
    std::unique_ptr<KwpExchange> exchange;

    explicit Exchange(bool inSession = true)
    {
        auto p = std::make_unique<ketrel::sim::SimPort>(ecu, clock);
        port = p.get();
        exchange = std::make_unique<KwpExchange>(std::move(p), clock,
                                                 KwpExchange::Events{[this] { ++linksLost; },
                                                                     [this] {
                                                                         ++checksumErrors;
                                                                         clock.sleepFor(kMessageHold);
                                                                     }});
        port->open();
        if (inSession)
            ecu->startSession(clock.now());
    }

    std::vector<Bytes> frames() const { return ketrel::sim::frameBytesOf(ecu->lineRecord()); }
};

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

// Through the link's worker, as a handler sends it.
TEST_P(Services, FrameGoesOutAndResponseComesBack)
{
    const ServiceCase& c = GetParam();
    Bench bench;

    const Bytes response = bench.link.ZaprosECU(c.request);

    EXPECT_EQ(response, c.response);
    EXPECT_EQ(bench.frames(), std::vector<Bytes>{c.frame});
    EXPECT_TRUE(bench.link.requestIdle());
    EXPECT_TRUE(bench.link.linkUp()) << "a successful exchange leaves the flag to the caller";
    EXPECT_TRUE(bench.link.portOpen());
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
        Exchange x;
        const Bytes reply = numbered(0x7B, n);
        x.ecu->setService(0x3B, [reply](const Bytes&, auto&) { return std::optional<Bytes>(reply); });

        const Bytes request = numbered(0x3B, n);
        const Bytes response = x.exchange->ZaprosTH(request);

        ASSERT_EQ(x.frames().size(), 1u);
        const Bytes frame = x.frames()[0];
        EXPECT_EQ(frame, ketrel::encodeFrame(request));
        EXPECT_EQ(frame[0], n == 63 ? 0xBF : 0x80);
        EXPECT_EQ(response, reply);
    }
}

// ---- The times on the line ----

// The request gap, then the echo and the reply pauses; a reply that is late is waited for byte by
// byte. P2 is counted from the request's end, each frame of five bytes takes five byte times.
TEST(Timing, RequestGapAndPausesToTheNanosecond)
{
    struct Case {
        std::chrono::milliseconds p2;
        ketrel::Clock::Duration took;
    };
    const Case cases[] = {
        // The reply is in before the reply pause ends.
        {25ms, timing::kRequestGap + timing::kEchoPause + timing::kReplyPause},
        // The reply's last byte ends the exchange.
        {60ms, timing::kRequestGap + 5 * kByteTime + 60ms + 5 * kByteTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p2.count());
        Exchange x;
        x.ecu->setP2(c.p2);
        const TimePoint t0 = x.clock.now();

        EXPECT_EQ(x.exchange->ZaprosTH({0x3E}), Bytes{0x7E});

        EXPECT_EQ(x.clock.now() - t0, c.took);
        const auto record = x.ecu->lineRecord();
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record[0].start, t0 + timing::kRequestGap);
        EXPECT_EQ(record[0].idleBefore, timing::kRequestGap);
    }
}

// ---- The hunt for the reply ----

TEST(JunkBeforeReply, FourBytesAreSkippedFiveFailTheAttempt)
{
    {
        Exchange x;
        x.ecu->injectFault(FaultSpec{Fault::JunkBeforeReply, 4, {}});
        EXPECT_EQ(x.exchange->ZaprosTH({0x3E}), Bytes{0x7E});
        EXPECT_EQ(x.frames().size(), 1u);
        EXPECT_EQ(x.linksLost, 0);
    }
    {
        Exchange x;
        x.ecu->injectFault(FaultSpec{Fault::JunkBeforeReply, 5, {}});
        // The reply after the junk is purged; the second attempt gets a clean one.
        EXPECT_EQ(x.exchange->ZaprosTH({0x3E}), Bytes{0x7E});
        EXPECT_EQ(x.frames().size(), 2u);
        EXPECT_EQ(x.linksLost, 1) << "the failed hunt drops the link; the caller decides again";
        EXPECT_EQ(x.checksumErrors, 0);
    }
}

TEST(Silence, TenReadsThenTheLinkIsLostAndNoMessage)
{
    Exchange x;
    const TimePoint t0 = x.clock.now();
    const Bytes got = x.exchange->RecieveBlockECU();

    EXPECT_TRUE(got.empty());
    EXPECT_EQ(x.linksLost, 1);
    EXPECT_EQ(x.checksumErrors, 0);
    // Ten single-byte reads, each ending at its total timeout.
    const ketrel::SerialTimeouts t;
    EXPECT_EQ(x.clock.now() - t0, 10 * (t.readTotalPerByte + t.readTotalConstant));
    EXPECT_TRUE(x.port->isOpen());
}

// ---- One faulty answer ----

// What one fault in the answer to a TesterPresent does to the exchange.
struct FaultCase {
    const char* name;
    Fault fault;
    Bytes response;     // what the exchange gives back
    std::size_t frames; // request frames on the line: 2 when a second attempt followed
    bool linkLost;
    int checksumErrors;
    bool throws; // a broken header ends the request at once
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
    Exchange x;
    x.ecu->injectFault(c.fault);

    if (c.throws)
        EXPECT_THROW(x.exchange->ZaprosTH({0x3E}), ketrel::SilentAbort);
    else
        EXPECT_EQ(x.exchange->ZaprosTH({0x3E}), c.response);

    EXPECT_EQ(ketrel::sim::framesOf(x.ecu->lineRecord()).size(), c.frames);
    EXPECT_EQ(x.linksLost > 0, c.linkLost);
    EXPECT_EQ(x.checksumErrors, c.checksumErrors);
    // Closing is left to the link supervision.
    EXPECT_TRUE(x.port->isOpen());
}

const Bytes kTesterPresentOk{0x7E};

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultyAnswer,
    testing::Values(
        // The message first, then the second attempt.
        FaultCase{"BadEchoChecksum", Fault::EchoBadChecksum, kTesterPresentOk, 2, true, 1, false},
        FaultCase{"BadReplyChecksum", Fault::ReplyBadChecksum, kTesterPresentOk, 2, true, 1, false},
        // A header that breaks off ends the request: no second attempt.
        FaultCase{"CutAfterFormat", Fault::ReplyCutAfterFormat, {}, 1, true, 0, true},
        FaultCase{"CutInHeader", Fault::ReplyCutInHeader, {}, 1, true, 0, true},
        // The lone bytes 7F and 00 fail the first attempt only.
        FaultCase{"Lone7F", Fault::Reply7F, kTesterPresentOk, 2, false, 0, false},
        FaultCase{"Lone00", Fault::Reply00, kTesterPresentOk, 2, false, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(NegativeResponse, FullNegativeResponseIsGivenBack)
{
    Exchange x;
    x.ecu->setService(0x21, [](const Bytes&, auto&) {
        return std::optional<Bytes>(Bytes{0x7F, 0x21, 0x12});
    });
    EXPECT_EQ(x.exchange->ZaprosTH({0x21, 0xF0}), (Bytes{0x7F, 0x21, 0x12}));
    EXPECT_EQ(x.frames().size(), 1u);
}

TEST(TwoFailedAttempts, DropTheLinkAndCloseThePort)
{
    Exchange x;
    x.ecu->injectFault(Fault::Reply7F);
    x.ecu->injectFault(Fault::Reply7F);

    EXPECT_TRUE(x.exchange->ZaprosTH({0x3E}).empty());
    EXPECT_EQ(x.frames().size(), 2u);
    EXPECT_EQ(x.linksLost, 1);
    EXPECT_FALSE(x.port->isOpen());
}

TEST(Refused, OversizedOrEmptyRequestIsNotSent)
{
    for (const Bytes& request : {Bytes(256, 0x3B), Bytes{}}) {
        Exchange x;
        EXPECT_TRUE(x.exchange->ZaprosTH(request).empty());
        EXPECT_TRUE(x.ecu->lineRecord().empty());
        EXPECT_EQ(x.linksLost, 0);
        EXPECT_TRUE(x.port->isOpen());
    }
}

// ---- Wake-up and discard-null ----

TEST(WakeUp, FastInitTimingAndDiscardNullForStartCommunicationOnly)
{
    Exchange x(false);

    ASSERT_EQ(x.exchange->ZaprosTH({0x81}), (Bytes{0xC1, 0xEF, 0x8F})) << describe(x.ecu->lineRecord());
    const TimePoint startEnded = x.clock.now();
    ASSERT_EQ(x.exchange->ZaprosTH({0x3E}), Bytes{0x7E});

    const auto record = x.ecu->lineRecord();
    ASSERT_EQ(record.size(), 3u) << describe(record);
    const LineEvent& wake = record[0];
    const LineEvent& start = record[1];
    const LineEvent& next = record[2];
    ASSERT_EQ(wake.kind, LineEvent::Kind::Break);
    EXPECT_EQ(wake.idleBefore, timing::kWakeIdle);
    EXPECT_EQ(wake.low, timing::kWakeLow);
    ASSERT_TRUE(wake.high.has_value());
    EXPECT_EQ(*wake.high, timing::kWakeHigh);
    EXPECT_TRUE(wake.discardNull);

    EXPECT_EQ(start.kind, LineEvent::Kind::Frame);
    EXPECT_EQ(start.bytes, (Bytes{0x81, 0x11, 0xF1, 0x81, 0x04}));
    EXPECT_TRUE(start.valid);
    EXPECT_TRUE(start.discardNull);
    EXPECT_EQ(next.kind, LineEvent::Kind::Frame);
    EXPECT_EQ(next.bytes, (Bytes{0x81, 0x11, 0xF1, 0x3E, 0xC1}));
    EXPECT_FALSE(next.discardNull);
    // The gap before an ordinary request, counted from the end of the start's exchange.
    EXPECT_EQ(next.start, startEnded + timing::kRequestGap);
    EXPECT_FALSE(x.port->discardNull());
}

TEST(WakeUp, SecondAttemptWakesTheEcuAgain)
{
    Exchange x(false);
    x.ecu->injectFault(Fault::NoAnswer);

    EXPECT_EQ(x.exchange->ZaprosTH({0x81}), (Bytes{0xC1, 0xEF, 0x8F})) << describe(x.ecu->lineRecord());
    const auto record = x.ecu->lineRecord();
    ASSERT_EQ(record.size(), 4u);
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(record[i].kind, LineEvent::Kind::Break);
        EXPECT_GE(record[i].idleBefore, timing::kWakeIdle);
        EXPECT_EQ(record[i].low, timing::kWakeLow);
        EXPECT_EQ(record[i + 1].bytes, (Bytes{0x81, 0x11, 0xF1, 0x81, 0x04}));
    }
}

// The pulse itself needs the real clock: its busy-wait may not come short, and stays close to the
// time asked for. 200 ms above it is far more than a preemption on a loaded two-core machine costs
// (loaded two cores: 0.0-0.001 ms over the time asked in 10 runs).
TEST(Delay, BusyWaitsAtLeastTheTimeGivenOnTheRealClock)
{
    KwpExchange exchange(std::make_unique<ketrel::sim::SimPort>(), ketrel::realClock());
    for (std::chrono::milliseconds ms : {0ms, 1ms, 25ms}) {
        const auto start = std::chrono::steady_clock::now();
        exchange.Delay(ms);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, ms);
        EXPECT_LT(took, ms + 200ms);
    }
}

// ---- The checksum message ----

TEST(ChecksumMessage, WorkerWaitsForTheBoxOnTheUiThreadThenTriesAgain)
{
    for (Fault fault : {Fault::EchoBadChecksum, Fault::ReplyBadChecksum}) {
        Bench bench;
        bench.link.setStreamOn(true);
        bench.link.messageHold = 150ms;
        bench.ecu->injectFault(fault);

        EXPECT_EQ(bench.link.ZaprosECU({0x3E}), kTesterPresentOk);

        const auto record = ketrel::sim::framesOf(bench.ecu->lineRecord());
        ASSERT_EQ(record.size(), 2u);
        EXPECT_FALSE(bench.link.linkUp());
        EXPECT_FALSE(bench.link.streamOn());
        EXPECT_TRUE(bench.link.portOpen());
        EXPECT_TRUE(bench.link.requestIdle());
        EXPECT_EQ(bench.link.checksumMessages, 1);
        EXPECT_EQ(bench.link.messagesOffUiThread, 0);
        EXPECT_GE(record[1].start, bench.link.lastMessageClosed)
            << "the worker went on before the box was closed";
    }
}

TEST(ChecksumMessage, DirectReadOnTheUiThreadShowsItInPlace)
{
    Bench bench;
    bench.ecu->injectFault(Fault::ReplyBadChecksum);
    KwpExchange& exchange = KwpLinkProbe::exchange(bench.link);
    exchange.SendBlockECU({0x3E});
    bench.clock.sleepFor(timing::kEchoPause);
    EXPECT_EQ(exchange.RecieveBlockECU(), Bytes{0x3E}) << "the echo";
    EXPECT_TRUE(bench.link.receiveFrameAfter(timing::kReplyPause).empty());
    EXPECT_EQ(bench.link.checksumMessages, 1);
    EXPECT_EQ(bench.link.messagesOffUiThread, 0);
    EXPECT_FALSE(bench.link.linkUp());
}

TEST(BrokenHeader, ADirectReadAbortsSilentlyAndDropsTheLink)
{
    Bench bench;
    bench.link.setStreamOn(true);
    bench.ecu->injectFault(Fault::ReplyCutAfterFormat);
    KwpExchange& exchange = KwpLinkProbe::exchange(bench.link);
    exchange.SendBlockECU({0x3E});
    bench.clock.sleepFor(timing::kEchoPause);
    ASSERT_EQ(exchange.RecieveBlockECU(), Bytes{0x3E});
    EXPECT_THROW(bench.link.receiveFrameAfter(timing::kReplyPause), ketrel::SilentAbort);
    EXPECT_FALSE(bench.link.linkUp());
    EXPECT_FALSE(bench.link.streamOn());
    EXPECT_TRUE(bench.link.portOpen());
    EXPECT_EQ(bench.link.checksumMessages, 0);
}

TEST(TwoFailedAttempts, TheLinkDropsBothFlagsAndThePort)
{
    Bench bench;
    bench.link.setStreamOn(true);
    bench.ecu->injectFault(Fault::Reply7F);
    bench.ecu->injectFault(Fault::Reply7F);

    EXPECT_TRUE(bench.link.ZaprosECU({0x3E}).empty());
    EXPECT_FALSE(bench.link.linkUp());
    EXPECT_FALSE(bench.link.streamOn());
    EXPECT_FALSE(bench.link.portOpen());
    EXPECT_TRUE(bench.link.requestIdle());
}

// ---- What ZaprosECU refuses ----

TEST(Refused, OversizedRequestTouchesNothing)
{
    Bench bench;
    bench.link.setStreamOn(true);
    EXPECT_TRUE(bench.link.ZaprosECU(Bytes(256, 0x3B)).empty());
    EXPECT_TRUE(bench.frames().empty());
    EXPECT_TRUE(bench.link.linkUp());
    EXPECT_TRUE(bench.link.streamOn());
    EXPECT_TRUE(bench.link.portOpen());
    EXPECT_TRUE(bench.link.requestIdle());
}

TEST(Refused, LinkDownOrPortClosedOrEmptyTouchesNothing)
{
    {
        Bench bench;
        bench.link.setLinkUp(false);
        EXPECT_TRUE(bench.link.ZaprosECU({0x3E}).empty());
        EXPECT_TRUE(bench.ecu->lineRecord().empty());
        EXPECT_TRUE(bench.link.portOpen());
        EXPECT_TRUE(bench.link.requestIdle());
    }
    {
        Bench bench;
        bench.link.closePort();
        EXPECT_TRUE(bench.link.ZaprosECU({0x3E}).empty());
        EXPECT_TRUE(bench.link.linkUp());
        EXPECT_TRUE(bench.link.requestIdle());
    }
    {
        Bench bench;
        EXPECT_TRUE(bench.link.ZaprosECU({}).empty());
        EXPECT_TRUE(bench.ecu->lineRecord().empty());
    }
}

// ---- The wait of ZaprosECU, on the real clock: its subject is the UI thread's event loop ----

TEST(NestedRequest, TimerHandlerDuringRequestGetsEmptyAndFirstEndsNormally)
{
    Bench bench(true, Time::Real);
    bool fired = false;
    bool idleInside = true;
    Bytes nested = {0xFF};
    std::chrono::steady_clock::duration nestedTook{};
    QTimer::singleShot(20ms, [&] {
        fired = true;
        const auto start = std::chrono::steady_clock::now();
        nested = bench.link.ZaprosECU({0x3E});
        nestedTook = std::chrono::steady_clock::now() - start;
        idleInside = bench.link.requestIdle();
    });

    const Bytes response = bench.link.ZaprosECU({0x3E});

    ASSERT_TRUE(fired) << "timers run during the wait";
    EXPECT_TRUE(nested.empty());
    // Loaded two cores: 0.002-0.004 ms in 10 runs; one that went on the line would take its frame's 5 ms
    // and the wait for the answer besides.
    EXPECT_LT(nestedTook, 5ms);
    EXPECT_FALSE(idleInside);
    EXPECT_EQ(response, Bytes{0x7E});
    EXPECT_TRUE(bench.link.requestIdle());
    EXPECT_EQ(bench.frames().size(), 1u);
}

TEST(PortClosedDuringRequest, WorkerEndsAtOnceWithEmptyResponse)
{
    Bench bench(true, Time::Real);
    bench.ecu->injectFault(FaultSpec{Fault::LateAnswer, 1, 3s});
    // The link supervision closes the port while the worker waits for the reply.
    QTimer::singleShot(200ms, [&] { bench.link.closePort(); });

    const auto start = std::chrono::steady_clock::now();
    const Bytes response = bench.link.ZaprosECU({0x3E});
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(response.empty());
    // Loaded two cores: 201-207 ms in 10 runs, against the 3 s the late answer would take.
    EXPECT_LT(took, 1000ms);
    EXPECT_EQ(bench.frames().size(), 1u);
    EXPECT_TRUE(bench.link.requestIdle());
}

// ---- The worker ----

TEST(Worker, RunsTheExchangeOnAThreadNamedKWPEngine)
{
    Exchange x;
    std::string name;
    ZaprosThread worker([&] {
        name = ketrel::currentThreadName();
        return x.exchange->ZaprosTH({0x3E});
    });
    worker.start(QThread::HighPriority);
    ASSERT_TRUE(worker.wait(5000));
    EXPECT_EQ(name, "KWPEngine");
    EXPECT_EQ(worker.result(), Bytes{0x7E});
}

TEST(Worker, AJobThatThrowsGivesAnEmptyResult)
{
    Exchange x;
    // A header that breaks off throws out of the exchange.
    x.ecu->injectFault(Fault::ReplyCutInHeader);
    ZaprosThread worker([&x] { return x.exchange->ZaprosTH({0x3E}); });
    worker.start();
    ASSERT_TRUE(worker.wait(5000));
    EXPECT_TRUE(worker.result().empty());
    // No second attempt after the break-off.
    EXPECT_EQ(x.frames().size(), 1u);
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
        bench.link.setLinkUp(!c.up);
        KwpLinkProbe::setLastResponse(bench.link, c.last);
        bench.link.updateLinkState(0x21);
        EXPECT_EQ(bench.link.linkUp(), c.up) << testing::PrintToString(c.last);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
