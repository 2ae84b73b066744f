// Shaded relief of a block of rows in one call: the relief algorithm through the 3 x 3
// driver (terrain/window_driver.h), on a block whose first and last rows serve only as
// neighbours, for a caller that holds a whole grid (the tests' expected reliefs).
#pragma once

#include <cstddef>
#include <cstdint>

namespace terrain {

// `rows` rows of `width` elevations, row by row, and which cells hold data: `valid[k]`
// non-zero for data, 0 for a void; a null `valid` means every cell holds data. The
// front end decides what a void is (a mask, a no-data value, a value that is not finite)
// and what the elevations are (units, exaggeration); the core only shades.
struct ElevationBlock {
  const float* values = nullptr;
  const uint8_t* valid = nullptr;
  size_t rows = 0;
  size_t width = 0;
};

// The grey levels of rows 1 .. rows - 2 of `block` (the first and last rows serve only
// as neighbours) into out[0 .. (rows - 2) * width - 1], as shade_raster_row gives them:
// 1 to 91, or kNoGrey at both ends of a row, within reach of a void, and where the light
// is not a number. `d1` is the spacing from one row to the next, `d2` from one cell of a
// row to the next, both signed by the grid's storage. A block of fewer than three rows
// gives nothing. Returns how many cells outside the voids' reach had an undefined normal
// length (relumin would stop there).
size_t shade_block(const ElevationBlock& block, float d1, float d2, uint8_t* out);

}  // namespace terrain
