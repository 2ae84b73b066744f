#include "textio/convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "textio/pow10_table.h"

namespace textio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_exponent_letter(char c) {
  switch (c) {
    case 'E':
    case 'e':
    case 'D':
    case 'd':
    case 'Q':
    case 'q':
      return true;
    default:
      return false;
  }
}

// A real token taken apart: sign, significant digits and decimal exponent.
struct Decimal {
  bool negative = false;
  const char* digits = nullptr;  // first significant digit (leading zeros dropped)
  const char* digits_end = nullptr;
  int64_t significant = 0;     // S: significant digits, the period not counted
  int64_t exponent = 0;        // e: written exponent minus digits after the period
  bool huge_exponent = false;  // written exponent has more than 4 digits
  bool exponent_negative = false;
};

// Splits a real token. Only the exponent can be malformed here: the token's characters
// were checked already. Digits run over an optional period, which we skip when
// building the number.
ConvStatus parse_decimal(const char* p, const char* end, Decimal& d) {
  if (p < end && is_sign(*p)) d.negative = *p++ == '-';

  int64_t after_period = 0;
  bool in_fraction = false;
  bool seen_nonzero = false;
  for (; p < end; ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    if (!is_digit(*p)) break;
    if (in_fraction) ++after_period;
    if (!seen_nonzero && *p != '0') {
      seen_nonzero = true;
      d.digits = p;
    }
    if (seen_nonzero) ++d.significant;
  }
  d.digits_end = p;

  // The exponent starts with a letter, or directly with its sign (1.5+3 is 1500).
  int64_t written = 0;
  if (p < end) {
    if (is_exponent_letter(*p)) ++p;
    if (p < end && is_sign(*p)) d.exponent_negative = *p++ == '-';
    while (p < end && *p == '0') ++p;
    int exponent_digits = 0;
    for (; p < end && is_digit(*p); ++p) {
      if (++exponent_digits <= 4) written = written * 10 + (*p - '0');
    }
    if (p != end) return ConvStatus::conversion_error;  // second sign or trailing junk
    d.huge_exponent = exponent_digits > 4;
  }
  d.exponent = (d.exponent_negative ? -written : written) - after_period;
  return ConvStatus::ok;
}

// Where the value lies against the range a single-precision real can hold, decided from
// the written exponent first and then from the decimal magnitude m = e + S.
enum class Range { zero, too_large, normal };

Range decimal_range(const Decimal& d) {
  if (d.significant == 0)
    return Range::zero;  // all digits zero: the value is 0, whatever the exponent
  if (d.huge_exponent) return d.exponent_negative ? Range::zero : Range::too_large;
  int64_t magnitude = d.exponent + d.significant;
  if (magnitude >= 40) return Range::too_large;
  if (magnitude <= -46) return Range::zero;
  return Range::normal;
}

// N x 10^k in double precision, rounding after every operation: the first 27
// significant digits in groups of nine (so up to nine digits are exact), times the
// double nearest 10^k, k counting the dropped digits too.
double decimal_to_double(const Decimal& d) {
  constexpr int64_t kMaxDigits = 27;
  static const double kSmallPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  int64_t used = d.significant < kMaxDigits ? d.significant : kMaxDigits;
  double n = 0.0;
  int64_t taken = 0;
  const char* p = d.digits;
  while (taken < used) {
    int group = 0;
    uint32_t value = 0;
    for (; group < 9 && taken < used; ++p) {
      if (*p == '.') continue;
      value = value * 10 + static_cast<uint32_t>(*p - '0');
      ++group;
      ++taken;
    }
    n = n * kSmallPow10[group] + static_cast<double>(value);
  }
  // Within the range that decimal_range lets through, k lies in -72 .. 38.
  int64_t k = d.exponent + (d.significant - used);
  return n * kPow10[k - kPow10Min];
}

// Rounds a positive double to single precision: to nearest with ties to even for normal
// results; below the smallest normal value to a multiple of the smallest subnormal 2^-149
// with ties away from zero (so 2^-150 itself still gives 2^-149 and anything below it 0).
ConvStatus double_to_single(double value, float& out) {
  constexpr double kSmallestNormal = 0x1p-126;
  if (value < kSmallestNormal) {
    double units = std::round(value * 0x1p149);  // exact scaling; round() ties away
    out = static_cast<float>(units * 0x1p-149);
    return ConvStatus::ok;
  }
  float f = static_cast<float>(value);
  // Only a double at least half a unit beyond the largest single rounds to infinity.
  if (std::isinf(f)) return ConvStatus::conversion_error;
  out = f;
  return ConvStatus::ok;
}

}  // namespace

ConvStatus classify_numeric_token(const char* begin, const char* end, TokenKind& kind) noexcept {
  bool period = false;
  bool exponent = false;
  for (const char* p = begin; p < end; ++p) {
    char c = *p;
    if (is_digit(c) || is_sign(c)) continue;
    if (c == '.' && !period) {
      period = true;
    } else if (is_exponent_letter(c) && !exponent && p != begin) {
      exponent = true;
    } else {
      return ConvStatus::syntax_error;
    }
  }
  kind = period || exponent ? TokenKind::real : TokenKind::integer;
  return ConvStatus::ok;
}

ConvStatus integer_from_integer_token(const char* begin, const char* end, int32_t& out) noexcept {
  const char* p = begin;
  bool negative = false;
  if (p < end && is_sign(*p)) negative = *p++ == '-';
  // Accumulate as a negative number so that -2147483648 fits.
  int64_t value = 0;
  for (; p < end; ++p) {
    if (!is_digit(*p)) return ConvStatus::conversion_error;  // a sign out of place
    value = value * 10 - (*p - '0');
    if (value < -int64_t{2147483648}) return ConvStatus::conversion_error;
  }
  if (!negative) {
    if (value < -int64_t{2147483647}) return ConvStatus::conversion_error;
    value = -value;
  }
  out = static_cast<int32_t>(value);
  return ConvStatus::ok;
}

namespace {

// A real token's value in double precision, by the range rules and the grouped-digit
// product; zero when the range rules say so.
ConvStatus decimal_value(const char* begin, const char* end, Decimal& d, double& value) {
  ConvStatus status = parse_decimal(begin, end, d);
  if (status != ConvStatus::ok) return status;
  switch (decimal_range(d)) {
    case Range::zero:
      value = 0.0;
      return ConvStatus::ok;
    case Range::too_large:
      return ConvStatus::conversion_error;
    case Range::normal:
      value = decimal_to_double(d);
      return ConvStatus::ok;
  }
  return ConvStatus::conversion_error;  // not reached: every range is handled above
}

}  // namespace

ConvStatus integer_from_real_token(const char* begin, const char* end, int32_t& out) noexcept {
  Decimal d;
  double value = 0.0;
  ConvStatus status = decimal_value(begin, end, d, value);
  if (status != ConvStatus::ok) return status;
  double truncated = std::trunc(value);
  // A value that does not fit 32 bits is reported rather than wrapped.
  double limit = d.negative ? 2147483648.0 : 2147483647.0;
  if (truncated > limit) return ConvStatus::conversion_error;
  out = static_cast<int32_t>(d.negative ? -truncated : truncated);
  return ConvStatus::ok;
}

ConvStatus real_from_token(const char* begin, const char* end, float& out) noexcept {
  Decimal d;
  double value = 0.0;
  ConvStatus status = decimal_value(begin, end, d, value);
  if (status != ConvStatus::ok) return status;
  float magnitude = 0.0f;  // a zero value rounds to 0.0 like any other
  status = double_to_single(value, magnitude);
  if (status != ConvStatus::ok) return status;
  out = d.negative ? -magnitude : magnitude;
  return ConvStatus::ok;
}

}  // namespace textio
