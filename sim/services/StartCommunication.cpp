#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

namespace
{

// Key bytes: normal timing; every header form, with or without addresses and length byte.
constexpr std::uint8_t kKeyByte1 = 0xEF;
constexpr std::uint8_t kKeyByte2 = 0x8F;

} // namespace

Answer startCommunication(const Bytes&, TimePoint, EcuData&)
{
    return positive({kwp::positiveResponse(kwp::kStartCommunication), kKeyByte1, kKeyByte2});
}

} // namespace ketrel::sim::services
