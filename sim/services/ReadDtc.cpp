/*
 * Lists the stored trouble codes for both read services, with the request's own service byte
 * choosing between three- and four-byte records.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

#include <algorithm>

namespace ketrel::sim::services
{

Answer readDtc(const Bytes& request, TimePoint, EcuData& ecu)
{
    // Read before the length check, so the caller must pass at least one byte.
    const std::uint8_t sid = request[0];
    if (request.size() != 4)
        return negative(sid, kwp::kSubFunctionNotSupportedInvalidFormat);
    const bool longForm = sid == kwp::kReadDtcKorea;
    const std::size_t recordLength = longForm ? 4 : 3;
    // As many records as one frame carries; the count tells how many came.
    const std::size_t fit = std::min<std::size_t>(ecu.codes.size(), (255 - 2) / recordLength);
    Bytes reply{kwp::positiveResponse(sid), static_cast<std::uint8_t>(fit)};
    for (std::size_t i = 0; i < fit; ++i) {
        const TroubleCode& c = ecu.codes[i];
        reply.push_back(static_cast<std::uint8_t>(c.code >> 8));
        reply.push_back(static_cast<std::uint8_t>(c.code));
        reply.push_back(c.status);
        if (longForm)
            reply.push_back(c.occurrences);
    }
    return positive(std::move(reply));
}

} // namespace ketrel::sim::services
