// Square root, sine and cosine that end the run with the math-library domain failure
// instead of returning a value that is not a number.
#pragma once

#include <cstdint>

namespace textio {

// Fails for a negative argument, minus infinity and NaN; sqrt(-0) is -0, sqrt(+inf) +inf.
double checked_sqrt(double x);
// Fail for plus or minus infinity and NaN.
double checked_sin(double x);
double checked_cos(double x);

// A real converted to an integer by truncation toward zero; NaN and values whose
// truncation does not fit 32 bits give -2147483648.
int32_t truncate_to_integer(double x) noexcept;

}  // namespace textio
