#pragma once

#include <chrono>

namespace ketrel::sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

// 10400 baud, 8N1: ten bit times a byte.
inline constexpr std::chrono::nanoseconds kByteTime{10'000'000'000LL / 10400};

// ECU response delay after the request's last byte.
inline constexpr std::chrono::milliseconds kDefaultP2{25};
// Without a valid request for this long the ECU leaves its session and wants a new wake-up.
inline constexpr std::chrono::milliseconds kDefaultSessionTimeout{5000};
// A tester whose keep-alive timer runs at the timeout itself starts its request a purge and a
// request gap after the timer fired, some 50 ms late; the unit lets that pass.
inline constexpr std::chrono::milliseconds kDefaultSessionGrace{100};

// Fast initialisation: idle line, then the break (low), then high until StartCommunication.
inline constexpr std::chrono::milliseconds kWakeIdleMin{300};
inline constexpr std::chrono::milliseconds kWakeLow{25};
inline constexpr std::chrono::milliseconds kWakeHigh{25};
inline constexpr std::chrono::microseconds kWakeTolerance{1000};

// A pause this long between two tester bytes ends the frame being assembled; junk cannot glue onto
// the next request.
inline constexpr std::chrono::milliseconds kInterByteGap{5};

} // namespace ketrel::sim
