/*
 * Accepts the tester's keep-alive message, replying or staying silent as its optional second byte
 * asks.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

namespace
{

using kwp::kTesterPresent;
// The responseRequired byte: 01 yes (as no byte at all), 02 no.
constexpr std::uint8_t kResponseRequired = 0x01;
constexpr std::uint8_t kNoResponseRequired = 0x02;

} // namespace

Answer testerPresent(const Bytes& request, TimePoint, EcuData&)
{
    if (request.size() == 1 || (request.size() == 2 && request[1] == kResponseRequired))
        return positive({kwp::positiveResponse(kTesterPresent)});
    // The default Answer holds no reply, so nothing is sent; other values or longer requests reach
    // the refusal below.
    if (request.size() == 2 && request[1] == kNoResponseRequired)
        return {};
    return negative(kTesterPresent, kwp::kSubFunctionNotSupportedInvalidFormat);
}

} // namespace ketrel::sim::services
