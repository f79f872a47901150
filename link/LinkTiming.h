#pragma once

#include <chrono>

namespace ketrel::timing
{

using namespace std::chrono_literals;

// Fast initialisation: the bus must rest idle, then a 25 ms low and 25 ms high pulse precede
// StartCommunication.
inline constexpr std::chrono::milliseconds kWakeIdle = 300ms;
inline constexpr std::chrono::milliseconds kWakeLow = 25ms;
inline constexpr std::chrono::milliseconds kWakeHigh = 25ms;
// Inter-message gap before any request other than StartCommunication.
inline constexpr std::chrono::milliseconds kRequestGap = 30ms;
// Lets the adapter's echo of the request arrive before it is read.
inline constexpr std::chrono::milliseconds kEchoPause = 15ms;
// Covers the ECU's response delay before the reply is hunted for.
inline constexpr std::chrono::milliseconds kReplyPause = 25ms;
// TesterPresent goes out this long after the last exchange, so the ECU's 5 s session timer is reset.
inline constexpr std::chrono::milliseconds kKeepAliveInterval = 5000ms;

} // namespace ketrel::timing
