#pragma once

#include <chrono>

namespace ketrel
{

// Both records are read one after the other within one tick, so that tick is twice as long.
constexpr std::chrono::milliseconds kStreamIntervalOneRecord{200};
constexpr std::chrono::milliseconds kStreamIntervalBothRecords{400};
// The stream timer's first tick follows its enabling almost at once; the tick then sets the interval.
constexpr std::chrono::milliseconds kStreamFirstInterval{10};
constexpr std::chrono::milliseconds kGraphInterval{200};

} // namespace ketrel
