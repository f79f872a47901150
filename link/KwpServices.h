#pragma once

#include <cstdint>

namespace ketrel::kwp {

// Service identifiers of the requests this tester sends.
inline constexpr std::uint8_t kStartCommunication = 0x81;
inline constexpr std::uint8_t kStopCommunication = 0x82;
inline constexpr std::uint8_t kTesterPresent = 0x3E;
inline constexpr std::uint8_t kEcuReset = 0x11;
inline constexpr std::uint8_t kIoControlByLocalId = 0x30;

// A negative response begins with this byte, then the service and a response code.
inline constexpr std::uint8_t kNegativeResponse = 0x7F;

// A positive response begins with the request's service identifier plus 0x40.
constexpr std::uint8_t positiveResponse(std::uint8_t service)
{
    return static_cast<std::uint8_t>(service + 0x40);
}

} // namespace ketrel::kwp
