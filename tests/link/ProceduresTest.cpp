#include "link/KwpServices.h"
#include "link/LinkProcedures.h"
#include "link/LinkTiming.h"
#include "sim/SimTiming.h"
#include "tests/support/SimLink.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using ketrel::Bytes;
using ketrel::ConnectSteps;
using ketrel::sim::Fault;
using ketrel::test::SimLink;
using namespace std::chrono_literals;

namespace
{

const Bytes kStart{0x81};
const Bytes kStop{0x82};
const Bytes kTesterPresent{0x3E};
const Bytes kKeyBytes{0xC1, 0xEF, 0x8F};
// Stands for the record definitions a front end sends.
const Bytes kDefinition{0x2C, 0xF0};

// The steps of a connect as they ran, with what the link looked like at each.
struct Trace {
    std::vector<std::string> steps;
    std::optional<Bytes> startAnswer;
};

ConnectSteps tracedSteps(SimLink& s, Trace& trace, bool superviseAfter = false)
{
    ConnectSteps steps;
    steps.portOpened = [&s, &trace] {
        trace.steps.push_back(s.link.portOpen() && s.requestsSent().empty() ? "portOpened"
                                                                            : "portOpened late");
    };
    steps.started = [&s, &trace](const Bytes& answer) {
        trace.startAnswer = answer;
        trace.steps.push_back(s.link.portOpen() ? "started, port open" : "started, port closed");
    };
    steps.defineRecords = [&trace](ketrel::Session& session) {
        trace.steps.push_back(session.portOpen() ? "define, port open" : "define, port closed");
        session.request(kDefinition);
    };
    steps.superviseAfter = superviseAfter;
    return steps;
}

TEST(Connect, WakesTheEcuThenDefinesTheRecords)
{
    SimLink s(false);
    s.link.closePort();
    s.answer(kDefinition[0], Bytes{0x6C, 0xF0});
    Trace trace;

    EXPECT_TRUE(ketrel::connectLink(s.link, tracedSteps(s, trace)));

    EXPECT_EQ(s.requestsSent(), (std::vector<Bytes>{kStart, kDefinition}));
    EXPECT_EQ(trace.steps,
              (std::vector<std::string>{"portOpened", "started, port open", "define, port open"}));
    EXPECT_EQ(trace.startAnswer, kKeyBytes);
    EXPECT_TRUE(s.link.linkUp());
    EXPECT_TRUE(s.link.portOpen());
    EXPECT_TRUE(s.ecu->sessionActive(s.clock.now()));
}

// The start goes out twice, then the port closes; the definitions still run, but a link that is
// down sends nothing. The window leaves the stream to its next supervision tick, the CLI drops it.
TEST(Connect, NoAnswerClosesThePortAndSendsNoDefinitions)
{
    for (bool superviseAfter : {false, true}) {
        SCOPED_TRACE(superviseAfter);
        SimLink s(false);
        s.link.setStreamOn(true);
        s.ecu->injectFault(Fault::NoAnswer);
        s.ecu->injectFault(Fault::NoAnswer);
        Trace trace;

        EXPECT_FALSE(ketrel::connectLink(s.link, tracedSteps(s, trace, superviseAfter)));

        EXPECT_EQ(s.requestsSent(), (std::vector<Bytes>{kStart, kStart}));
        EXPECT_EQ(trace.steps,
                  (std::vector<std::string>{"portOpened", "started, port closed", "define, port closed"}));
        EXPECT_EQ(trace.startAnswer, Bytes{});
        EXPECT_FALSE(s.link.linkUp());
        EXPECT_FALSE(s.link.portOpen());
        // The failed exchange already stopped the stream.
        EXPECT_FALSE(s.link.streamOn());
    }
}

// An answer that is not the start's keeps the port open for the supervision to close, unless the
// connect supervises at once.
TEST(Connect, AWrongAnswerLeavesTheLinkDown)
{
    for (bool superviseAfter : {false, true}) {
        SCOPED_TRACE(superviseAfter);
        SimLink s(false);
        s.answer(kStart[0], Bytes{0x50, 0x01});
        Trace trace;

        EXPECT_FALSE(ketrel::connectLink(s.link, tracedSteps(s, trace, superviseAfter)));

        EXPECT_EQ(trace.startAnswer, (Bytes{0x50, 0x01}));
        EXPECT_EQ(s.requestsSent(), std::vector<Bytes>{kStart});
        EXPECT_FALSE(s.link.linkUp());
        EXPECT_FALSE(s.link.portOpen());
    }
}

TEST(Connect, APortThatCannotOpenThrowsBeforeAnyStep)
{
    SimLink s(false);
    s.link.closePort();
    s.port->unplug();
    Trace trace;
    EXPECT_THROW(ketrel::connectLink(s.link, tracedSteps(s, trace)), ketrel::SerialOpenError);
    EXPECT_TRUE(trace.steps.empty());
    EXPECT_TRUE(s.requestsSent().empty());
}

TEST(Disconnect, StopsTheSessionThenClosesThePort)
{
    SimLink s;
    s.link.setStreamOn(true);
    // Whatever the ECU says, the link is down.
    s.answer(kStop[0], Bytes{0x7F, 0x82, 0x10});

    ketrel::disconnectLink(s.link);

    EXPECT_EQ(s.requestsSent(), std::vector<Bytes>{kStop});
    EXPECT_FALSE(s.link.linkUp());
    EXPECT_FALSE(s.link.portOpen());
    EXPECT_FALSE(s.link.streamOn());
}

TEST(Disconnect, ALostLinkOnlyClosesAndAClosedPortIsLeftAlone)
{
    {
        SimLink s;
        s.link.setLinkUp(false);
        ketrel::disconnectLink(s.link);
        EXPECT_TRUE(s.requestsSent().empty());
        EXPECT_FALSE(s.link.portOpen());
    }
    {
        SimLink s;
        s.link.closePort();
        s.link.setStreamOn(true);
        ketrel::disconnectLink(s.link);
        EXPECT_TRUE(s.link.linkUp());
        EXPECT_TRUE(s.link.streamOn()) << "nothing is touched while the port is closed";
    }
}

// The window waits for a request in flight only while its stream timer runs; otherwise the stop is
// refused as any nested request is, and the link still goes down.
TEST(Disconnect, WaitsForARequestInFlightOnlyWhileAskedTo)
{
    SimLink s;
    KwpLinkProbe::setRequestIdle(s.link, false);
    int asked = 0;
    ketrel::disconnectLink(s.link, [&asked] {
        ++asked;
        return false;
    });
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(s.requestsSent().empty());
    EXPECT_FALSE(s.link.linkUp());
    EXPECT_FALSE(s.link.portOpen());
}

struct KeepAliveCase {
    const char* name;
    bool portOpen, linkUp, streamOn, idle;
    std::optional<Bytes> answer; // the ECU's, nullopt for silence
    std::size_t sent;            // TesterPresent frames on the line
    bool linkUpAfter;
};

void PrintTo(const KeepAliveCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeepAlive : public testing::TestWithParam<KeepAliveCase>
{
};

TEST_P(KeepAlive, SendsTesterPresentWhenTheLinkIsFreeAndFollowsTheAnswer)
{
    const KeepAliveCase& c = GetParam();
    SimLink s;
    s.answer(kTesterPresent[0], c.answer);
    s.link.setStreamOn(c.streamOn);
    s.link.setLinkUp(c.linkUp);
    KwpLinkProbe::setRequestIdle(s.link, c.idle);
    if (!c.portOpen)
        s.link.closePort();

    ketrel::keepAliveTick(s.link);

    EXPECT_EQ(s.requestsSent(), std::vector<Bytes>(c.sent, kTesterPresent));
    EXPECT_EQ(s.link.linkUp(), c.linkUpAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepAlive,
    testing::Values(KeepAliveCase{"Positive", true, true, false, true, Bytes{0x7E}, 1, true},
                    KeepAliveCase{"Refused", true, true, false, true, Bytes{0x7F, 0x3E, 0x12}, 1, true},
                    KeepAliveCase{"OtherService", true, true, false, true, Bytes{0x61}, 1, false},
                    // Silence twice: the exchange gives up and closes the port.
                    KeepAliveCase{"Silence", true, true, false, true, std::nullopt, 2, false},
                    KeepAliveCase{"Streaming", true, true, true, true, Bytes{0x7E}, 0, true},
                    KeepAliveCase{"Busy", true, true, false, false, Bytes{0x7E}, 0, true},
                    KeepAliveCase{"LinkDown", true, false, false, true, Bytes{0x7E}, 0, false},
                    KeepAliveCase{"PortClosed", false, true, false, true, Bytes{0x7E}, 0, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The ECU ends its session when no request starts within its timeout of its last reply; a tick on
// the keep-alive interval stays inside it, one that comes after the timeout does not.
TEST(KeepAlive, ATickEveryIntervalKeepsTheSessionALateOneLosesIt)
{
    SimLink s(false);
    ASSERT_TRUE(ketrel::connectLink(s.link));
    for (int tick = 0; tick < 3; ++tick) {
        s.virtualClock.advance(ketrel::timing::kKeepAliveInterval);
        ketrel::keepAliveTick(s.link);
        ASSERT_TRUE(s.link.linkUp()) << tick;
    }
    s.virtualClock.advance(ketrel::sim::kDefaultSessionTimeout + 1ms);
    ketrel::keepAliveTick(s.link);
    EXPECT_FALSE(s.link.linkUp());
    EXPECT_EQ(s.requestsSent().size(), 1u + 3u + 2u);
}

TEST(Supervision, ALostLinkStopsTheStreamAndClosesThePort)
{
    {
        SimLink s;
        s.link.setStreamOn(true);
        EXPECT_TRUE(ketrel::superviseLink(s.link));
        EXPECT_TRUE(s.link.streamOn());
        EXPECT_TRUE(s.link.portOpen());
    }
    {
        SimLink s;
        s.link.setStreamOn(true);
        s.link.setLinkUp(false);
        EXPECT_FALSE(ketrel::superviseLink(s.link));
        EXPECT_FALSE(s.link.streamOn());
        EXPECT_FALSE(s.link.portOpen());
        EXPECT_TRUE(s.requestsSent().empty());
    }
}

struct RecordCase;
void PrintTo(const RecordCase& c, std::ostream* os);

struct RecordCase {
    const char* name;
    std::optional<Bytes> answer;
    bool linkUpAfter;
};

void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordRead : public testing::TestWithParam<RecordCase>
{
};

// Stricter than the other requests: a refusal takes the link down too.
TEST_P(RecordRead, KeepsTheLinkOnAPositiveAnswerOnly)
{
    const RecordCase& c = GetParam();
    SimLink s;
    s.answer(ketrel::kwp::kReadDataByLocalIdentifier, c.answer);

    const Bytes got = ketrel::readRecord(s.link, 0xF0);

    EXPECT_EQ(s.requestsSent().front(), (Bytes{0x21, 0xF0}));
    EXPECT_EQ(got, c.answer.value_or(Bytes{}));
    EXPECT_EQ(s.link.lastResponse(), got);
    EXPECT_EQ(s.link.linkUp(), c.linkUpAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordRead,
                         testing::Values(RecordCase{"Positive", Bytes{0x61, 0xF0, 0x12}, true},
                                         RecordCase{"Refused", Bytes{0x7F, 0x21, 0x31}, false},
                                         RecordCase{"OtherService", Bytes{0x62, 0xF0}, false},
                                         RecordCase{"Silence", std::nullopt, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RecordRead, SkippedWhenThePortIsClosedTheLinkDownOrARequestInFlight)
{
    for (int skip = 0; skip < 3; ++skip) {
        SCOPED_TRACE(skip);
        SimLink s;
        if (skip == 0)
            s.link.closePort();
        if (skip == 1)
            s.link.setLinkUp(false);
        if (skip == 2)
            KwpLinkProbe::setRequestIdle(s.link, false);
        const bool upBefore = s.link.linkUp();
        EXPECT_TRUE(ketrel::readRecord(s.link, 0xF0).empty());
        EXPECT_TRUE(s.requestsSent().empty());
        EXPECT_EQ(s.link.linkUp(), upBefore);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
