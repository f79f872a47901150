/*
 * Lets the tester take over an actuator or an adjustable value, or hand it back to the ECU. The
 * identifier picks one of three paths: adjustable values go to ecu.adjustments, the crankshaft
 * adaptation sets a learned flag, and switched actuators and injectors go through setActuator.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

#include <algorithm>
#include <iterator>

namespace ketrel::sim::services
{

namespace
{

using kwp::kIoControlByLocalIdentifier;
using kwp::kRequestOutOfRange;
using kwp::kSubFunctionNotSupportedInvalidFormat;

constexpr std::uint8_t kReturnControl = 0x00;
constexpr std::uint8_t kShortTermAdjustment = 0x07;
constexpr std::uint8_t kStateOn = 0xFF;
constexpr std::uint8_t kStateOff = 0x00;
constexpr std::uint8_t kInjectors = 0x32;
constexpr int kInjectorCount = 4;
constexpr std::uint8_t kCrankshaftAdaptation = 0x2C;
constexpr std::uint8_t kSwitchedActuators[] = {
    actuator::kMilLamp,         actuator::kFuelPump,      actuator::kFanLow,         actuator::kFanHigh,
    actuator::kAirConditioning, actuator::kCanisterValve, actuator::kLambdaOperation};

bool isSwitched(std::uint8_t id)
{
    return std::find(std::begin(kSwitchedActuators), std::end(kSwitchedActuators), id) !=
           std::end(kSwitchedActuators);
}

} // namespace

Answer ioControlByLocalIdentifier(const Bytes& request, TimePoint, EcuData& ecu)
{
    if (request.size() < 3)
        return negative(kIoControlByLocalIdentifier, kSubFunctionNotSupportedInvalidFormat);
    const std::uint8_t id = request[1];
    const std::uint8_t parameter = request[2];
    const bool adjust = parameter == kShortTermAdjustment;
    if (!adjust && parameter != kReturnControl)
        return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
    // Short-term adjustment carries a state byte; the injectors carry their index last.
    const bool injector = id == kInjectors;
    // Return of control takes 3 bytes and an adjustment 4; an injector adds one to each. So 32 07
    // FF 02 after the service byte makes 5 bytes and switches on injector 2.
    const std::size_t length = 3 + (adjust ? 1u : 0u) + (injector ? 1u : 0u);
    const Adjustable* adjustable = adjustableOf(id);
    // Comes before the length check, so an unknown identifier is refused as out of range whatever
    // the request's length.
    if (!injector && !adjustable && !isSwitched(id) && id != kCrankshaftAdaptation)
        return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
    if (request.size() != length)
        return negative(kIoControlByLocalIdentifier, kSubFunctionNotSupportedInvalidFormat);

    if (adjustable) {
        // The state byte is kept as it came, with no range check; erasing the entry ends the
        // adjustment, and does no harm if there was none.
        if (adjust)
            ecu.adjustments[id] = request[3];
        else
            ecu.adjustments.erase(id);
    } else if (id == kCrankshaftAdaptation) {
        // FF is the only state accepted here. Return of control gets a positive reply but leaves
        // the flag as it is.
        if (adjust && request[3] != kStateOn)
            return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
        if (adjust)
            ecu.learned.crankshaftAdapted = true;
    } else {
        int index = -1;
        if (injector) {
            // The index is byte 4 when adjusting but byte 3 when returning control, hence back().
            // Actuators other than injectors pass -1.
            index = request.back();
            if (index >= kInjectorCount)
                return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
        }
        ActuatorState state = ActuatorState::EcuControl;
        if (adjust) {
            if (request[3] != kStateOn && request[3] != kStateOff)
                return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
            state = request[3] == kStateOn ? ActuatorState::On : ActuatorState::Off;
        }
        ecu.setActuator(id, index, state);
    }
    return positive({kwp::positiveResponse(kIoControlByLocalIdentifier), id, parameter});
}

} // namespace ketrel::sim::services
