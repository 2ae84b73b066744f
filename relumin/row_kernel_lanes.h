// The row kernel written once over a set of double-precision lanes. Included only by
// the files that instantiate it for one instruction set each (row_kernel_sse2.cpp,
// row_kernel_avx2.cpp), each compiled for its own instruction set. A lane set V gives:
//   V::kWidth                  cells per group
//   V::D                       a vector of kWidth doubles, with + - * / per lane
//   V::I                       a vector of kWidth 32-bit integers
//   V::splat(x)                every lane x
//   V::load(p)                 p[0 .. kWidth - 1], floats widened to double (exact)
//   V::single(v)               each lane rounded to single precision and widened back
//   V::sqrt(v)                 correctly rounded square root per lane
//   V::any_nan(v)              whether some lane is not a number
//   V::greater(a, b), V::less(a, b), V::at_least(a, b)
//                              lane masks (all bits set where a > b, a < b, a >= b)
//   V::mask_and(m, v)          v where the mask is set, +0.0 elsewhere
//   V::min(a, b)               lane minimum
//   V::truncate(v)             each lane truncated toward zero to a 32-bit integer,
//                              -2147483648 for NaN and for values that do not fit
//   V::gather(table, i)        table[i] per lane
//   V::store(p, i)             the integer lanes to p[0 .. kWidth - 1]
//   V::store_single(p, v)      the lanes, single-precision values, to p[0 .. kWidth - 1]
// Nothing here may call a function defined outside this header: every file that
// includes it is compiled for a different processor, and a shared out-of-line function
// could be taken from the wrong one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "row_kernel.h"

namespace relumin::lanes {

// The operations below are those of the scalar cell functions (shade.cpp), step for
// step; the comments name the step. Values that the scalar code holds in single
// precision are held here as doubles that went through V::single.
template <class V>
size_t grey_levels(const RowCells& c, const SunLanes& sun, size_t count, RowResults out) {
  using D = typename V::D;
  const D divisor1 = V::splat(c.divisor1), divisor2 = V::splat(c.divisor2);
  const D one = V::splat(1.0), three = V::splat(3.0), ten = V::splat(10.0);
  const D highest_index = V::splat(kSunElevations - 1);
  const D fifteen = V::splat(15.0), half = V::splat(0.5), minus_half = V::splat(-0.5);

  size_t k = 0;
  for (; k + V::kWidth <= count; k += V::kWidth) {
    // Gradient: the difference, then the quotient by the divisor, then the sign.
    D x = V::single(-((V::load(c.below + k + 1) - V::load(c.above + k + 1)) / divisor1));
    D y = V::single(-((V::load(c.here + k + 2) - V::load(c.here + k)) / divisor2));

    // Length of (x, y, 1): a NaN component (0 / 0) must end the run at its own cell,
    // which the scalar code does.
    D square_sum = (x * x + y * y) + one;
    if (V::any_nan(square_sum)) break;
    D len = V::single(V::sqrt(square_sum));
    D nx = V::single(x / len), ny = V::single(y / len), nz = V::single(one / len);

    // Sun elevation index (degrees - 25): 0 below 10; trunc(len / 3) from 10 to 45,
    // which is 3 .. 15; 15 above 45. Every length above 45 has len / 3 above 15, so
    // the minimum gives 15 there, and an infinite length too.
    D index = V::mask_and(V::at_least(len, ten), V::min(len / three, highest_index));
    typename V::I elevation = V::truncate(index);

    // Light of each pass, summed in pass order in single precision.
    D sum = V::splat(0.0);
    for (int pass = 0; pass < kPasses; ++pass) {
      D d = (V::gather(sun.x[pass], elevation) * nx + V::gather(sun.y[pass], elevation) * ny) +
            V::gather(sun.z[pass], elevation) * nz;
      sum = V::single(sum + V::single(d * d));
    }

    // Scaled by 15 and raised by 0.5, then rounded half away from zero and truncated.
    D scaled = V::single(sum * fifteen + half);
    V::store_single(out.scaled + k, scaled);
    D away = V::mask_and(V::greater(scaled, V::splat(0.0)), half) +
             V::mask_and(V::less(scaled, V::splat(0.0)), minus_half);
    V::store(out.grey + k, V::truncate(scaled + away));
  }
  return k;
}

}  // namespace relumin::lanes
