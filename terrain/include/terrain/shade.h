// Shaded relief, cell by cell: for each cell with four neighbours, a unit normal from
// central differences, a sun elevation chosen by steepness, light from six azimuths and a
// grey level from 1 to 91. Every front end (relumin, merva, the Python module) shades
// through these functions, so that the same elevations give the same grey levels.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "terrain/row_kernel.h"

namespace terrain {

// A cell's unit normal, and the length of its normal (x, y, 1) before normalisation.
struct CellNormal {
  float nx, ny, nz;
  float normal_len;
};

// The divisor of a gradient component: the spacing x 2 (exact in double precision).
inline double gradient_divisor(float spacing) { return static_cast<double>(spacing) * 2.0; }

// -(a - b) / divisor: the difference first, then the quotient, then the sign.
inline float gradient_component(float a, float b, double divisor) {
  double difference = static_cast<double>(a) - static_cast<double>(b);
  return static_cast<float>(-(difference / divisor));
}

// Whether the square root of a cell's normal length meets a value that is not a number:
// only a component of 0 / 0 (a zero spacing between equal neighbours, or infinite
// neighbours of the same sign) makes it so. relumin stops its run there with the
// math-library domain failure; other front ends give the cell no grey level.
inline bool length_undefined(float x, float y) { return std::isnan(x) || std::isnan(y); }

// The unit normal of a cell whose gradient components are x and y. Checks nothing: a
// component that is not a number gives a normal that is not one.
CellNormal normal_of(float x, float y);

// Sun elevation in degrees for a normal of this length: 25 below 10, 25 + trunc(len / 3)
// from 10 to 45, 40 above 45.
float sun_elevation(float normal_len);

// Grey level of a cell: the six light values summed in pass order, scaled by 15, raised
// by 0.5 and rounded; kNotANumber when the sum is not a number.
int32_t grey_level(const CellNormal& n);

// The grey levels of `count` cells of a row (see RowCells) into grey[0 .. count - 1], by
// the widest kernel this processor runs. A cell whose normal length is undefined gets
// kNotANumber like any other cell whose light is not a number. Returns how many cells
// had an undefined length.
size_t shade_cells(const RowCells& cells, size_t count, int32_t* grey);

// One row of a raster that may have voids, with the rows above and below it (`width`
// cells each). `valid_*` flag the cells that hold data (non-zero) and voids (zero); a
// null pointer means the whole row holds data.
struct RasterRow {
  const float* above;
  const float* here;
  const float* below;
  const uint8_t* valid_above = nullptr;
  const uint8_t* valid_here = nullptr;
  const uint8_t* valid_below = nullptr;
};

// The value of a cell without a grey level in a relief image.
inline constexpr uint8_t kNoGrey = 0;

// The grey levels of a raster row as bytes, into out[0 .. width - 1]: 1 to 91 for a
// cell that relumin shades; kNoGrey for the first and last cell (they lack a
// neighbour), for every cell whose 3 x 3 neighbourhood touches a void, and for a cell
// whose light is not a number. `d1` is the spacing between rows (from `above` to
// `below`), `d2` along the row. Returns how many cells outside the voids' reach had an
// undefined normal length: those on which relumin would have stopped.
size_t shade_raster_row(const RasterRow& row, size_t width, float d1, float d2, uint8_t* out);

}  // namespace terrain
