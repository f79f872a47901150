/*
 * Answers a record read with the part number, or with the data of a record that a tester defined
 * or that has a factory layout.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

namespace
{

using kwp::kReadDataByLocalIdentifier;
constexpr std::uint8_t kPartNumberId = 0x03;

} // namespace

Answer readDataByLocalIdentifier(const Bytes& request, TimePoint at, EcuData& ecu)
{
    if (request.size() != 2)
        return negative(kReadDataByLocalIdentifier, kwp::kSubFunctionNotSupportedInvalidFormat);
    const std::uint8_t localId = request[1];
    Bytes reply{kwp::positiveResponse(kReadDataByLocalIdentifier), localId};
    if (localId == kPartNumberId) {
        // Sends the most significant byte first: 0x01020304 goes out as 01 02 03 04.
        for (int shift = 24; shift >= 0; shift -= 8)
            reply.push_back(static_cast<std::uint8_t>(ecu.partNumber >> shift));
        return positive(std::move(reply));
    }
    // Either source is enough; an identifier with neither is refused before recordData is asked
    // for its state at the request's end time.
    if (ecu.definitions.count(localId) == 0 && factoryLayout(localId).empty())
        return negative(kReadDataByLocalIdentifier, kwp::kRequestOutOfRange);
    const Bytes data = ecu.recordData(localId, at);
    reply.insert(reply.end(), data.begin(), data.end());
    return positive(std::move(reply));
}

} // namespace ketrel::sim::services
