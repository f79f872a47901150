/*
 * Checks the simulated control unit against exact bytes and exact times, with no port and no real
 * clock. Line owns an AdapterLineEcu and a time that moves when a test sends or waits; it feeds
 * tester bytes in and collects echo and reply as one stream. Expected values are therefore usually
 * the sent frame followed by the reply. A test that needs a session calls startSession first,
 * which sends the wake-up pattern and drops its output. Faults are set before the request they are
 * to hit, and a wait then carries the clock past the reply.
 */
#include "sim/SimEcu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using ketrel::Bytes;
using namespace ketrel::sim;

namespace
{

// A frame is a format byte, target, source, data and a checksum, the sum of the bytes before it
// modulo 256. The low six bits of 0x81 announce one data byte, and 0x81 + 0x11 + 0xF1 + 0x81 =
// 0x204 gives the checksum 0x04. Replies carry the two addresses swapped.
const Bytes kStartFrame{0x81, 0x11, 0xF1, 0x81, 0x04};
const Bytes kTesterPresentFrame{0x81, 0x11, 0xF1, 0x3E, 0xC1};
const Bytes kStopFrame{0x81, 0x11, 0xF1, 0x82, 0x05};
const Bytes kStartReply{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
const Bytes kTesterPresentReply{0x81, 0xF1, 0x11, 0x7E, 0x01};

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

Bytes values(const std::vector<TimedByte>& out)
{
    Bytes v;
    for (const TimedByte& b : out)
        v.push_back(b.value);
    return v;
}

// Drives the model with made-up times, so that timing rules are checked to the microsecond.
class Line
{
public:
    explicit Line(EcuConfig config = {}) : ecu(config) { ecu.lineOpened(now); }

    // The frame's bytes back to back from now on; now moves to the end of its last byte.
    void send(const Bytes& frame)
    {
        // testerByte gets the time at which a byte starts, while output is stamped with the time
        // at which a byte ends. The echo of a byte started at t is stamped t + kByteTime, so the
        // last one carries lastEnd.
        for (std::uint8_t b : frame) {
            ecu.testerByte(b, now);
            now += kByteTime;
        }
        lastEnd = now;
    }
    void wait(Duration d) { now += d; }
    // The two edges of the break are separate calls with now moved between them, because the model
    // measures the pulse from their times. The defaults form a pattern that it accepts.
    void wakeUp(Duration idle = 300ms, Duration low = 25ms, Duration high = 25ms)
    {
        wait(idle);
        ecu.breakChanged(true, now);
        wait(low);
        ecu.breakChanged(false, now);
        wait(high);
        send(kStartFrame);
    }
    // Wakes up and drops everything received so far.
    void startSession()
    {
        // takeOutput is given no time, so the 100 ms are there for the clock: they move now past
        // the start reply, and the next frame does not begin while the unit is still sending. The
        // timeout tests below count them in.
        wakeUp();
        wait(100ms);
        ecu.takeOutput();
    }
    Bytes received() { return values(ecu.takeOutput()); }

    AdapterLineEcu ecu;
    TimePoint now = TimePoint{} + 1h;
    TimePoint lastEnd{};
};

struct WakeCase {
    const char* name;
    Duration idle, low, high;
    bool accepted;
};

class WakeUp : public testing::TestWithParam<WakeCase>
{
};

TEST_P(WakeUp, StartCommunicationAnsweredOnlyAfterTheFastInitPattern)
{
    const WakeCase& c = GetParam();
    Line line;
    line.wakeUp(c.idle, c.low, c.high);
    line.wait(100ms);
    // The adapter's 0x00 at the end of the break, the echo, then the ECU's key bytes if it woke.
    const Bytes expected = concat(concat({0x00}, kStartFrame), c.accepted ? kStartReply : Bytes{});
    EXPECT_EQ(line.received(), expected);
    EXPECT_EQ(line.ecu.sessionActive(line.now), c.accepted);
}

// Idle must reach 300 ms, and 2 s is not too long; low and high must each lie within 1 ms of 25
// ms. So 24 ms and 26 ms pass, while 23.9 ms and 26.1 ms fail. Each refused case breaks just one
// of the three times.
INSTANTIATE_TEST_SUITE_P(Timing, WakeUp,
                         testing::Values(WakeCase{"nominal", 300ms, 25ms, 25ms, true},
                                         WakeCase{"longIdle", 2s, 25ms, 25ms, true},
                                         WakeCase{"edgesOfTolerance", 300ms, 24ms, 26ms, true},
                                         WakeCase{"idleTooShort", 290ms, 25ms, 25ms, false},
                                         WakeCase{"shortBreak", 300ms, 10ms, 25ms, false},
                                         WakeCase{"longBreak", 300ms, 26100us, 25ms, false},
                                         WakeCase{"shortHigh", 300ms, 25ms, 23900us, false},
                                         WakeCase{"longHigh", 300ms, 25ms, 40ms, false}),
                         [](const testing::TestParamInfo<WakeCase>& i) { return std::string(i.param.name); });

TEST(EcuWakeUp, StartCommunicationWithoutBreakIsRefused)
{
    Line line;
    line.wait(1s);
    line.send(kStartFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), kStartFrame);
}

TEST(EcuWakeUp, IdleCountsFromTheLastLineActivity)
{
    Line line;
    line.wait(1s);
    line.send(kTesterPresentFrame); // unanswered, but the line was busy
    // More than 1.2 s have passed since the line opened, but 200 ms since the last byte. Counting
    // idle time from the opening would wrongly accept this wake-up.
    line.wakeUp(200ms);
    line.wait(100ms);
    EXPECT_FALSE(line.ecu.sessionActive(line.now));
}

TEST(EcuWakeUp, WithoutBreakRequirementIdleAloneWakes)
{
    EcuConfig config;
    config.requireBreak = false;
    Line line(config);
    line.wait(300ms);
    line.send(kStartFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), concat(kStartFrame, kStartReply));
}

TEST(EcuReply, ComesP2AfterTheRequestAtLineSpeed)
{
    Line line;
    line.ecu.setP2(40ms);
    line.startSession();
    line.send(kTesterPresentFrame);
    line.wait(200ms);
    const std::vector<TimedByte> out = line.ecu.takeOutput();
    ASSERT_EQ(out.size(), 10u);
    // Entries 0 to 4 are the echo, 5 to 9 the reply. Echo byte 0 ends four byte times before
    // lastEnd and byte 4 at lastEnd itself; reply byte 0 ends one byte time after the 40 ms pause.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i].at, line.lastEnd - kByteTime * (4 - i)) << "echo byte " << i;
        EXPECT_EQ(out[5 + i].at, line.lastEnd + 40ms + kByteTime * (i + 1)) << "reply byte " << i;
    }
}

struct ServiceCase {
    const char* name;
    Bytes request;
    Bytes reply;
};

class Services : public testing::TestWithParam<ServiceCase>
{
};

TEST_P(Services, InSessionAnswers)
{
    Line line;
    line.startSession();
    line.send(GetParam().request);
    line.wait(100ms);
    EXPECT_EQ(line.received(), concat(GetParam().request, GetParam().reply));
}

// The otherTarget and lengthByteZero frames have correct checksums, for example 0x81 + 0x12 + 0xF1
// + 0x3E = 0x1C2 for 0xC2, so address and length alone keep them unanswered. In longForm, zero in
// the low six bits moves the length to a fourth header byte; the reply still uses the short form.
// An empty reply means that just the echo is expected.
INSTANTIATE_TEST_SUITE_P(
    Frames, Services,
    testing::Values(ServiceCase{"testerPresent", kTesterPresentFrame, kTesterPresentReply},
                    ServiceCase{"stop", kStopFrame, {0x81, 0xF1, 0x11, 0xC2, 0x45}},
                    ServiceCase{"unknownService",
                                {0x82, 0x11, 0xF1, 0x23, 0x01, 0xA8},
                                {0x83, 0xF1, 0x11, 0x7F, 0x23, 0x11, 0x38}},
                    ServiceCase{"badChecksum", {0x81, 0x11, 0xF1, 0x3E, 0xC2}, {}},
                    ServiceCase{"otherTarget", {0x81, 0x12, 0xF1, 0x3E, 0xC2}, {}},
                    ServiceCase{"lengthByteZero", {0x80, 0x11, 0xF1, 0x00, 0x82}, {}},
                    ServiceCase{"longForm", {0x80, 0x11, 0xF1, 0x01, 0x3E, 0xC1}, kTesterPresentReply}),
    [](const testing::TestParamInfo<ServiceCase>& i) { return std::string(i.param.name); });

TEST(EcuSession, EndsAfterTimeoutAndNeedsANewWakeUp)
{
    EcuConfig config;
    config.sessionTimeout = 300ms;
    Line line(config);
    line.startSession();

    line.wait(190ms); // with the 100 ms after the wake-up, the keep-alive comes just in time
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), concat(kTesterPresentFrame, kTesterPresentReply));

    line.wait(240ms); // 310 ms since the end of the last reply, 5 bytes P2 after its request
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), kTesterPresentFrame);
    // This comes 100 ms after the ignored request, well inside the 300 ms, so it would be answered
    // if that request had restarted the timer.
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), kTesterPresentFrame) << "an unanswered request does not revive the session";

    line.wakeUp();
    line.wait(100ms);
    EXPECT_EQ(line.received(), concat(concat({0x00}, kStartFrame), kStartReply));
}

// Counted from the end of the last reply, with no grace.
TEST(EcuSession, DefaultTimeoutIsFiveSecondsExactly)
{
    Line line;
    line.startSession();
    // With the 100 ms in startSession, this request begins 5 s after the start frame ended. It is
    // still in time because the timeout runs from the end of the start reply, P2 and seven byte
    // times later.
    line.wait(4900ms);
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), concat(kTesterPresentFrame, kTesterPresentReply));
    // Worked out from lastEnd, since now is already past the reply. The limit is inclusive: the
    // session is active at 5000 ms and over one microsecond later.
    const TimePoint replyEnd =
        line.lastEnd + kDefaultP2 + kByteTime * static_cast<long>(kTesterPresentReply.size());
    EXPECT_TRUE(line.ecu.sessionActive(replyEnd + 5000ms));
    EXPECT_FALSE(line.ecu.sessionActive(replyEnd + 5000ms + 1us));
}

TEST(EcuSession, StopCommunicationEndsIt)
{
    Line line;
    line.startSession();
    line.send(kStopFrame);
    line.wait(100ms);
    line.received();
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), kTesterPresentFrame);
}

TEST(EcuSession, RequestsBeforeWakeUpGetOnlyTheEcho)
{
    Line line;
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), kTesterPresentFrame);
}

// An adapter off the car's connector has no supply: no echo, not even the 0x00 of the break, and
// no unit hears the wake-up. With the ignition off the adapter still echoes, the unit stays silent.
TEST(EcuPower, OffTheCarNothingComesBackAndIgnitionOffOnlyTheEcho)
{
    EcuConfig offCar;
    offCar.adapterOnCar = false;
    Line unplugged(offCar);
    unplugged.wakeUp();
    unplugged.wait(100ms);
    EXPECT_EQ(unplugged.received(), Bytes{});
    EXPECT_FALSE(unplugged.ecu.sessionActive(unplugged.now));

    EcuConfig ignitionOff;
    ignitionOff.ignitionOn = false;
    Line off(ignitionOff);
    std::string why;
    off.ecu.setFrameListener(
        [&why](AdapterLineEcu::FrameSource, const Bytes&, TimePoint, bool taken, std::string_view whyNot) {
            if (!taken)
                why = std::string(whyNot);
        });
    off.wakeUp();
    off.wait(100ms);
    EXPECT_EQ(off.received(), concat(Bytes{0x00}, kStartFrame));
    EXPECT_FALSE(off.ecu.sessionActive(off.now));
    EXPECT_EQ(why, "the ignition is off");
}

TEST(EcuFrames, ReplyFormByLength)
{
    // 63 is the largest length that fits the low six bits of the format byte (0x80 + 63 = 0xBF).
    // From 64 on the format byte stays 0x80 and a fourth byte holds the length, so 255 data bytes
    // make a reply of 260.
    for (std::size_t n : {std::size_t{63}, std::size_t{64}, std::size_t{255}}) {
        Line line;
        Bytes data(n);
        for (std::size_t i = 0; i < n; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7);
        // The handler's bytes go out unchanged between header and checksum. No service byte is
        // added, so data[0] is expected straight after the header.
        line.ecu.setService(
            0x21, [data](const Bytes&, AdapterLineEcu::Context&) { return std::optional<Bytes>(data); });
        line.startSession();
        line.send({0x82, 0x11, 0xF1, 0x21, 0xF0, 0x95});
        line.wait(1s);
        const Bytes out = line.received();
        const Bytes reply(out.begin() + 6, out.end());
        const Bytes header = n <= 63 ? Bytes{static_cast<std::uint8_t>(0x80 + n), 0xF1, 0x11}
                                     : Bytes{0x80, 0xF1, 0x11, static_cast<std::uint8_t>(n)};
        ASSERT_EQ(reply.size(), header.size() + n + 1) << n;
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + static_cast<long>(header.size())), header) << n;
        EXPECT_EQ(Bytes(reply.begin() + static_cast<long>(header.size()), reply.end() - 1), data) << n;
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < reply.size(); ++i)
            sum += reply[i];
        EXPECT_EQ(reply.back(), sum % 256) << n;
    }
}

TEST(EcuFrames, AGapEndsAnUnfinishedFrame)
{
    Line line;
    line.startSession();
    // 0x83 announces three data bytes, seven bytes for the whole frame. Without the gap rule the
    // five bytes of the next request would complete it (2 + 5 = 7), and that request would go
    // unanswered.
    line.send({0x83, 0x11}); // cut off
    line.wait(30ms);
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), concat(concat({0x83, 0x11}, kTesterPresentFrame), kTesterPresentReply));
    const LineRecord frames = framesOf(line.ecu.lineRecord());
    // Must stop the test on failure, because size() - 2 would wrap around on a shorter list.
    // Counting from the back skips the start frame, which is recorded too.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2].bytes, (Bytes{0x83, 0x11}));
    EXPECT_FALSE(frames[frames.size() - 2].valid);
    EXPECT_EQ(frames.back().bytes, kTesterPresentFrame);
    EXPECT_TRUE(frames.back().valid);
}

TEST(EcuFrames, FixedReplyAnswersAnyCompleteRequestRaw)
{
    Line line;
    const Bytes raw{0x80, 0xF1, 0x11, 0x00, 0x82};
    line.ecu.setFixedReply(raw);
    line.send(kTesterPresentFrame); // no session needed
    line.wait(100ms);
    EXPECT_EQ(line.received(), concat(kTesterPresentFrame, raw));
    // Without the fixed reply the request goes unanswered, so the earlier answer did not open a
    // session.
    line.ecu.setFixedReply(std::nullopt);
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), kTesterPresentFrame);
}

struct FaultCase {
    const char* name;
    FaultSpec fault;
    Bytes received; // echo and reply of one TesterPresent
};

class Faults : public testing::TestWithParam<FaultCase>
{
};

TEST_P(Faults, HitOneRequestOnly)
{
    Line line;
    line.startSession();
    // The second request below goes out with nothing queued and no new wake-up. Its answer shows
    // that the fault was used up and that the session outlived it.
    line.ecu.injectFault(GetParam().fault);
    line.send(kTesterPresentFrame);
    line.wait(200ms);
    EXPECT_EQ(line.received(), GetParam().received);

    line.send(kTesterPresentFrame);
    line.wait(200ms);
    EXPECT_EQ(line.received(), concat(kTesterPresentFrame, kTesterPresentReply))
        << "the next request is served";
}

// Objects of one source file are initialised in the order of their definition, so this copy has to
// stay below kTesterPresentFrame.
const Bytes kEcho = kTesterPresentFrame;

// In echoBadChecksum the unit still answers: it takes the request as sent, and just the echo
// changes from 0xC1 to 0xC2. The reply7F and reply00 frames replace the service byte and keep a
// matching checksum, 0x81 + 0xF1 + 0x11 + 0x7F = 0x202 giving 0x02. The late case shows the usual
// bytes; its delay is measured in the next test.
INSTANTIATE_TEST_SUITE_P(
    OneShot, Faults,
    testing::Values(FaultCase{"noEcho", {Fault::NoEcho}, kTesterPresentReply},
                    FaultCase{"noAnswer", {Fault::NoAnswer}, kEcho},
                    FaultCase{"echoBadChecksum",
                              {Fault::EchoBadChecksum},
                              concat({0x81, 0x11, 0xF1, 0x3E, 0xC2}, kTesterPresentReply)},
                    FaultCase{"replyBadChecksum",
                              {Fault::ReplyBadChecksum},
                              concat(kEcho, {0x81, 0xF1, 0x11, 0x7E, 0x02})},
                    FaultCase{"fourJunkBytes",
                              {Fault::JunkBeforeReply, 4},
                              concat(kEcho, concat({0x21, 0x22, 0x23, 0x24}, kTesterPresentReply))},
                    FaultCase{"cutAfterFormat", {Fault::ReplyCutAfterFormat}, concat(kEcho, {0x81})},
                    FaultCase{"cutInHeader", {Fault::ReplyCutInHeader}, concat(kEcho, {0x81, 0xF1})},
                    FaultCase{"reply7F", {Fault::Reply7F}, concat(kEcho, {0x81, 0xF1, 0x11, 0x7F, 0x02})},
                    FaultCase{"reply00", {Fault::Reply00}, concat(kEcho, {0x81, 0xF1, 0x11, 0x00, 0x83})},
                    FaultCase{"late", {Fault::LateAnswer, 1, 50ms}, concat(kEcho, kTesterPresentReply)}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST(EcuFaults, LateAnswerAndNoiseTiming)
{
    Line line;
    line.startSession();
    line.ecu.injectFault({Fault::LateAnswer, 1, 50ms});
    line.send(kTesterPresentFrame);
    line.wait(200ms);
    std::vector<TimedByte> out = line.ecu.takeOutput();
    ASSERT_EQ(out.size(), 10u);
    // Entry 5 is the first reply byte. The 50 ms are added to P2 and do not replace it.
    EXPECT_EQ(out[5].at, line.lastEnd + kDefaultP2 + 50ms + kByteTime);

    line.ecu.injectFault({Fault::Noise, 3});
    line.send(kTesterPresentFrame);
    line.wait(200ms);
    out = line.ecu.takeOutput();
    ASSERT_EQ(out.size(), 13u);
    const Bytes v = values(out);
    EXPECT_EQ(Bytes(v.begin() + 8, v.end()), kTesterPresentReply);
    // Entries 5 to 7 are the noise. Each must end after the echo and before the first reply byte
    // starts, one byte time ahead of out[8].at.
    for (std::size_t i = 5; i < 8; ++i) {
        EXPECT_GT(out[i].at, out[4].at);
        EXPECT_LT(out[i].at, out[8].at - kByteTime);
    }
}

TEST(EcuFaults, QueueAppliesInOrderAheadOfThePicker)
{
    Line line;
    line.startSession();
    line.ecu.injectFault(Fault::NoAnswer);
    line.ecu.injectFault(Fault::NoEcho);
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), kEcho);
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), kTesterPresentReply);

    // The picker gives its fault for each request that finds the queue empty, hence three
    // unanswered requests in a row. The queued NoEcho still goes first, although it was added
    // later.
    line.ecu.setFaultPicker([] { return std::optional<FaultSpec>(FaultSpec{Fault::NoAnswer, 1, {}}); });
    line.ecu.injectFault(Fault::NoEcho);
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), kTesterPresentReply);
    for (int i = 0; i < 3; ++i) {
        line.send(kTesterPresentFrame);
        line.wait(100ms);
        EXPECT_EQ(line.received(), kEcho);
    }
    // Takes away the picker as well; otherwise this request would get just its echo.
    line.ecu.clearFaults();
    line.send(kTesterPresentFrame);
    line.wait(100ms);
    EXPECT_EQ(line.received(), concat(kEcho, kTesterPresentReply));
}

TEST(EcuLineRecord, HoldsFramesIdleTimesBreaksAndDiscardNull)
{
    Line line;
    line.wait(400ms);
    line.ecu.discardNullChanged(true);
    line.ecu.breakChanged(true, line.now);
    line.wait(25ms);
    line.ecu.breakChanged(false, line.now);
    // 24 ms is within the tolerance, so the start frame is answered. The idle time of rec[2]
    // depends on that, as it counts from the end of the reply.
    line.wait(24ms);
    const TimePoint startAt = line.now;
    line.send(kStartFrame);
    line.wait(100ms); // the reply ends 25 ms + 7 bytes after the request
    line.ecu.discardNullChanged(false);
    line.send(kTesterPresentFrame);

    const LineRecord rec = line.ecu.lineRecord();
    // Break, start frame, tester present: the unit's reply gets no entry of its own, though it
    // counts as line activity for the next idle time.
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0].kind, LineEvent::Kind::Break);
    EXPECT_EQ(rec[0].idleBefore, 400ms);
    EXPECT_EQ(rec[0].low, 25ms);
    ASSERT_TRUE(rec[0].high.has_value());
    EXPECT_EQ(*rec[0].high, 24ms);
    EXPECT_TRUE(rec[0].discardNull);

    EXPECT_EQ(rec[1].kind, LineEvent::Kind::Frame);
    EXPECT_EQ(rec[1].bytes, kStartFrame);
    EXPECT_EQ(rec[1].start, startAt);
    EXPECT_EQ(rec[1].idleBefore, 24ms);
    EXPECT_TRUE(rec[1].discardNull);
    EXPECT_TRUE(rec[1].valid);

    EXPECT_EQ(rec[2].bytes, kTesterPresentFrame);
    EXPECT_EQ(rec[2].idleBefore, 100ms - kDefaultP2 - 7 * kByteTime);
    EXPECT_FALSE(rec[2].discardNull);

    EXPECT_EQ(line.ecu.framesSent(), (std::vector<Bytes>{kStartFrame, kTesterPresentFrame}));
}

} // namespace
