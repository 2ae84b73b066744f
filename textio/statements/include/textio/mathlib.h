// Square root, sine and cosine that end the run with the math-library domain failure
// instead of returning a value that is not a number.
#pragma once

#include <cmath>
#include <cstdint>

#include "terrain/numbers.h"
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

// The conversion of a real to an integer, by truncation (see terrain/numbers.h).
using terrain::truncate_to_integer;

}  // namespace textio
