// The row kernel written once over a set of lanes. Included only by the files that
// instantiate it for one instruction set each (row_kernel_sse2.cpp, row_kernel_avx2.cpp,
// row_kernel_avx512.cpp), each compiled for its own instruction set. A lane set V gives:
//   V::kWidth                  cells per group
//   V::D, V::F                 vectors of kWidth doubles and of (at least) kWidth floats,
//                              with + - * / per lane
//   V::I                       a vector of kWidth 32-bit integers
//   V::splat(x)                every double lane x
//   V::load(p)                 the floats p[0 .. kWidth - 1]
//   V::widen(f), V::narrow(d)  float lanes to double (exact), double lanes to float
//                              (rounded to nearest)
//   V::sqrt(d)                 correctly rounded square root per lane
//   V::any_nan(d)              whether some lane is not a number
//   V::greater(a, b), V::less(a, b), V::at_least(a, b)
//                              lane masks for a > b, a < b, a >= b
//   V::any(m)                  whether the mask is set in some lane
//   V::all_equal(a, b)         whether a == b in every double lane
//   V::mask_and(m, d)          d where the mask is set, +0.0 elsewhere
//   V::min(a, b)               lane minimum
//   V::truncate(d)             each lane truncated toward zero to a 32-bit integer,
//                              -2147483648 for NaN and for values that do not fit
//   V::uniform(i)              the value of every lane of i when all are equal, else -1
//   V::gather(table, i)        table[i] per lane, as doubles
//   V::store(p, i)             the integer lanes to p[0 .. kWidth - 1]
//   V::store_floats(p, f)      the float lanes to p[0 .. kWidth - 1]
// Nothing here may call a function defined outside this header: every file that
// includes it is compiled for a different processor, and a shared out-of-line function
// could be taken from the wrong one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terrain/row_kernel.h"

namespace terrain::lanes {

// The light of the six passes summed in pass order in single precision, for unit
// normals (nx, ny, nz) and sun elevation indices `elevation`. Every lane of a group
// usually has the same sun elevation (a gentle slope gives 25 degrees); its sun vectors
// are then read once for all lanes instead of gathered lane by lane.
template <class V>
typename V::F light_sum(const SunLanes& sun, typename V::I elevation, typename V::D nx,
                        typename V::D ny, typename V::D nz) {
  using D = typename V::D;
  const int same = V::uniform(elevation);
  auto vector_of = [&](const double* table) {
    return same >= 0 ? V::splat(table[same]) : V::gather(table, elevation);
  };
  typename V::F sum = V::narrow(V::splat(0.0));
  for (int pass = 0; pass < kPasses; ++pass) {
    // d = (sun_x nx + sun_y ny) + sun_z nz; its square is rounded to single once.
    D d = (vector_of(sun.x[pass]) * nx + vector_of(sun.y[pass]) * ny) +
          vector_of(sun.z[pass]) * nz;
    sum = sum + V::narrow(d * d);
  }
  return sum;
}

// A gradient component, -(a - b) / divisor rounded to single precision: the difference
// (exact in double precision), then the quotient, then the sign. Neighbouring
// elevations of similar size have a difference that is itself a single-precision value;
// when it is in every lane, and the divisor is one too, the quotient is formed in
// single precision, which gives the same result (see below) at a fraction of the cost.
template <class V>
typename V::F gradient(typename V::F a, typename V::F b, typename V::D divisor,
                       typename V::F single_divisor, bool divisor_is_single) {
  typename V::F single_difference = a - b;
  typename V::D difference = V::widen(a) - V::widen(b);
  if (divisor_is_single && V::all_equal(V::widen(single_difference), difference)) {
    return -(single_difference / single_divisor);
  }
  return V::narrow(-(difference / divisor));
}

// The operations below are those of the scalar cell functions (shade.cpp), step for
// step, with values held in single precision where the scalar code holds them so. An
// operation on two single-precision values is done in single precision, as there: its
// result is the same as that of the double operation rounded to single (a double
// carries more than twice the digits of a single, plus two).
template <class V>
size_t grey_levels(const RowCells& c, const SunLanes& sun, size_t count, RowResults out) {
  using D = typename V::D;
  using F = typename V::F;
  const D divisor1 = V::splat(c.divisor1), divisor2 = V::splat(c.divisor2);
  const F single_divisor1 = V::narrow(divisor1), single_divisor2 = V::narrow(divisor2);
  const bool divisors_are_single = static_cast<double>(static_cast<float>(c.divisor1)) ==
                                       c.divisor1 &&
                                   static_cast<double>(static_cast<float>(c.divisor2)) == c.divisor2;
  const D one = V::splat(1.0), three = V::splat(3.0), ten = V::splat(10.0);
  const D highest_index = V::splat(kSunElevations - 1);
  const D fifteen = V::splat(15.0), half = V::splat(0.5), minus_half = V::splat(-0.5);
  const D zero = V::splat(0.0);
  const F one_single = V::narrow(one);

  size_t k = 0;
  for (; k + V::kWidth <= count; k += V::kWidth) {
    // Gradient: the difference, then the quotient by the divisor, then the sign.
    F x = gradient<V>(V::load(c.below + k + 1), V::load(c.above + k + 1), divisor1,
                      single_divisor1, divisors_are_single);
    F y = gradient<V>(V::load(c.here + k + 2), V::load(c.here + k), divisor2, single_divisor2,
                      divisors_are_single);

    // Length of (x, y, 1): a NaN component (0 / 0) must end the run at its own cell,
    // which the scalar code does.
    D xd = V::widen(x), yd = V::widen(y);
    D square_sum = (xd * xd + yd * yd) + one;
    if (V::any_nan(square_sum)) break;
    F len = V::narrow(V::sqrt(square_sum));
    D nx = V::widen(x / len), ny = V::widen(y / len), nz = V::widen(one_single / len);

    // Sun elevation index (degrees - 25): 0 below 10; trunc(len / 3) from 10 to 45,
    // which is 3 .. 15; 15 above 45. Every length above 45 has len / 3 above 15, so
    // the minimum gives 15 there, and an infinite length too. Most groups lie below 10.
    D lend = V::widen(len);
    auto steep = V::at_least(lend, ten);
    D index = V::any(steep) ? V::mask_and(steep, V::min(lend / three, highest_index)) : zero;
    F sum = light_sum<V>(sun, V::truncate(index), nx, ny, nz);

    // Scaled by 15 and raised by 0.5, then rounded half away from zero and truncated.
    F scaled = V::narrow(V::widen(sum) * fifteen + half);
    V::store_floats(out.scaled + k, scaled);
    D v = V::widen(scaled);
    D away = V::mask_and(V::greater(v, zero), half) + V::mask_and(V::less(v, zero), minus_half);
    V::store(out.grey + k, V::truncate(v + away));
  }
  return k;
}

}  // namespace terrain::lanes
