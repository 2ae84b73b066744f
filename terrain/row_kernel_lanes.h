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
//   V::mul_add(a, b, c)        a x b + c per lane; rounded once or twice, as the lane set
//                              has a fused multiply-add or not: the kernel uses it only
//                              where a x b is exact, so both give the same value
//   V::any_subnormal(f)        whether some float lane is subnormal (nonzero, with
//                              magnitude below 2^-126)
//   V::any_nan(d)              whether some lane is not a number
//   V::at_least(f, g)          the lane mask of f >= g, float lanes
//   V::any(m)                  whether the mask is set in some lane
//   V::select(m, i)            the integer lanes i where the mask is set, 0 elsewhere
//   V::short_significands(d)   whether every double lane has a significand of at most
//                              24 bits: its low 29 bits (kLow29Bits) are zero
//   V::min(a, b)               lane minimum
//   V::truncate(d)             each lane truncated toward zero to a 32-bit integer,
//                              -2147483648 for NaN and for values that do not fit
//   V::truncate_single(f)      the same for float lanes
//   V::scaled_sum(f)           f x 15 + 0.5 per lane, evaluated in double precision and
//                              rounded to single, for f from 0 to 8 or NaN. A fused
//                              single-precision multiply-add gives the same single for
//                              every such f (bench/kernel_identities.cpp checks each
//                              one): the exact value needs more than 53 bits only for f
//                              below 2^-23, and then lies too far from any midpoint
//                              between singles near 0.5 for the double's rounding to
//                              matter
//   V::uniform(i)              the value of every lane of i when all are equal, else -1
//   V::lookup(table, i)        table[i] per lane, i in 0 .. kSunElevations - 1, as
//                              doubles: a gather, or a permutation of the table's
//                              values within registers where the table fits them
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

// The bits of a double's significand that a single-precision significand lacks.
inline constexpr int64_t kLow29Bits = (int64_t{1} << 29) - 1;

// The light of the six passes summed in pass order in single precision, for unit
// normals (nx, ny, nz) and sun elevation indices `elevation`, all equal to `same` unless
// that is -1. Every lane of a group usually has the same sun elevation (a gentle slope
// gives 25 degrees); its sun vectors are then read once for all lanes instead of looked
// up lane by lane.
//
// d = (sun_x nx + sun_y ny) + sun_z nz, each sum rounded to double. Each product of two
// single-precision values is exact in double precision (24 + 24 bits, far from the ends
// of its range: the smallest sun component is about 1e-6), so a fused multiply-add that
// adds one such product gives the same double as the product followed by the addition;
// and sun_z nz, the same in every pass, is formed once.
template <class V>
typename V::F light_sum(const SunLanes& sun, int same, typename V::I elevation,
                        typename V::D nx, typename V::D ny, typename V::D nz) {
  using D = typename V::D;
  auto vector_of = [&](const double* table) {
    return same >= 0 ? V::splat(table[same]) : V::lookup(table, elevation);
  };
  const D z_term = vector_of(sun.z[0]) * nz;
  typename V::F sum = V::narrow(V::splat(0.0));
  for (int pass = 0; pass < kPasses; ++pass) {
    D d = V::mul_add(vector_of(sun.x[pass]), nx, vector_of(sun.y[pass]) * ny) + z_term;
    sum = sum + V::narrow(d * d);  // d x d rounded to single once
  }
  return sum;
}

// The negated reciprocal of a gradient's divisor, and whether a gradient may be formed
// with it (see gradient).
struct Reciprocal {
  double negated;
  bool usable;
};

// A divisor that is twice a single-precision spacing has a significand of 24 bits.
inline Reciprocal reciprocal_of(double divisor) {
  const double half = divisor * 0.5;
  return {-1.0 / divisor, static_cast<double>(static_cast<float>(half)) == half};
}

// A gradient component, -(a - b) / divisor rounded to single precision: the difference
// (exact in double precision), then the quotient, then the sign.
//
// Where the difference has a significand of at most 24 bits, as it has for neighbouring
// elevations of similar size, the quotient is replaced by the product with the divisor's
// reciprocal rounded to double. That takes one test of the difference's low bits, not a
// rounding to single and back: the argument below needs only the significands' widths,
// not a single's range of exponents (a double holds the product of any two of these
// with room to spare). Why the product gives the same single: let q = a / b with a and
// b of 24-bit significands, q not a single. A midpoint between two singles has an odd
// 25-bit significand M, and q = M 2^e would need a B M = A 2^k, impossible: the odd part
// of b would have to divide A, leaving more than 24 bits. So q differs from every
// midpoint by at least 1 / (A 2^k) > 2^-49 relatively, while the product
// a x round(1 / b), rounded to double, is within 2^-52 of q: both round to the same
// single, and where q is a single, or b a power of two, the product is q exactly. The
// bound fails among the subnormals, whose midpoints have shorter significands: a lane
// whose product rounds to a subnormal single takes the division. Rounding to zero or to
// a normal single needs none. The product rounds to zero only if it is at most 2^-150,
// the midpoint next to zero; q is within 2^-52 of it but cannot lie just above 2^-150
// (1 + e with 0 < e < 2^-24 is no ratio of two 24-bit significands times a power of
// two), and q = 2^-150 rounds to zero too (ties to even). The product rounds to 2^-126
// or more only if it is at least 2^-126 - 2^-150, the midpoint below, whose odd
// significand of 24 bits keeps q as far from it as from the others: q lies above it
// too, where the midpoints are those of normal singles. Zero, infinite and zero divisors
// give the same zeros, infinities and NaN both ways (the sign is carried by the
// reciprocal: -(a / b) = a x (-1 / b) exactly as rounded).
template <class V>
typename V::F gradient(typename V::F a, typename V::F b, typename V::D divisor,
                       typename V::D negated_reciprocal, bool reciprocal_usable) {
  using D = typename V::D;
  D difference = V::widen(a) - V::widen(b);
  if (reciprocal_usable) {
    typename V::F quotient = V::narrow(difference * negated_reciprocal);
    if (V::short_significands(difference) && !V::any_subnormal(quotient)) return quotient;
  }
  return V::narrow(-(difference / divisor));
}

// The sun elevation index min(trunc(len / 3), 15) of lengths len of at least 10 (or
// infinite), without a division: trunc(len x t) with t the double just above 1/3. For a
// single-precision len, trunc(len / 3) = k exactly when 3k <= len < 3k + 3. Where len is
// 3k, len x t exceeds k and cannot round below it. Otherwise len lies at least an ulp of
// len (2^-20 from 8 up) below 3k + 3, so len / 3 lies more than 2^-22 below k + 1, and
// len x t, within 2^-51 relatively of len / 3, rounds below k + 1 too. Lengths above 45,
// and infinity, give 15 by the minimum. (bench/kernel_identities.cpp checks it against
// the division for every single from 10 to 48.)
template <class V>
typename V::D steep_sun_index(typename V::D len) {
  constexpr double kJustAboveOneThird = 0x1.5555555555556p-2;
  static_assert(kJustAboveOneThird > 1.0 / 3.0);
  return V::min(len * V::splat(kJustAboveOneThird), V::splat(kSunElevations - 1));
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
  const Reciprocal r1 = reciprocal_of(c.divisor1), r2 = reciprocal_of(c.divisor2);
  const D reciprocal1 = V::splat(r1.negated), reciprocal2 = V::splat(r2.negated);
  const D one = V::splat(1.0), half = V::splat(0.5);
  const F one_single = V::narrow(one), half_single = V::narrow(half);
  const F ten_single = V::narrow(V::splat(10.0));

  // Held apart from `c`, which the compiler must otherwise read again after each store.
  const float *above = c.above, *here = c.here, *below = c.below;
  float* scaled_out = out.scaled;
  int32_t* grey_out = out.grey;

  size_t k = 0;
  for (; k + V::kWidth <= count; k += V::kWidth) {
    F x = gradient<V>(V::load(below + k + 1), V::load(above + k + 1), divisor1, reciprocal1,
                      r1.usable);
    F y = gradient<V>(V::load(here + k + 2), V::load(here + k), divisor2, reciprocal2,
                      r2.usable);

    // Length of (x, y, 1): a NaN component (0 / 0) must end the run at its own cell,
    // which the scalar code does. x x is exact in double, so the fused multiply-add
    // rounds (x x + y y) once, as the sum of the two products does.
    D xd = V::widen(x), yd = V::widen(y);
    D square_sum = V::mul_add(xd, xd, yd * yd) + one;
    if (V::any_nan(square_sum)) break;
    F len = V::narrow(V::sqrt(square_sum));
    D nx = V::widen(x / len), ny = V::widen(y / len), nz = V::widen(one_single / len);

    // Sun elevation index (degrees - 25): 0 below 10, 15 above 45, else trunc(len / 3).
    // Most groups lie below 10.
    auto steep = V::at_least(len, ten_single);
    int same = 0;
    typename V::I index{};
    if (V::any(steep)) {
      index = V::select(steep, V::truncate(steep_sun_index<V>(V::widen(len))));
      same = V::uniform(index);
    }
    F sum = light_sum<V>(sun, same, index, nx, ny, nz);

    // Scaled by 15 and raised by 0.5, then rounded half away from zero and truncated.
    // The sum is at least 0 (a sum of squares) or not a number, so the scaled sum is at
    // least 0.5 and below 128, and rounding it means adding 0.5 and truncating. That
    // addition is done in single precision: it is exact unless scaled + 0.5 passes a
    // power of two 2^j (scaled below it, in a binade of finer steps); the rounded sum
    // then stays between 2^j and 2^j + 0.5, where truncation gives 2^j as the exact sum
    // would. NaN truncates to -2147483648.
    F scaled = V::scaled_sum(sum);
    V::store_floats(scaled_out + k, scaled);
    V::store(grey_out + k, V::truncate_single(scaled + half_single));
  }
  return k;
}

}  // namespace terrain::lanes
