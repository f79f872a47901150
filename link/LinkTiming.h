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
// The ECU ends its session when no request starts within 5 s of the end of its last answer. While
// the link is up, no request starts later than this after the end of the last exchange: half a
// second short of the ECU's limit, for timers that come late.
inline constexpr std::chrono::milliseconds kKeepAliveDeadline = 4500ms;
// The keep-alive ticks on a beat of its own and skips its ticks while the stream runs: after the
// stream stops, the next TesterPresent may start up to a stream interval (400 ms at most), a
// supervision tick and the request gap more than this after the last read ended, still inside the
// deadline.
inline constexpr std::chrono::milliseconds kKeepAliveInterval = 4000ms;

} // namespace ketrel::timing
