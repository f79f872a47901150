#pragma once

#include "link/KwpServices.h"

#include <cstdint>

namespace ketrel::io
{

// Control parameters of InputOutputControlByLocalIdentifier as this ECU takes them.
inline constexpr std::uint8_t kReturnControl = 0x00;
inline constexpr std::uint8_t kShortTermAdjustment = 0x07;

} // namespace ketrel::io
