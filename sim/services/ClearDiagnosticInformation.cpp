#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

Answer clearDiagnosticInformation(const Bytes& request, TimePoint, EcuData& ecu)
{
    using kwp::kClearDiagnosticInformation;
    if (request.size() != 3)
        return negative(kClearDiagnosticInformation, kwp::kSubFunctionNotSupportedInvalidFormat);
    const std::uint16_t group = static_cast<std::uint16_t>(request[1] << 8 | request[2]);
    // The powertrain group and all groups: every code this engine stores is a powertrain code.
    if (group != 0x0000 && group != 0xFF00)
        return negative(kClearDiagnosticInformation, kwp::kRequestOutOfRange);
    ecu.codes.clear();
    return positive({kwp::positiveResponse(kClearDiagnosticInformation), request[1], request[2]});
}

} // namespace ketrel::sim::services
