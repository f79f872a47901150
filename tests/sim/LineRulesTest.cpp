// The unit as a tester that no one here wrote sees it: raw frames in, frames or silence out, with
// their timing, on made-up times.

#include "sim/SimEcu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ketrel::Bytes;
using namespace ketrel::sim;

namespace
{

// The last byte is the sum of those before it, modulo 256: 0x81 + 0x11 + 0xF1 + 0x3E = 0x1C1, so
// 0xC1. The low bits of 0x81 give one data byte; target and source follow.
const Bytes kTesterPresentFrame{0x81, 0x11, 0xF1, 0x3E, 0xC1};
// Target and source change places, and the service byte comes back with 0x40 added: 0x3E becomes
// 0x7E.
const Bytes kTesterPresentReply{0x81, 0xF1, 0x11, 0x7E, 0x01};
const Bytes kStartReply{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};

struct Dropped {
    Bytes frame;
    std::string why;
};

// A tester on the line with its own pauses between bytes; keeps what the unit sent and dropped.
class Tester
{
public:
    // The listener holds `this`, so a Tester has to stay where it was built. Of the unit's frames
    // it keeps the start times, of the tester's frames those not taken; a request that was taken
    // leaves no entry.
    Tester()
    {
        ecu.lineOpened(now);
        ecu.setFrameListener([this](AdapterLineEcu::FrameSource source, const Bytes& frame, TimePoint start,
                                    bool taken, std::string_view why) {
            if (source == AdapterLineEcu::FrameSource::Ecu)
                replyStarts.push_back(start);
            else if (!taken)
                dropped.push_back({frame, std::string(why)});
        });
    }

    // `gap` runs from the end of one byte to the start of the next. The unit is told the time at
    // which a byte starts, and `lastEnd` is when the last one is over: five bytes with 8 ms gaps
    // take five byte times plus 32 ms.
    void send(const Bytes& frame, Duration gap = Duration::zero())
    {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (i > 0)
                now += gap;
            ecu.testerByte(frame[i], now);
            now += kByteTime;
        }
        lastEnd = now;
    }
    // Unlike a plain change of `now`, this lets the unit act on the time gone by, such as dropping
    // an unfinished frame.
    void wait(Duration d)
    {
        now += d;
        ecu.timePassed(now);
    }
    // Idle line, 25 ms of break, 25 ms of rest. The request has to follow at once, as the last 25
    // ms are already counted in `now`.
    void wakeUp()
    {
        wait(300ms);
        ecu.breakChanged(true, now);
        now += 25ms;
        ecu.breakChanged(false, now);
        now += 25ms;
    }
    // What came back after the echo of `sent` bytes, once the line has been quiet for a while.
    Bytes answer(std::size_t sent)
    {
        // Long enough for the replies in these tests to finish, and far below the 5 s session
        // limit, so asking for an answer does not end a session.
        wait(300ms);
        Bytes all;
        for (const TimedByte& b : ecu.takeOutput())
            all.push_back(b.value);
        // The echo is cut off by count and not compared. The minimum keeps the range valid when
        // fewer bytes came back than were sent.
        const std::size_t echo = std::min(sent, all.size());
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(echo), all.end());
    }
    // Puts the unit in session directly, with no wake-up or StartCommunication on the line.
    // `lastEnd` is set too, so a test can reckon the session limit from here before it has sent
    // anything.
    void startSession()
    {
        ecu.startSession(now);
        lastEnd = now;
        wait(100ms);
    }

    AdapterLineEcu ecu;
    // Moves only through the methods above or when a test sets it, so no test depends on the real
    // clock.
    TimePoint now = TimePoint{} + 1h;
    TimePoint lastEnd{};
    std::vector<TimePoint> replyStarts;
    std::vector<Dropped> dropped;
};

struct GapCase {
    const char* name;
    Duration gap;
    bool answered;
};

class P4 : public testing::TestWithParam<GapCase>
{
};

TEST_P(P4, PausesBetweenRequestBytesUpToP4MaxKeepTheFrame)
{
    const GapCase& c = GetParam();
    Tester t;
    t.startSession();
    t.send(kTesterPresentFrame, c.gap);
    t.wait(1ms); // within P2: nothing dropped yet, unless the pauses were too long
    // With pauses that are too long, bytes two to five each show that the one before was
    // abandoned, which makes four drops. The fifth byte is still waiting, as only 1 ms has passed
    // since it ended.
    EXPECT_EQ(t.dropped.size(), c.answered ? 0u : 4u);
    EXPECT_EQ(t.answer(kTesterPresentFrame.size()), c.answered ? kTesterPresentReply : Bytes{});
    if (c.answered) {
        ASSERT_EQ(t.replyStarts.size(), 1u);
        EXPECT_EQ(t.replyStarts[0], t.lastEnd + kDefaultP2) << "P2 counts from the request's last byte";
        return;
    }
    // Every byte was its own unfinished frame; the last went when the line stayed quiet past P4max.
    ASSERT_EQ(t.dropped.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t.dropped[i].frame, Bytes{kTesterPresentFrame[i]});
        EXPECT_NE(t.dropped[i].why.find("unfinished"), std::string::npos) << t.dropped[i].why;
    }
}

// The limit itself still counts as within: a pause of exactly 20 ms keeps the frame, one of 25 ms
// breaks it up.
INSTANTIATE_TEST_SUITE_P(Gaps, P4,
                         testing::Values(GapCase{"backToBack", 0ms, true}, GapCase{"eightMs", 8ms, true},
                                         GapCase{"nineteenMs", 19ms, true}, GapCase{"atP4Max", 20ms, true},
                                         GapCase{"twentyFiveMs", 25ms, false}),
                         [](const testing::TestParamInfo<GapCase>& i) { return std::string(i.param.name); });

TEST(P4, AFrameEndsAtItsLengthNotAtAPause)
{
    // Two requests with no pause between them are two requests.
    Tester t;
    t.startSession();
    Bytes twice = kTesterPresentFrame;
    twice.insert(twice.end(), kTesterPresentFrame.begin(), kTesterPresentFrame.end());
    t.send(twice);
    t.wait(500ms);
    EXPECT_EQ(t.replyStarts.size(), 2u);
    EXPECT_TRUE(t.dropped.empty());
}

// Silence comes in two kinds: a frame that is taken but wants no response has an empty reply and a
// null `why`, while a dropped one has an empty reply and a reason.
struct FrameCase {
    const char* name;
    Bytes request;
    Bytes reply;     // empty: silence
    const char* why; // in the drop's reason, for frames not taken
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeaderForms : public testing::TestWithParam<FrameCase>
{
};

TEST_P(HeaderForms, InSession)
{
    const FrameCase& c = GetParam();
    Tester t;
    t.startSession();
    t.send(c.request);
    EXPECT_EQ(t.answer(c.request.size()), c.reply);
    if (!c.why) {
        // The message is built only when the check fails, so front() is not reached while the list
        // is empty.
        EXPECT_TRUE(t.dropped.empty()) << t.dropped.front().why;
        return;
    }
    ASSERT_EQ(t.dropped.size(), 1u);
    EXPECT_EQ(t.dropped[0].frame, c.request);
    EXPECT_NE(t.dropped[0].why.find(c.why), std::string::npos) << t.dropped[0].why;
}

// The key bytes EF 8F offer the format byte with the length or a length byte, each with or without
// target and source; a request without addresses is answered without them.
const FrameCase kFrameCases[] = {
    {"addressed", kTesterPresentFrame, kTesterPresentReply, nullptr},
    {"addressedLengthByte", {0x80, 0x11, 0xF1, 0x01, 0x3E, 0xC1}, kTesterPresentReply, nullptr},
    {"noAddresses", {0x01, 0x3E, 0x3F}, {0x01, 0x7E, 0x7F}, nullptr},
    {"noAddressesLengthByte", {0x00, 0x01, 0x3E, 0x3F}, {0x01, 0x7E, 0x7F}, nullptr},
    {"functional", {0xC1, 0x33, 0xF1, 0x3E, 0x23}, kTesterPresentReply, nullptr},
    {"functionalLengthByte", {0xC0, 0x33, 0xF1, 0x01, 0x3E, 0x23}, kTesterPresentReply, nullptr},
    {"otherTester", {0x81, 0x11, 0xF5, 0x3E, 0xC5}, {0x81, 0xF5, 0x11, 0x7E, 0x05}, nullptr},
    {"responseRequired", {0x82, 0x11, 0xF1, 0x3E, 0x01, 0xC3}, kTesterPresentReply, nullptr},
    {"noResponseRequired", {0x82, 0x11, 0xF1, 0x3E, 0x02, 0xC4}, {}, nullptr},
    {"noResponseRequiredFunctional", {0xC2, 0x33, 0xF1, 0x3E, 0x02, 0x26}, {}, nullptr},
    {"badChecksum", {0x81, 0x11, 0xF1, 0x3E, 0xC2}, {}, "bad checksum"},
    {"badChecksumNoAddresses", {0x01, 0x3E, 0x40}, {}, "bad checksum"},
    {"otherTarget", {0x81, 0x12, 0xF1, 0x3E, 0xC2}, {}, "other target: 0x12"},
    {"otherFunctionalTarget", {0xC1, 0x34, 0xF1, 0x3E, 0x24}, {}, "other target: 0x34"},
    {"functionalReadRecord", {0xC2, 0x33, 0xF1, 0x21, 0xF0, 0xF7}, {}, "functional address"},
    {"exceptionMode", {0x41, 0x11, 0xF1, 0x3E, 0x81}, {}, "header form"},
    {"lengthByteZero", {0x80, 0x11, 0xF1, 0x00, 0x82}, {}, "no data"},
};

// Apart from the two bad-checksum rows, the frames end in the right sum, so the named reason is
// the only ground for a drop. For otherTarget, 0x81 + 0x12 + 0xF1 + 0x3E = 0x1C2, so 0xC2 is
// correct there, while the same last byte is wrong for target 0x11.
INSTANTIATE_TEST_SUITE_P(Frames, HeaderForms, testing::ValuesIn(kFrameCases),
                         [](const testing::TestParamInfo<FrameCase>& i) {
                             // The name becomes part of the test's name, so it has to be unique in
                             // its table and made of letters, digits and underscores.
                             return std::string(i.param.name);
                         });

TEST(HeaderForms, ALongRequestWithoutAddressesGetsALongReplyWithout)
{
    Tester t;
    const Bytes data(100, 0x5A);
    // The handler is given the data bytes from the service byte on, without header or checksum. It
    // swaps the service byte for 0x71 and returns the other 100 unchanged, so the reply is as long
    // as the request.
    t.ecu.setService(0x31, [data](const Bytes& request, AdapterLineEcu::Context&) {
        Bytes reply{0x71};
        reply.insert(reply.end(), request.begin() + 1, request.end());
        return std::optional<Bytes>(reply);
    });
    t.startSession();
    // 101 is the service byte plus 100 data bytes. That is more than the 63 which fit in the low
    // six bits of the format byte, so those bits are zero and the length has its own byte.
    Bytes request{0x00, 101, 0x31};
    request.insert(request.end(), data.begin(), data.end());
    // The sum covers the bytes present so far; it is worked out before the vector grows by the
    // checksum itself.
    request.push_back(checksum(request, request.size()));
    t.send(request);
    const Bytes reply = t.answer(request.size());
    // Format and length byte, 101 data bytes, checksum: 104 in all.
    ASSERT_EQ(reply.size(), 2u + 101u + 1u);
    EXPECT_EQ(reply[0], 0x00);
    EXPECT_EQ(reply[1], 101);
    EXPECT_EQ(reply[2], 0x71);
    EXPECT_EQ(reply.back(), checksum(reply, reply.size() - 1));
}

struct WakeFormCase {
    const char* name;
    Bytes start;
    Bytes reply;
};

class StartCommunicationForms : public testing::TestWithParam<WakeFormCase>
{
};

TEST_P(StartCommunicationForms, AnsweredFromTheUnitsOwnAddressAfterTheWakeUp)
{
    const WakeFormCase& c = GetParam();
    Tester t;
    t.wakeUp();
    t.send(c.start);
    // The adapter's 0x00 at the end of the break comes ahead of the echo.
    EXPECT_EQ(t.answer(c.start.size() + 1), c.reply);
    EXPECT_TRUE(t.ecu.sessionActive(t.now));
    EXPECT_TRUE(t.dropped.empty());
}

// The functional request goes to 0x33, yet its reply names 0x11 as the source. Without addresses
// the reply has just its length in front, and its sum is 0x03 + 0xC1 + 0xEF + 0x8F = 0x242, so
// 0x42.
INSTANTIATE_TEST_SUITE_P(
    Forms, StartCommunicationForms,
    testing::Values(WakeFormCase{"physical", {0x81, 0x11, 0xF1, 0x81, 0x04}, kStartReply},
                    WakeFormCase{"functional", {0xC1, 0x33, 0xF1, 0x81, 0x66}, kStartReply},
                    WakeFormCase{"noAddresses", {0x01, 0x81, 0x82}, {0x03, 0xC1, 0xEF, 0x8F, 0x42}}),
    [](const testing::TestParamInfo<WakeFormCase>& i) { return std::string(i.param.name); });

TEST(StartCommunicationForms, WithoutTheWakeUpTheReasonIsTraced)
{
    Tester t;
    // Too short an idle time to stand in for the wake-up pulse.
    t.wait(50ms);
    t.send({0xC1, 0x33, 0xF1, 0x81, 0x66});
    EXPECT_TRUE(t.answer(5).empty());
    ASSERT_EQ(t.dropped.size(), 1u);
    EXPECT_NE(t.dropped[0].why.find("wake-up"), std::string::npos) << t.dropped[0].why;
    // The refused start must not have opened a session, so a well-formed keep-alive is dropped
    // too, this time for another reason.
    t.send(kTesterPresentFrame);
    EXPECT_TRUE(t.answer(5).empty());
    ASSERT_EQ(t.dropped.size(), 2u);
    EXPECT_NE(t.dropped[1].why.find("no session"), std::string::npos) << t.dropped[1].why;
}

// The stop request is still answered, although the session is over afterwards.
TEST(Functional, StopCommunicationEndsTheSession)
{
    Tester t;
    t.startSession();
    t.send({0xC1, 0x33, 0xF1, 0x82, 0x67});
    EXPECT_EQ(t.answer(5), (Bytes{0x81, 0xF1, 0x11, 0xC2, 0x45}));
    EXPECT_FALSE(t.ecu.sessionActive(t.now));
}

struct P3Case {
    const char* name;
    std::size_t replyData; // data bytes of the reply before the keep-alive
    // Runs to the start of the next request's first byte, not to its end.
    Duration afterReplyEnd;
    bool answered;
};

class P3 : public testing::TestWithParam<P3Case>
{
};

TEST_P(P3, CountsFromTheEndOfTheReply)
{
    const P3Case& c = GetParam();
    Tester t;
    // `n` has to be at least 1, since the first byte is overwritten with the service's reply code.
    t.ecu.setService(0x21, [n = c.replyData](const Bytes&, AdapterLineEcu::Context&) {
        Bytes data(n, 0x11);
        data[0] = 0x61;
        return std::optional<Bytes>(data);
    });
    t.startSession();
    const Bytes read{0x82, 0x11, 0xF1, 0x21, 0xF0, 0x95};
    t.send(read);
    // Format, target, source and checksum add four bytes. Above 63 data bytes a separate length
    // byte makes it five, so 255 data bytes travel as 260.
    const Duration replyLength = kByteTime * static_cast<long>(c.replyData + (c.replyData > 63 ? 5 : 4));
    const TimePoint replyEnd = t.lastEnd + kDefaultP2 + replyLength;
    ASSERT_EQ(t.answer(read.size()).size(), c.replyData + (c.replyData > 63 ? 5 : 4));
    // Set from the computed end of the reply, which discards the 300 ms that answer() let pass.
    t.now = replyEnd + c.afterReplyEnd;
    t.send(kTesterPresentFrame);
    EXPECT_EQ(t.answer(5), c.answered ? kTesterPresentReply : Bytes{});
}

// The limit is 5 s, with no grace; a 260-byte reply takes a quarter of a second itself.
INSTANTIATE_TEST_SUITE_P(Timeout, P3,
                         testing::Values(P3Case{"longReply4900ms", 255, 4900ms, true},
                                         P3Case{"longReply4990ms", 255, 4990ms, true},
                                         P3Case{"longReplyAtTheLimit", 255, 5000ms, true},
                                         P3Case{"longReplyPastTheLimit", 255, 5001ms, false},
                                         P3Case{"shortReplyAtTheLimit", 1, 5000ms, true},
                                         P3Case{"shortReplyPastTheLimit", 1, 5001ms, false}),
                         [](const testing::TestParamInfo<P3Case>& i) { return std::string(i.param.name); });

TEST(P3, TesterPresentWithoutResponseRefreshesTheSessionFromItsEnd)
{
    Tester t;
    t.startSession();
    // Three rounds of 4.9 s add up to well over the 5 s limit, so the session survives only if
    // each unanswered keep-alive starts the count anew. The first round counts from startSession.
    for (int i = 0; i < 3; ++i) {
        t.now = t.lastEnd + 4900ms;
        t.send({0x82, 0x11, 0xF1, 0x3E, 0x02, 0xC4});
        EXPECT_TRUE(t.answer(6).empty()) << i;
    }
    // Exactly at the limit after the last silent frame: a count begun any later or earlier than
    // its end would not be tested as closely by a shorter pause.
    t.now = t.lastEnd + 5000ms;
    t.send(kTesterPresentFrame);
    EXPECT_EQ(t.answer(5), kTesterPresentReply);
}

} // namespace
