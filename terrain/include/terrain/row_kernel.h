// The grey levels of a run of interior cells of one row, computed several cells at a
// time where the processor allows it.
//
// Every step of a cell's computation is a single correctly rounded operation (addition,
// multiplication, division, square root, or a conversion between double and single
// precision), and a vector instruction rounds each of its lanes exactly as the scalar
// instruction would. So a vector kernel gives the same bits as the scalar cell
// functions, provided it performs the same operations in the same order, or others
// shown to round to the same values (a product by a reciprocal for a quotient, a fused
// multiply-add where a product is exact; row_kernel_lanes.h gives the reason for each
// beside it). The tests compare every kernel with the scalar one on random rows and on
// rows of edge cases.
#pragma once

#include <cstddef>
#include <cstdint>

namespace terrain {

constexpr int kPasses = 6;          // azimuths 0 to 150 degrees in steps of 30
constexpr int kSunElevations = 16;  // whole degrees 25 .. 40

// The sun vectors by pass and by sun elevation (index = degrees - 25), single-precision
// values held as doubles, laid out so that the vectors of several cells with different
// elevations can be gathered from one array per pass and component.
struct SunLanes {
  double x[kPasses][kSunElevations];
  double y[kPasses][kSunElevations];
  double z[kPasses][kSunElevations];
};

// Cell k of the run (k = 0 .. count - 1) is interior cell j = k + 2 of a row: its
// neighbours along i are above[k + 1] and below[k + 1], along j here[k] and here[k + 2].
// The divisors are twice the spacings, formed in double precision.
struct RowCells {
  const float* above;
  const float* here;
  const float* below;
  double divisor1, divisor2;
};

// What a kernel gives for cell k: the scaled light sum (sum x 15 + 0.5, single
// precision) in scaled[k], the grey level in grey[k].
struct RowResults {
  float* scaled;
  int32_t* grey;
};

// Writes the results of cells 0 .. n - 1 and returns n, for
// some n <= count: a kernel handles whole groups of lanes only, and stops before a group
// in which a square root would meet a value that is not a number. The caller finishes
// the run with the scalar cell functions, which report that failure at the right cell.
using RowKernel = size_t (*)(const RowCells& cells, const SunLanes& sun, size_t count,
                             RowResults out);

// The kernels that this build holds and this processor runs, widest last; the first is
// the scalar one, which every build holds.
struct RowKernels {
  static constexpr int kMax = 4;
  const char* name[kMax] = {};
  RowKernel kernel[kMax] = {};
  int count = 0;
};
RowKernels available_row_kernels();

// The widest kernel this processor runs, chosen once.
RowKernel best_row_kernel();

// The scalar kernel: the cell functions one cell after another. Handles every cell.
size_t scalar_row_kernel(const RowCells& cells, const SunLanes& sun, size_t count,
                         RowResults out);

// The sun table shared by every kernel.
const SunLanes& sun_lanes();

}  // namespace terrain
