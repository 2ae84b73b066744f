// The conversion of a real to an integer, as every front end of the terrain tools does it,
// and the test of a value's finiteness that front ends run over whole grids.
#pragma once

#include <cstdint>
#include <cstring>

namespace terrain {

// A real converted to an integer by truncation toward zero; a value that is not a
// number, or whose truncation does not fit 32 bits, gives -2147483648.
constexpr int32_t truncate_to_integer(double x) noexcept {
  // Exactly the values whose truncation fits lie strictly between these bounds; a NaN
  // fails both comparisons.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Whether a value is finite (neither an infinity nor a NaN), from its bits: the exponent
// is not all ones. Unlike std::isfinite this compiles to integer operations, which a
// loop over a grid vectorises.
inline bool finite_value(float v) noexcept {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7f800000u) != 0x7f800000u;
}

inline bool finite_value(double v) noexcept {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7ff0000000000000u) != 0x7ff0000000000000u;
}

}  // namespace terrain
