#include "service/Resets.h"

#include "service/IoControl.h"

namespace ketrel {

namespace {

using kwp::kEcuReset;
using kwp::kIoControlByLocalId;
using kwp::kNegativeResponse;
using io::kShortTermAdjustment;

constexpr std::uint8_t kPowerOn = 0x01;
// This ECU's reset mode that clears its learned adaptations.
constexpr std::uint8_t kClearAdaptations = 0x02;

constexpr std::uint8_t kCrankshaftSensorId = 0x2C;
constexpr std::uint8_t kAdaptationState = 0xFF;

} // namespace

RoutineRequest routineRequest(ServiceRoutine routine)
{
    switch (routine) {
    case ServiceRoutine::GeneralReset:
        return {{kEcuReset, kPowerOn}, kEcuReset + 0x40};
    case ServiceRoutine::AdaptationReset:
        return {{kEcuReset, kClearAdaptations}, kEcuReset + 0x40};
    case ServiceRoutine::CrankshaftAdaptation:
        break;
    }
    return {{kIoControlByLocalId, kCrankshaftSensorId, kShortTermAdjustment, kAdaptationState},
            kIoControlByLocalId + 0x40};
}

RoutineAnswer classifyAnswer(const Bytes& response, std::uint8_t positiveByte)
{
    if (response.empty())
        return RoutineAnswer::Unanswered;
    if (response.front() == positiveByte)
        return RoutineAnswer::Confirmed;
    if (response.front() == kNegativeResponse)
        return RoutineAnswer::Refused;
    return RoutineAnswer::Unanswered;
}

bool answerKeepsLink(RoutineAnswer answer)
{
    return answer != RoutineAnswer::Unanswered;
}

ServiceSequence::ServiceSequence(ServiceRoutine routine)
    : m_routine(routine), m_request(routineRequest(routine))
{
}

ServiceStep ServiceSequence::next(const LinkView& link)
{
    const bool adaptation = m_routine == ServiceRoutine::CrankshaftAdaptation;
    switch (m_stage) {
    case Stage::Start:
        if (!link.portOpen || !link.linkUp) {
            m_stage = Stage::Finished;
            return ServiceStep::Done;
        }
        if (adaptation) {
            // RequestIdle is not tested here: PutID2 tests it itself, and the test after it
            // keeps the adaptation request from overlapping a request started while it waited.
            m_stage = Stage::AfterPutID2;
            return ServiceStep::PutID2;
        }
        if (!link.requestIdle) {
            m_stage = Stage::Finished;
            return ServiceStep::Done;
        }
        m_stage = Stage::AfterRequest;
        return ServiceStep::SendRequest;
    case Stage::AfterPutID2:
        if (!link.requestIdle) {
            m_stage = Stage::Finished;
            return ServiceStep::Done;
        }
        m_stage = Stage::AfterRequest;
        return ServiceStep::SendRequest;
    case Stage::AfterRequest:
        m_stage = Stage::AfterLast;
        // A reset restarts the ECU, so the link ends whatever the answer was.
        return adaptation ? ServiceStep::PutID1 : ServiceStep::Disconnect;
    case Stage::AfterLast:
    case Stage::Finished:
        break;
    }
    m_stage = Stage::Finished;
    return ServiceStep::Done;
}

} // namespace ketrel
