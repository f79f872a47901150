#pragma once

#include <array>
#include <cstddef>

namespace ketrel
{

// One field of every row of an item table, in row order, for the names that index it by item.
template <class Row, std::size_t N, class T>
constexpr std::array<T, N> itemColumn(const Row (&rows)[N], T Row::*field)
{
    std::array<T, N> column{};
    for (std::size_t i = 0; i < N; ++i)
        column[i] = rows[i].*field;
    return column;
}

} // namespace ketrel
