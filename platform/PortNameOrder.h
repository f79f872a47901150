#pragma once

#include <string>

namespace ketrel
{

// "COM10" after "COM2": runs of digits compare by value, everything else byte by byte.
bool naturalLess(const std::string& a, const std::string& b);

} // namespace ketrel
