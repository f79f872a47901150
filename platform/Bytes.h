#pragma once

#include <cstdint>
#include <vector>

namespace ketrel
{

// Requests, responses and frames are strings of 8-bit bytes.
using Bytes = std::vector<std::uint8_t>;

} // namespace ketrel
