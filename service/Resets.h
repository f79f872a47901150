#pragma once

#include "link/Session.h"
#include "platform/Bytes.h"

namespace ketrel
{

// The three service routines of the "Параметры" page.
enum class ServiceRoutine { GeneralReset, AdaptationReset, CrankshaftAdaptation };

// The routine's one request to the ECU. No return of control follows the crankshaft adaptation.
Bytes routineRequest(ServiceRoutine routine);

// What the caller does once a routine has run.
enum class RoutineEnd {
    Nothing,
    // A reset restarts the ECU, so the link ends whatever the answer was: the disconnect procedure
    // follows, and it ends the session only while the answer kept the link up.
    Disconnect,
};

// Runs the routine with the port open and the link up; the link follows the answer. The crankshaft
// adaptation defines the adaptation records first and the stream records again after, whatever the
// answer, where the ECU's records are ours to define (`definesRecords`). The idle state is tested
// only after those definitions, which wait between their requests and so may let another start.
RoutineEnd runServiceRoutine(Session& session, ServiceRoutine routine, bool definesRecords);

} // namespace ketrel
