/*
 * Sine and cosine that report an infinite or NaN argument as a domain error before computing
 * anything.
 */
#include "textio/mathlib.h"

#include <cmath>

#include "textio/failure.h"

namespace textio {

double checked_sin(double x) {
  if (!std::isfinite(x)) report_math_domain("sin");
  return std::sin(x);
}

double checked_cos(double x) {
  if (!std::isfinite(x)) report_math_domain("cos");
  return std::cos(x);
}

}  // namespace textio
