// Pure conversions of free-format numeric tokens. Nothing here touches a unit or ends
// the run: each converter returns a status, and the read statement turns a status into
// the failure it must report.
#pragma once

#include <cstdint>

namespace textio {

enum class ConvStatus {
  ok,
  syntax_error,      // a character that cannot belong to the token (message 59)
  conversion_error,  // well-formed characters, unusable value (message 64)
};

enum class TokenKind { integer, real };

// Checks the characters of a numeric token [begin, end): digits, signs, at most one
// period and at most one exponent letter (E, D or Q in either case) not in first place.
// Sets `kind` to integer when there is neither a period nor an exponent letter.
ConvStatus classify_numeric_token(const char* begin, const char* end, TokenKind& kind) noexcept;

// Integer token to a 32-bit integer: an optional leading sign and decimal digits.
ConvStatus integer_from_integer_token(const char* begin, const char* end, int32_t& out) noexcept;

// Real token (or integer token) to a 32-bit integer: the double value truncated
// toward zero; a value outside the 32-bit range is a conversion error.
ConvStatus integer_from_real_token(const char* begin, const char* end, int32_t& out) noexcept;

// Any numeric token to the nearest single-precision value, by the exact algorithm the
// files were written for (see convert.cpp).
ConvStatus real_from_token(const char* begin, const char* end, float& out) noexcept;

// The characters of a plain decimal token from p: an optional sign, digits and, with
// `allow_period`, one period followed by more digits. Returns where the first other
// character is. `value` holds all the digits as one integer (it wraps past 19 digits,
// which callers refuse by `digits`); `fraction_digits` is -1 without a period.
struct PlainDecimal {
  bool negative = false;
  uint64_t value = 0;
  int digits = 0;
  int fraction_digits = -1;
};
inline const char* scan_plain_decimal(const char* p, bool allow_period,
                                      PlainDecimal& t) noexcept;

// A number as a decimal token gives it: the sign, the digits as one integer and how many
// of them follow the period (real_from_short_decimal gives its value).
struct DecimalToken {
  uint64_t digits = 0;
  int fraction_digits = 0;
  bool negative = false;
};

// The short decimal sign, n (at most 15 digits) and `fraction_digits` digits after the
// period, to single precision. Gives exactly what real_from_token gives for the same
// text: with 15 digits or fewer every partial sum of the digit groups is an integer
// below 2^53, so N is exact, and the power of ten is the same table entry.
inline float real_from_short_decimal(bool negative, uint64_t n, int fraction_digits) noexcept;

}  // namespace textio

#include "textio/pow10_table.h"

namespace textio {

inline const char* scan_plain_decimal(const char* p, bool allow_period,
                                      PlainDecimal& t) noexcept {
  auto is_digit = [](char c) { return static_cast<unsigned>(c - '0') < 10; };
  t = PlainDecimal{};
  if (*p == '-' || *p == '+') t.negative = *p++ == '-';
  const char* first = p;
  while (is_digit(*p)) t.value = t.value * 10 + static_cast<unsigned>(*p++ - '0');
  t.digits = static_cast<int>(p - first);
  if (*p == '.' && allow_period) {
    const char* fraction = ++p;
    while (is_digit(*p)) t.value = t.value * 10 + static_cast<unsigned>(*p++ - '0');
    t.fraction_digits = static_cast<int>(p - fraction);
    t.digits += t.fraction_digits;
  }
  return p;
}

inline float real_from_short_decimal(bool negative, uint64_t n, int fraction_digits) noexcept {
  // Through a signed integer, which converts in one instruction: n is below 2^50.
  double value =
      static_cast<double>(static_cast<int64_t>(n)) * kPow10[-fraction_digits - kPow10Min];
  float magnitude = static_cast<float>(value);  // at least 1e-15 or 0: always normal
  return negative ? -magnitude : magnitude;
}

}  // namespace textio
