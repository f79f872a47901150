#pragma once

#include "platform/Clock.h"

#include <chrono>
#include <type_traits>

namespace ketrel::sim
{

// The rules take their times from the caller: SimPort gives its ketrel::Clock's, the pseudo-terminal
// ECU the steady clock's.
using Clock = std::chrono::steady_clock;
using TimePoint = ketrel::Clock::TimePoint;
using Duration = ketrel::Clock::Duration;
static_assert(std::is_same_v<Clock::time_point, TimePoint>);

// 10400 baud, 8N1: ten bit times a byte.
inline constexpr std::chrono::nanoseconds kByteTime{10'000'000'000LL / 10400};

// ECU response delay after the request's last byte.
inline constexpr std::chrono::milliseconds kDefaultP2{25};
// P3max of the normal timing set the key bytes announce: the session ends when no request starts
// within this long of the end of the unit's last reply.
inline constexpr std::chrono::milliseconds kDefaultSessionTimeout{5000};

// Fast initialisation: idle line, then the break (low), then high until StartCommunication.
inline constexpr std::chrono::milliseconds kWakeIdleMin{300};
inline constexpr std::chrono::milliseconds kWakeLow{25};
inline constexpr std::chrono::milliseconds kWakeHigh{25};
inline constexpr std::chrono::microseconds kWakeTolerance{1000};

// P4max: a tester may pause up to this long between the bytes of one request. A longer pause
// abandons a frame that its header says is not complete yet.
inline constexpr std::chrono::milliseconds kP4Max{20};

} // namespace ketrel::sim
