/*
 * Checks the bytes that service routines put on the line and the state they leave behind. One
 * plain test pins three routine requests; the rest is a table of cases run through a single
 * parameterised test. A case scripts the simulated ECU's answer, brings the link into its starting
 * state, runs the routine, then compares the requests sent, the link flag and the returned end.
 * Expected requests are listed by name and become bytes only just before the comparison.
 */
#include "service/Resets.h"
#include "tests/support/LinkProbe.h"

#include "livedata/RecordDefinitions.h"
#include "tests/support/SimLink.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ketrel
{
namespace
{

using test::SimLink;

TEST(RoutineRequest, OneRequestPerRoutine)
{
    EXPECT_EQ(routineRequest(ServiceRoutine::GeneralReset), (Bytes{0x11, 0x01}));
    EXPECT_EQ(routineRequest(ServiceRoutine::AdaptationReset), (Bytes{0x11, 0x02}));
    EXPECT_EQ(routineRequest(ServiceRoutine::CrankshaftAdaptation), (Bytes{0x30, 0x2C, 0x07, 0xFF}));
}

enum class Start { Ready, Busy, LinkDown, PortClosed };

struct RoutineCase {
    const char* name;
    ServiceRoutine routine;
    // Handed on to the routine. When true, a crankshaft adaptation is preceded by the adapt
    // definitions and followed by the stream definitions; the resets send no definitions even with
    // it set.
    bool definesRecords;
    Start start;
    // The ECU's answer to the routine's request; nothing for silence.
    std::optional<Bytes> answer;
    // Which requests go out, named.
    std::vector<const char*> sent;
    bool linkUpAfter;
    RoutineEnd end;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const RoutineCase& c, std::ostream* os)
{
    *os << c.name;
}

// Turns a name from a case's list into request bytes. A name that matches none of the comparisons
// yields StreamDefinition2, which is how "stream2" gets its bytes without a branch.
Bytes named(const char* name, ServiceRoutine routine)
{
    const std::string n = name;
    if (n == "routine")
        return routineRequest(routine);
    if (n == "adapt1")
        return AdaptDefinition1();
    if (n == "adapt2")
        return AdaptDefinition2();
    if (n == "stream1")
        return StreamDefinition1();
    return StreamDefinition2();
}

class RoutineTest : public testing::TestWithParam<RoutineCase>
{
};

// The routine on a link to the simulated ECU: what goes onto the line, and the link after.
TEST_P(RoutineTest, SendsAndFollowsTheAnswer)
{
    const RoutineCase& c = GetParam();
    SimLink s;
    const Bytes request = routineRequest(c.routine);
    // The scripted answer is keyed by the first request byte, 0x11 for the resets and 0x30 for the
    // adaptation, so it has to be set before the routine runs.
    s.answer(request.front(), c.answer);
    // Start::Ready matches none of these branches and leaves the link as SimLink set it up.
    if (c.start == Start::Busy)
        KwpLinkProbe::setRequestIdle(s.link, false);
    if (c.start == Start::LinkDown)
        s.link.setLinkUp(false);
    if (c.start == Start::PortClosed)
        s.link.closePort();

    const RoutineEnd end = runServiceRoutine(s.link, c.routine, c.definesRecords);

    std::vector<Bytes> expected;
    for (const char* name : c.sent)
        expected.push_back(named(name, c.routine));
    // An unanswered request goes out twice before the link gives up.
    std::vector<Bytes> sent = s.requestsSent();
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(s.link.linkUp(), c.linkUpAfter);
    EXPECT_EQ(end, c.end);
}

// A positive answer starts with the request's first byte plus 0x40: 0x11 gives 0x51 and 0x30 gives
// 0x70. A refusal starts with 0x7F followed by the refused request's first byte.
const Bytes kResetOk{0x51};
const Bytes kAdaptationOk{0x70, 0x2C, 0x07};
const Bytes kRefused{0x7F, 0x11, 0x22};
using R = ServiceRoutine;
using E = RoutineEnd;

// A reset that went out ends in Disconnect whether it was accepted, refused or left unanswered;
// one that could not start ends in Nothing, as the adaptation does in all its cases. The lambda
// makes the case names part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Routines, RoutineTest,
    testing::Values(
        RoutineCase{"GeneralResetAnswered",
                    R::GeneralReset,
                    true,
                    Start::Ready,
                    kResetOk,
                    {"routine"},
                    true,
                    E::Disconnect},
        RoutineCase{"AdaptationResetRefusedKeepsTheLink",
                    R::AdaptationReset,
                    true,
                    Start::Ready,
                    kRefused,
                    {"routine"},
                    true,
                    E::Disconnect},
        // The second attempt is part of the exchange; the link is down after it.
        RoutineCase{"ResetUnanswered",
                    R::AdaptationReset,
                    true,
                    Start::Ready,
                    std::nullopt,
                    {"routine", "routine"},
                    false,
                    E::Disconnect},
        RoutineCase{"ResetWhileBusy", R::GeneralReset, true, Start::Busy, kResetOk, {}, true, E::Nothing},
        RoutineCase{"ResetLinkDown", R::GeneralReset, true, Start::LinkDown, kResetOk, {}, false, E::Nothing},
        RoutineCase{
            "ResetPortClosed", R::GeneralReset, true, Start::PortClosed, kResetOk, {}, true, E::Nothing},
        RoutineCase{"AdaptationDefinesRecordsAroundIt",
                    R::CrankshaftAdaptation,
                    true,
                    Start::Ready,
                    kAdaptationOk,
                    {"adapt1", "adapt2", "routine", "stream1", "stream2"},
                    true,
                    E::Nothing},
        RoutineCase{"AdaptationOnTheEcusOwnRecords",
                    R::CrankshaftAdaptation,
                    false,
                    Start::Ready,
                    kAdaptationOk,
                    {"routine"},
                    true,
                    E::Nothing},
        // The stream definitions need only the port: after the failed exchange closed it, nothing.
        RoutineCase{"AdaptationUnanswered",
                    R::CrankshaftAdaptation,
                    true,
                    Start::Ready,
                    std::nullopt,
                    {"adapt1", "adapt2", "routine", "routine"},
                    false,
                    E::Nothing},
        RoutineCase{"AdaptationWhileBusy",
                    R::CrankshaftAdaptation,
                    true,
                    Start::Busy,
                    kAdaptationOk,
                    {},
                    true,
                    E::Nothing},
        RoutineCase{"AdaptationLinkDown",
                    R::CrankshaftAdaptation,
                    true,
                    Start::LinkDown,
                    kAdaptationOk,
                    {},
                    false,
                    E::Nothing}),
    [](const testing::TestParamInfo<RoutineCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace ketrel

int main(int argc, char** argv)
{
    // The application object exists before the first test and outlives the last one.
    // InitGoogleTest then removes its own flags from argc and argv.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
