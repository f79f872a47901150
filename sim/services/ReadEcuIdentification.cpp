/*
 * Looks up an identification field in the map that writeDataByLocalIdentifier fills, and refuses
 * identifiers it does not hold.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

Answer readEcuIdentification(const Bytes& request, TimePoint, EcuData& ecu)
{
    using kwp::kReadEcuIdentification;
    if (request.size() != 2)
        return negative(kReadEcuIdentification, kwp::kSubFunctionNotSupportedInvalidFormat);
    const auto it = ecu.identification.find(request[1]);
    if (it == ecu.identification.end())
        return negative(kReadEcuIdentification, kwp::kRequestOutOfRange);
    Bytes reply{kwp::positiveResponse(kReadEcuIdentification), request[1]};
    reply.insert(reply.end(), it->second.begin(), it->second.end());
    // Follows the stored bytes in each positive reply, so an empty field still yields three bytes.
    reply.push_back(0x00);
    return positive(std::move(reply));
}

} // namespace ketrel::sim::services
