#pragma once

#include "platform/Bytes.h"

#include <cstdint>

namespace ketrel {

// The three service routines of the "Параметры" page.
enum class ServiceRoutine { GeneralReset, AdaptationReset, CrankshaftAdaptation };

// The routine's one request to the ECU and the positive first response byte that, besides a
// refusal (0x7F), keeps the link up. No return of control follows the crankshaft adaptation.
struct RoutineRequest {
    Bytes request;
    std::uint8_t positiveByte;
};
RoutineRequest routineRequest(ServiceRoutine routine);

// What an answer to a routine's request means.
enum class RoutineAnswer {
    Confirmed,  // positive response
    Refused,    // 0x7F: still an answer, so the ECU keeps the session
    Unanswered, // empty, or a first byte the routine does not expect
};
RoutineAnswer classifyAnswer(const Bytes& response, std::uint8_t positiveByte);
// Whether LinkUp stays true after the answer; after a reset this decides whether the disconnect
// sends StopCommunication before it closes the port.
bool answerKeepsLink(RoutineAnswer answer);

// The link state a routine looks at before each step.
struct LinkView {
    bool portOpen = false;
    bool linkUp = false;
    bool requestIdle = true;
};

enum class ServiceStep {
    PutID2,      // send the adaptation record definitions
    SendRequest, // LastResponse := ZaprosECU(request), then UpdateLinkState(positiveByte)
    PutID1,      // restore the stream record definitions, whatever the answer was
    Disconnect,  // the disconnect procedure; it ends the ECU session only while LinkUp is true
    Done,
};

// Steps through one routine. The handler carries out each step and asks for the next one with
// the link state as it is then, so waits inside a step (PutID2 processes window messages) are seen.
//
//   ServiceSequence seq(ServiceRoutine::GeneralReset);
//   for (auto s = seq.next(view()); s != ServiceStep::Done; s = seq.next(view())) { ... }
class ServiceSequence {
public:
    explicit ServiceSequence(ServiceRoutine routine);

    ServiceStep next(const LinkView& link);
    const RoutineRequest& request() const { return m_request; }

private:
    enum class Stage { Start, AfterPutID2, AfterRequest, AfterLast, Finished };

    ServiceRoutine m_routine;
    RoutineRequest m_request;
    Stage m_stage = Stage::Start;
};

} // namespace ketrel
