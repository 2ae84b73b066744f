// Square root, sine and cosine that end the run with the math-library domain failure
// instead of returning a value that is not a number.
#pragma once

#include <cmath>
#include <cstdint>

#include "textio/failure.h"

namespace textio {

// Fails for a negative argument, minus infinity and NaN; sqrt(-0) is -0, sqrt(+inf) +inf.
inline double checked_sqrt(double x) {
  if (std::isnan(x) || x < 0.0) [[unlikely]]
    report_math_domain("sqrt");
  return std::sqrt(x);
}
// Fail for plus or minus infinity and NaN.
double checked_sin(double x);
double checked_cos(double x);

// A real converted to an integer by truncation toward zero; NaN and values whose
// truncation does not fit 32 bits give -2147483648.
inline int32_t truncate_to_integer(double x) noexcept {
  // Exactly the values whose truncation fits lie strictly between these bounds; a NaN
  // fails both comparisons.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

}  // namespace textio
