#include "service/Resets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ketrel {
namespace {

TEST(RoutineRequest, RequestsAndTheirPositiveAnswers)
{
    const auto general = routineRequest(ServiceRoutine::GeneralReset);
    EXPECT_EQ(general.request, (Bytes{0x11, 0x01}));
    EXPECT_EQ(general.positiveByte, 0x51);

    const auto adaptations = routineRequest(ServiceRoutine::AdaptationReset);
    EXPECT_EQ(adaptations.request, (Bytes{0x11, 0x02}));
    EXPECT_EQ(adaptations.positiveByte, 0x51);

    const auto crankshaft = routineRequest(ServiceRoutine::CrankshaftAdaptation);
    EXPECT_EQ(crankshaft.request, (Bytes{0x30, 0x2C, 0x07, 0xFF}));
    EXPECT_EQ(crankshaft.positiveByte, 0x70);
}

struct AnswerCase {
    const char* name;
    Bytes response;
    std::uint8_t positive;
    RoutineAnswer answer;
    bool keepsLink;
};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, Classifies)
{
    const auto& c = GetParam();
    const auto answer = classifyAnswer(c.response, c.positive);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(answerKeepsLink(answer), c.keepsLink);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(AnswerCase{"ResetConfirmed", {0x51, 0x01}, 0x51, RoutineAnswer::Confirmed, true},
                      AnswerCase{"ResetRefused", {0x7F, 0x11, 0x12}, 0x51, RoutineAnswer::Refused, true},
                      AnswerCase{"NoAnswer", {}, 0x51, RoutineAnswer::Unanswered, false},
                      AnswerCase{"OtherService", {0x70, 0x2C, 0x07}, 0x51, RoutineAnswer::Unanswered, false},
                      AnswerCase{"AdaptationConfirmed", {0x70, 0x2C, 0x07}, 0x70, RoutineAnswer::Confirmed, true},
                      AnswerCase{"AdaptationRefused", {0x7F, 0x30, 0x31}, 0x70, RoutineAnswer::Refused, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One LinkView per call of next(): the state as the handler sees it before each step.
struct SequenceCase {
    const char* name;
    ServiceRoutine routine;
    std::vector<LinkView> views;
    std::vector<ServiceStep> steps;
};

constexpr LinkView kUp{true, true, true};
constexpr LinkView kBusy{true, true, false};
constexpr LinkView kLinkDown{true, false, true};
constexpr LinkView kPortClosed{false, true, true};
constexpr LinkView kAllDown{false, false, true};

using S = ServiceStep;
using R = ServiceRoutine;

class SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, Steps)
{
    const auto& c = GetParam();
    ServiceSequence sequence(c.routine);
    std::vector<ServiceStep> steps;
    for (const auto& view : c.views)
        steps.push_back(sequence.next(view));
    EXPECT_EQ(steps, c.steps);
    // Finished for good, whatever the link does after.
    EXPECT_EQ(sequence.next(kUp), S::Done);
}

INSTANTIATE_TEST_SUITE_P(
    Routines, SequenceTest,
    ::testing::Values(
        SequenceCase{"GeneralReset", R::GeneralReset, {kUp, kUp, kUp}, {S::SendRequest, S::Disconnect, S::Done}},
        SequenceCase{"AdaptationReset", R::AdaptationReset, {kUp, kUp, kUp}, {S::SendRequest, S::Disconnect, S::Done}},
        // An unanswered reset drops the link; the port is closed all the same.
        SequenceCase{"ResetUnanswered", R::AdaptationReset, {kUp, kAllDown, kAllDown},
                     {S::SendRequest, S::Disconnect, S::Done}},
        SequenceCase{"ResetLinkDown", R::GeneralReset, {kLinkDown}, {S::Done}},
        SequenceCase{"ResetPortClosed", R::GeneralReset, {kPortClosed}, {S::Done}},
        SequenceCase{"ResetBusy", R::AdaptationReset, {kBusy}, {S::Done}},
        SequenceCase{"Adaptation", R::CrankshaftAdaptation, {kUp, kUp, kUp, kUp},
                     {S::PutID2, S::SendRequest, S::PutID1, S::Done}},
        // An empty answer drops the link, and the stream definitions are still restored.
        SequenceCase{"AdaptationUnanswered", R::CrankshaftAdaptation, {kUp, kUp, kLinkDown, kLinkDown},
                     {S::PutID2, S::SendRequest, S::PutID1, S::Done}},
        // Idle is tested only after PutID2, which may have let another request start.
        SequenceCase{"AdaptationBusyAtStart", R::CrankshaftAdaptation, {kBusy, kBusy}, {S::PutID2, S::Done}},
        SequenceCase{"AdaptationBusyAfterPutID2", R::CrankshaftAdaptation, {kUp, kBusy}, {S::PutID2, S::Done}},
        SequenceCase{"AdaptationIdleAgainAfterPutID2", R::CrankshaftAdaptation, {kBusy, kUp, kUp, kUp},
                     {S::PutID2, S::SendRequest, S::PutID1, S::Done}},
        SequenceCase{"AdaptationLinkDown", R::CrankshaftAdaptation, {kLinkDown}, {S::Done}},
        SequenceCase{"AdaptationPortClosed", R::CrankshaftAdaptation, {kPortClosed}, {S::Done}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ketrel
