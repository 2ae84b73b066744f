// Draping: the elevation of a point is that of the grid cell that contains it. Grid
// positions count from 1 along both axes (cell k spans positions k up to k + 1), so the
// cell is the position truncated toward zero.
#pragma once

#include <cstdint>

#include "terrain/numbers.h"

namespace terrain {

// The cell index of a grid position: truncated toward zero; a position that is not a
// number or lies beyond 32 bits gives -2147483648, which no grid holds.
constexpr int32_t cell_index(float position) noexcept { return truncate_to_integer(position); }

// Whether cell `index` lies in an extent of `extent` cells, counted from 1.
constexpr bool cell_in_extent(int64_t index, int64_t extent) noexcept {
  return index >= 1 && index <= extent;
}

}  // namespace terrain
