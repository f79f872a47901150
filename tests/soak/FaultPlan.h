#pragma once

#include "sim/FaultPlan.h"

namespace ketrel::soak
{

// The soak deals the unit's own fault plan, so that ketrel-ecu-sim --faults deals the same kinds.
using sim::allFaultKinds;
using sim::FaultKind;
using sim::FaultPlan;

} // namespace ketrel::soak
