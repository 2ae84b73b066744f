// The two identities of the row kernels (terrain/row_kernel_lanes.h) that are argued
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
// Prints how many values differ (0 and 0 expected); exit status 1 if any does.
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

}  // namespace

int main() {
  const long index = sun_index_differences();
  const long scaled = scaled_sum_differences();
  std::printf("sun index: %ld lengths differ; scaled sum: %ld sums differ\n", index, scaled);
  return index == 0 && scaled == 0 ? 0 : 1;
}
