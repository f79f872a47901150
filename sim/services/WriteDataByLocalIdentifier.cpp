/*
 * Stores the request's data as an identification field, identifiers 90 to 99, where
 * readEcuIdentification finds it.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

namespace
{

constexpr std::uint8_t kIdentificationFirst = 0x90;
constexpr std::uint8_t kIdentificationLast = 0x99;

} // namespace

Answer writeDataByLocalIdentifier(const Bytes& request, TimePoint, EcuData& ecu)
{
    using kwp::kWriteDataByLocalIdentifier;
    // Demands at least one data byte, so a field cannot be emptied this way.
    if (request.size() < 3)
        return negative(kWriteDataByLocalIdentifier, kwp::kSubFunctionNotSupportedInvalidFormat);
    const std::uint8_t id = request[1];
    if (id < kIdentificationFirst || id > kIdentificationLast)
        return negative(kWriteDataByLocalIdentifier, kwp::kRequestOutOfRange);
    // Replaces the whole field, whatever its former length, or creates it.
    ecu.identification[id] = Bytes(request.begin() + 2, request.end());
    return positive({kwp::positiveResponse(kWriteDataByLocalIdentifier), id});
}

} // namespace ketrel::sim::services
