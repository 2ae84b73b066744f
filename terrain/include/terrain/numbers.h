// The conversion of a real to an integer, as every front end of the terrain tools does it.
#pragma once

#include <cstdint>

namespace terrain {

// A real converted to an integer by truncation toward zero; a value that is not a
// number, or whose truncation does not fit 32 bits, gives -2147483648.
constexpr int32_t truncate_to_integer(double x) noexcept {
  // Exactly the values whose truncation fits lie strictly between these bounds; a NaN
  // fails both comparisons.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

}  // namespace terrain
