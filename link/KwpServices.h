#pragma once

#include "platform/Bytes.h"

#include <cstdint>

// The protocol's vocabulary: every service identifier this tester sends, the shape of an answer and
// the one rule for whether an answer keeps the link up.
namespace ketrel::kwp
{

inline constexpr std::uint8_t kStartCommunication = 0x81;
inline constexpr std::uint8_t kStopCommunication = 0x82;
inline constexpr std::uint8_t kTesterPresent = 0x3E;
inline constexpr std::uint8_t kEcuReset = 0x11;
inline constexpr std::uint8_t kClearDiagnosticInformation = 0x14;
inline constexpr std::uint8_t kReadDtcByStatus = 0x18;
// This ECU's variant of the trouble-code read, answered with four-byte records.
inline constexpr std::uint8_t kReadDtcKorea = 0x19;
inline constexpr std::uint8_t kReadEcuIdentification = 0x1A;
inline constexpr std::uint8_t kReadDataByLocalIdentifier = 0x21;
inline constexpr std::uint8_t kDynamicallyDefineLocalIdentifier = 0x2C;
inline constexpr std::uint8_t kIoControlByLocalIdentifier = 0x30;
inline constexpr std::uint8_t kWriteDataByLocalIdentifier = 0x3B;
// The vehicle-information request of on-board diagnostics, which this ECU also takes on the K-line.
inline constexpr std::uint8_t kRequestVehicleInformation = 0x09;

// A negative response begins with this byte, then the rejected service and a response code.
inline constexpr std::uint8_t kNegativeResponse = 0x7F;

// Response codes of a negative response.
inline constexpr std::uint8_t kServiceNotSupported = 0x11;
inline constexpr std::uint8_t kSubFunctionNotSupportedInvalidFormat = 0x12;
inline constexpr std::uint8_t kRequestOutOfRange = 0x31;

// A positive response begins with the request's service identifier plus 0x40.
constexpr std::uint8_t positiveResponse(std::uint8_t service)
{
    return static_cast<std::uint8_t>(service + 0x40);
}

// An answer taken apart once.
struct Response {
    enum class Kind {
        Empty,    // nothing came
        Positive, // the first byte is the request's service plus 0x40
        Negative, // the first byte is kNegativeResponse
        Other,    // anything else: a frame of another service, or noise that framed well
    };
    Kind kind = Kind::Empty;
    // Positive: the service answered; Negative: the service rejected (0 when cut short); Other: 0.
    std::uint8_t service = 0;
    // The negative response code, 0 when cut short or not negative.
    std::uint8_t code = 0;
    // Positive: what follows the first byte; otherwise empty.
    Bytes data;
};

// `service` is the identifier of the request the answer belongs to.
Response parseResponse(const Bytes& answer, std::uint8_t service);

// The ECU that answered at all, positively or with a refusal, keeps its session; no answer or one
// of another service means the link is gone.
constexpr bool keepsLink(Response::Kind kind)
{
    return kind == Response::Kind::Positive || kind == Response::Kind::Negative;
}

// Stricter for a stream record read: a refusal too means the stream has lost its ECU.
constexpr bool recordReadKeepsLink(Response::Kind kind)
{
    return kind == Response::Kind::Positive;
}

} // namespace ketrel::kwp
