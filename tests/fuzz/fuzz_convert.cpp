// The token converters against exact values: the input is one token. A real result must
// be the single-precision value nearest to the token's exact decimal value (the C
// library's strtof rounds correctly), except where the converter's double-precision
// arithmetic may land on the other side of a halfway point: when the exact value lies
// within a few units of 2^-52 (relative) of the point halfway between the two
// candidates. Integer results likewise, truncating the exact value.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "textio/convert.h"

namespace {

using textio::ConvStatus;
using textio::TokenKind;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_exponent_letter(char c) { return strchr("EeDdQq", c) != nullptr && c != '\0'; }

[[noreturn]] void fail(const std::string& token, const char* what) {
  fprintf(stderr, "token \"%s\": %s\n", token.c_str(), what);
  abort();
}

// The characters a numeric token may hold: digits, signs, one period, one exponent
// letter that does not come first.
bool well_formed(const std::string& t, bool& real) {
  int periods = 0, letters = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.') {
      ++periods;
    } else if (is_exponent_letter(c)) {
      if (i == 0) return false;
      ++letters;
    } else if (!is_digit(c) && !is_sign(c)) {
      return false;
    }
  }
  real = periods > 0 || letters > 0;
  return periods <= 1 && letters <= 1;
}

// A real token in the form strtof reads, or false when its exponent is malformed (a
// second sign, or anything after the exponent's digits).
struct Parsed {
  std::string text;         // sign, mantissa, "e", exponent sign and digits
  bool any_digit = false;   // a non-zero mantissa digit
  long long k = 0;          // the power of ten the converter multiplies by
  int exponent_digits = 0;  // after its leading zeros
  bool exponent_negative = false;
};

bool parse_real(const std::string& t, Parsed& p) {
  size_t i = 0;
  if (i < t.size() && is_sign(t[i])) p.text += t[i++];
  std::string mantissa;
  long long after_period = 0, significant = 0;
  bool in_fraction = false;
  for (; i < t.size() && (is_digit(t[i]) || t[i] == '.'); ++i) {
    mantissa += t[i];
    if (t[i] == '.') {
      in_fraction = true;
      continue;
    }
    if (in_fraction) ++after_period;
    if (t[i] != '0') p.any_digit = true;
    if (p.any_digit) ++significant;
  }
  std::string exponent;
  if (i < t.size()) {
    if (is_exponent_letter(t[i])) ++i;
    if (i < t.size() && is_sign(t[i])) p.exponent_negative = t[i++] == '-';
    while (i < t.size() && t[i] == '0') ++i;
    for (; i < t.size() && is_digit(t[i]); ++i) exponent += t[i];
    if (i != t.size()) return false;
  }
  p.exponent_digits = static_cast<int>(exponent.size());
  long long written = exponent.size() <= 4 && !exponent.empty() ? std::stoll(exponent) : 0;
  if (p.exponent_negative) written = -written;
  p.k = written - after_period + (significant > 27 ? significant - 27 : 0);
  p.text += (mantissa.find_first_of("0123456789") == std::string::npos ? "0" : mantissa) + "e" +
            (p.exponent_negative ? "-" : "+") + (exponent.empty() ? "0" : exponent);
  return true;
}

// True when x lies within `tolerance` (relative) of `point`.
bool near(long double x, long double point, long double tolerance) {
  return fabsl(x - point) <= tolerance * fabsl(point);
}

void check_real(const std::string& token, const Parsed& p, long double exact,
                long double tolerance) {
  float got = 0.0f;
  ConvStatus status = textio::real_from_token(token.data(), token.data() + token.size(), got);
  const long double threshold = 0x1.ffffffp127L;  // halfway from the largest single to 2^128
  long double magnitude = fabsl(exact);
  if (p.any_digit && p.exponent_digits > 4) {
    // A written exponent of five digits or more decides alone.
    bool too_large = !p.exponent_negative;
    if (too_large ? status != ConvStatus::conversion_error
                  : status != ConvStatus::ok || got != 0.0f) {
      fail(token, "a five-digit exponent decides the value alone");
    }
    return;
  }
  float want = strtof(p.text.c_str(), nullptr);
  if (std::isinf(want)) {
    if (status == ConvStatus::conversion_error) return;
    if (status == ConvStatus::ok && fabsf(got) == 0x1.fffffep127f &&
        near(magnitude, threshold, tolerance))
      return;
    fail(token, "too large, and not reported");
  }
  if (status != ConvStatus::ok) {
    if (status == ConvStatus::conversion_error && fabsf(want) == 0x1.fffffep127f &&
        near(magnitude, threshold, tolerance)) {
      return;
    }
    fail(token, "refused a value in range");
  }
  if (memcmp(&got, &want, sizeof got) == 0) return;
  if (std::signbit(got) != std::signbit(want)) fail(token, "wrong sign");
  float a = fabsf(got), b = fabsf(want);
  bool adjacent = a == nextafterf(b, INFINITY) || a == nextafterf(b, 0.0f);
  long double halfway = (static_cast<long double>(a) + b) / 2;
  if (adjacent && near(magnitude, halfway, tolerance)) return;
  fprintf(stderr, "got %a, nearest %a, exact %La\n", static_cast<double>(got),
          static_cast<double>(want), exact);
  fail(token, "not the nearest single-precision value");
}

void check_integer_from_real(const std::string& token, const Parsed& p, long double exact,
                             long double tolerance) {
  int32_t got = 0;
  ConvStatus status =
      textio::integer_from_real_token(token.data(), token.data() + token.size(), got);
  if (p.any_digit && p.exponent_digits > 4) {
    bool too_large = !p.exponent_negative;
    if (too_large ? status != ConvStatus::conversion_error : status != ConvStatus::ok || got != 0)
      fail(token, "a five-digit exponent decides the integer alone");
    return;
  }
  // The truncations of the values within the tolerance: usually one, two next to a
  // whole number.
  long double low = truncl(exact * (1 - tolerance)), high = truncl(exact * (1 + tolerance));
  auto fits = [](long double v) { return v >= -2147483648.0L && v <= 2147483647.0L; };
  if (status == ConvStatus::conversion_error) {
    if (!fits(low) || !fits(high) || std::isinf(exact)) return;
    fail(token, "refused an integer in range");
  }
  if (status != ConvStatus::ok) fail(token, "unexpected status");
  if (got == low || got == high) {
    if (fits(got)) return;
  }
  fprintf(stderr, "got %d, exact %La\n", got, exact);
  fail(token, "not the truncated value");
}

void check_integer(const std::string& token) {
  int32_t got = 0;
  ConvStatus status =
      textio::integer_from_integer_token(token.data(), token.data() + token.size(), got);
  size_t start = !token.empty() && is_sign(token[0]) ? 1 : 0;
  bool digits_only = token.find_first_of("+-", start) == std::string::npos;
  if (!digits_only) {
    if (status != ConvStatus::conversion_error) fail(token, "a sign out of place was accepted");
    return;
  }
  std::string digits = token.substr(start);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  long long value = digits.size() > 12 ? (1LL << 40) : (digits.empty() ? 0 : std::stoll(digits));
  if (token[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) {
    if (status != ConvStatus::conversion_error) fail(token, "an integer out of range was accepted");
    return;
  }
  if (status != ConvStatus::ok || got != value) fail(token, "wrong integer");
}

// The reader's shortcut for short decimals must give what the full conversion gives.
void check_short_decimal(const std::string& token) {
  size_t i = !token.empty() && is_sign(token[0]) ? 1 : 0;
  bool negative = i == 1 && token[0] == '-';
  uint64_t n = 0;
  int digits = 0, fraction_digits = 0;
  bool period = false;
  for (; i < token.size(); ++i) {
    if (token[i] == '.' && !period) {
      period = true;
    } else if (is_digit(token[i])) {
      n = n * 10 + static_cast<uint64_t>(token[i] - '0');
      ++digits;
      if (period) ++fraction_digits;
    } else {
      return;
    }
  }
  if (digits == 0 || digits > 15) return;
  float slow = 0.0f;
  if (textio::real_from_token(token.data(), token.data() + token.size(), slow) != ConvStatus::ok)
    fail(token, "a short decimal was refused");
  float fast = textio::real_from_short_decimal(negative, n, fraction_digits);
  if (memcmp(&slow, &fast, sizeof slow) != 0) fail(token, "the short-decimal path differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string token(reinterpret_cast<const char*>(data), size);
  if (token.empty()) return 0;
  bool real = false;
  bool ok_chars = well_formed(token, real);
  TokenKind kind;
  ConvStatus classified = textio::classify_numeric_token(token.data(), token.data() + size, kind);
  if (ok_chars != (classified == ConvStatus::ok)) fail(token, "classified wrongly");
  if (!ok_chars) return 0;
  if ((kind == TokenKind::real) != real) fail(token, "wrong token kind");

  if (kind == TokenKind::integer) check_integer(token);

  Parsed p;
  if (!parse_real(token, p)) {
    float f;
    int32_t i;
    if (textio::real_from_token(token.data(), token.data() + size, f) !=
            ConvStatus::conversion_error ||
        textio::integer_from_real_token(token.data(), token.data() + size, i) !=
            ConvStatus::conversion_error) {
      fail(token, "a malformed exponent was accepted");
    }
    return 0;
  }
  long double exact = strtold(p.text.c_str(), nullptr);
  // Powers of ten below 1e-46 take one more rounding; allow them twice the room.
  long double tolerance = (p.k < -46 ? 8 : 4) * 0x1p-52L;
  check_real(token, p, exact, tolerance);
  check_integer_from_real(token, p, exact, tolerance);
  check_short_decimal(token);
  return 0;
}
