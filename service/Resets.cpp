/*
 * Builds and runs the three service routines, each a single request through the session.
 * runServiceRoutine checks port and link, swaps the record definitions around the crankshaft
 * adaptation if asked to, sends the request and updates the link state from it. Its result tells
 * the caller whether to disconnect, which it never does itself.
 */
#include "service/Resets.h"

#include "livedata/RecordDefinitions.h"
#include "service/IoControl.h"

namespace ketrel
{

namespace
{

using io::kShortTermAdjustment;
using kwp::kEcuReset;
using kwp::kIoControlByLocalIdentifier;

constexpr std::uint8_t kPowerOn = 0x01;
// This ECU's reset mode that clears its learned adaptations.
constexpr std::uint8_t kClearAdaptations = 0x02;

constexpr std::uint8_t kCrankshaftSensorId = 0x2C;
constexpr std::uint8_t kAdaptationState = 0xFF;

} // namespace

Bytes routineRequest(ServiceRoutine routine)
{
    switch (routine) {
    case ServiceRoutine::GeneralReset:
        return {kEcuReset, kPowerOn};
    case ServiceRoutine::AdaptationReset:
        return {kEcuReset, kClearAdaptations};
    case ServiceRoutine::CrankshaftAdaptation:
        break;
    }
    // The crankshaft adaptation is no reset but an I/O control request, 0x30 0x2C 0x07 0xFF, built
    // like an actuator's.
    return {kIoControlByLocalIdentifier, kCrankshaftSensorId, kShortTermAdjustment, kAdaptationState};
}

RoutineEnd runServiceRoutine(Session& session, ServiceRoutine routine, bool definesRecords)
{
    if (!session.portOpen() || !session.linkUp())
        return RoutineEnd::Nothing;
    const bool adaptation = routine == ServiceRoutine::CrankshaftAdaptation;
    if (adaptation && definesRecords)
        putRecordDefinitions(session, RecordLayouts::Adaptation);
    if (!session.requestIdle())
        return RoutineEnd::Nothing;

    const Bytes request = routineRequest(routine);
    session.request(request);
    // The link state is updated with the service byte, the first of the request, and before the
    // stream definitions are sent again.
    session.updateLinkState(request.front());
    if (!adaptation)
        return RoutineEnd::Disconnect;
    if (definesRecords)
        putRecordDefinitions(session, RecordLayouts::Stream);
    return RoutineEnd::Nothing;
}

} // namespace ketrel
