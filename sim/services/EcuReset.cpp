/*
 * Restarts the simulated unit and ends the session once the reply is given; the adaptation reset
 * also puts the learned values back to their defaults.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

namespace
{

using kwp::kEcuReset;
constexpr std::uint8_t kGeneralReset = 0x01;
constexpr std::uint8_t kAdaptationReset = 0x02;

} // namespace

Answer ecuReset(const Bytes& request, TimePoint, EcuData& ecu)
{
    if (request.size() != 2)
        return negative(kEcuReset, kwp::kSubFunctionNotSupportedInvalidFormat);
    const std::uint8_t type = request[1];
    if (type != kGeneralReset && type != kAdaptationReset)
        return negative(kEcuReset, kwp::kSubFunctionNotSupportedInvalidFormat);
    if (type == kAdaptationReset)
        ecu.learned = LearnedValues{};
    // Runs for both reset types, and only after the length and type have been accepted, so a
    // refused request changes nothing.
    ecu.restart();
    Answer a = positive({kwp::positiveResponse(kEcuReset), type});
    a.sessionEnds = true;
    return a;
}

} // namespace ketrel::sim::services
