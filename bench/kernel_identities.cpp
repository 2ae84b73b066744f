// The identities of the row kernels (terrain/row_kernel_lanes.h) that are argued
// there and checked here for every single-precision value they apply to; too slow for
// the default tests (about a billion values), so run by hand after a change to them:
//
//   g++ -std=c++20 -O2 -mfma -ffp-contract=off -o /tmp/kernel_identities bench/kernel_identities.cpp
//   /tmp/kernel_identities
//
// 1. The sun elevation index: trunc(len / 3) in double equals trunc(len x t), t the double
//    just above 1/3, for every single len from 10 to 48.
// 2. The scaled light sum: sum x 15 + 0.5 in double, rounded to single, equals the fused
//    single-precision multiply-add for every single sum from 0 to 8.
// 3. A gradient: for every positive single difference a and the divisors 2 d below,
//    a x (-1 / 2d), both roundings to double, then rounded to single, equals -(a / 2d)
//    rounded to single wherever it is not subnormal (the kernels divide where it is).
//    Also counted, to show that guard is not idle: the subnormal products that differ.
// Prints how many values differ (0, 0 and 0 expected); exit status 1 if any does.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

long sun_index_differences() {
  long differ = 0;
  for (uint32_t b = bits(10.0f); b <= bits(48.0f); ++b) {
    const float len = from_bits(b);
    const double by_division = static_cast<double>(len) / 3.0;
    const double by_product = static_cast<double>(len) * 0x1.5555555555556p-2;
    differ += static_cast<int>(by_division) != static_cast<int>(by_product);
  }
  return differ;
}

long scaled_sum_differences() {
  long differ = 0;
  for (uint32_t b = 0; b <= bits(8.0f); ++b) {
    const float sum = from_bits(b);
    const float in_double = static_cast<float>(static_cast<double>(sum) * 15.0 + 0.5);
    differ += bits(in_double) != bits(std::fmaf(sum, 15.0f, 0.5f));
  }
  return differ;
}

// Twice the spacings of common grids (metres, degrees) and odd ones whose reciprocals
// round up or down, the largest and smallest that keep 2d's half a single among them.
struct GradientCount {
  long differ = 0, subnormal_differ = 0;
};

GradientCount gradient_differences() {
  const double divisors[] = {6.0,   10.0,  14.0,  60.0,  2.0 * 0.1f, 2.0 * 123.456f,
                             2.0 * 8.333333e-4f,  2.0 * 3.4e38f,       2.0 * 1e-30f};
  GradientCount count;
  for (double divisor : divisors) {
    const double negated_reciprocal = -1.0 / divisor;
    for (uint32_t b = 1; b < bits(INFINITY); ++b) {
      const double a = from_bits(b);
      const float by_product = static_cast<float>(a * negated_reciprocal);
      const float by_division = static_cast<float>(-(a / divisor));
      if (bits(by_product) == bits(by_division)) continue;
      if (std::fpclassify(by_product) == FP_SUBNORMAL) {
        ++count.subnormal_differ;
      } else {
        ++count.differ;
      }
    }
  }
  return count;
}

}  // namespace

int main() {
  const long index = sun_index_differences();
  const long scaled = scaled_sum_differences();
  const GradientCount gradient = gradient_differences();
  std::printf("sun index: %ld lengths differ; scaled sum: %ld sums differ; gradient: %ld "
              "quotients differ (and %ld subnormal ones, which the kernels divide)\n",
              index, scaled, gradient.differ, gradient.subnormal_differ);
  return index == 0 && scaled == 0 && gradient.differ == 0 ? 0 : 1;
}
