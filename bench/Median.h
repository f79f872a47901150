/*
 * Finds the median by sorting a copy, leaving the caller's samples untouched.
 */
#pragma once

#include <algorithm>
#include <vector>

namespace ketrel::bench
{

template <typename T> T median(std::vector<T> v)
{
    if (v.empty())
        return T{};
    std::sort(v.begin(), v.end());
    // For an even count this is the upper middle: 30 values give v[15].
    return v[v.size() / 2];
}

} // namespace ketrel::bench
