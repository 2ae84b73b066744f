// Numeric tokens to integers and single-precision reals: results by bit pattern, the
// range limits computed from the float format, and a random round-trip sweep.
#include "textio/convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

using textio::ConvStatus;
using textio::TokenKind;

constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr float kMaxFloat = std::numeric_limits<float>::max();
constexpr float kSmallestSubnormal = std::numeric_limits<float>::denorm_min();

const char* status_name(ConvStatus status) {
  switch (status) {
    case ConvStatus::ok:
      return "ok";
    case ConvStatus::syntax_error:
      return "syntax_error";
    case ConvStatus::conversion_error:
      return "conversion_error";
  }
  return "?";
}

std::string format(const char* pattern, double value) {
  char text[128];
  snprintf(text, sizeof text, pattern, value);
  return text;
}

// What a converter gave, as one comparable line: the status, and for a real its bit
// pattern in hexadecimal with the value.
std::string real_text(ConvStatus status, float value) {
  if (status != ConvStatus::ok) return status_name(status);
  char text[64];
  snprintf(text, sizeof text, "ok 0x%08" PRIX32 " (%.9g)", std::bit_cast<uint32_t>(value),
           static_cast<double>(value));
  return text;
}
std::string ok(float value) { return real_text(ConvStatus::ok, value); }
std::string ok_bits(uint32_t bits) { return ok(std::bit_cast<float>(bits)); }

std::string int_text(ConvStatus status, int32_t value) {
  return status != ConvStatus::ok ? status_name(status) : "ok " + std::to_string(value);
}
std::string ok(int32_t value) { return int_text(ConvStatus::ok, value); }

const std::string kConversionError = "conversion_error";

std::string real_of(const std::string& token) {
  float out = 7;
  ConvStatus status = textio::real_from_token(token.data(), token.data() + token.size(), out);
  return real_text(status, out);
}

std::string integer_of(const std::string& token) {
  int32_t out = 7;
  ConvStatus status =
      textio::integer_from_integer_token(token.data(), token.data() + token.size(), out);
  return int_text(status, out);
}

std::string integer_of_real(const std::string& token) {
  int32_t out = 7;
  ConvStatus status =
      textio::integer_from_real_token(token.data(), token.data() + token.size(), out);
  return int_text(status, out);
}

struct Case {
  std::string token;
  std::string expected;
};

TEST(RealFromToken, Table) {
  // Half a unit beyond the largest single: from there on a value is too large.
  const double too_large = static_cast<double>(kMaxFloat) + std::ldexp(1.0, 127 - 24);
  const double tiny = kSmallestSubnormal;
  const Case cases[] = {
      // Nearest single, ties to even.
      {"0.001", ok_bits(0x3A83126F)},
      {"0.1", ok_bits(0x3DCCCCCD)},
      {"-0.1", ok_bits(0xBDCCCCCD)},
      {"16777217", ok(16777216.0f)},
      {"16777219", ok(16777220.0f)},
      {"123456789", ok(123456792.0f)},
      {"3.4028235E38", ok(kMaxFloat)},
      {format("%.13e", too_large * (1 - 1e-12)), ok(kMaxFloat)},
      {format("%.13e", too_large * (1 + 1e-12)), kConversionError},
      {format("%.13e", -too_large * (1 + 1e-12)), kConversionError},
      {"3.5E38", kConversionError},
      {"1e39", kConversionError},
      // Subnormal results; below half the smallest subnormal the value is 0.
      {format("%.17g", tiny), ok(kSmallestSubnormal)},
      {format("%.17g", tiny * 0.5 * (1 + 1e-9)), ok(kSmallestSubnormal)},
      {format("%.17g", tiny * 0.5 * (1 - 1e-9)), ok(0.0f)},
      {format("%.17g", -tiny * 0.5 * (1 - 1e-9)), ok(-0.0f)},
      {format("%.17g", tiny * 1.5 * (1 - 1e-9)), ok(kSmallestSubnormal)},
      {format("%.17g", tiny * 1.5 * (1 + 1e-9)), ok(2 * kSmallestSubnormal)},
      {format("%.17g", tiny * 2.5 * (1 + 1e-9)), ok(3 * kSmallestSubnormal)},
      {"1E-46", ok(0.0f)},
      {"7.0e-46", ok(0.0f)},
      {"7.01e-46", ok(kSmallestSubnormal)},
      {"-7.01e-46", ok(-kSmallestSubnormal)},
      {format("%.9g", std::nextafter(std::numeric_limits<float>::min(), 0.0f)),
       ok(std::nextafter(std::numeric_limits<float>::min(), 0.0f))},
      {format("%.9g", std::numeric_limits<float>::min()), ok(std::numeric_limits<float>::min())},
      // Exponent forms: a letter E, D or Q, or directly a sign; digits may be absent.
      {"1.5+3", ok(1500.0f)},
      {"1-2", ok(0.01f)},
      {"2.5D-1", ok(0.25f)},
      {"1q1", ok(10.0f)},
      {"1e", ok(1.0f)},
      {"1e+", ok(1.0f)},
      {"5-", ok(5.0f)},
      {"1e+-3", kConversionError},
      {"1e--3", kConversionError},
      {"1+-3", kConversionError},
      {"1e3+", kConversionError},
      // A mantissa without digits is 0; its exponent must still be well-formed.
      {".", ok(0.0f)},
      {"-0", ok(-0.0f)},
      {"+.5e", ok(0.5f)},
      {".e12345", ok(0.0f)},
      {".e+-1", kConversionError},
      // Exponents of more than four digits, leading zeros not counted.
      {"1e00005", ok(1e5f)},
      {"1e0000000000000000000001", ok(10.0f)},
      {"1e12345", kConversionError},
      {"-1e12345", kConversionError},
      {"1e+9999", kConversionError},
      {"1e-12345", ok(0.0f)},
      {"-1e-12345", ok(-0.0f)},
      {"1e-9999", ok(0.0f)},
      // More than 27 significant digits; leading zeros are not significant.
      {"3.14159265358979323846264338327950288", ok(3.14159265358979323846f)},
      {"123456789012345678901234567890", ok(123456789012345678901234567890.0f)},
      {"0.000000000000000000000000000000000012345678901234567890123456789",
       ok(1.2345678901234567890123456789e-35f)},
      {std::string("1") + std::string(40, '0') + "e-40", ok(1.0f)},
      {std::string(40, '9') + "e-40", ok(1.0f)},
      {"000000000000000000000000000000000000000000000000025", ok(25.0f)},
  };
  for (const Case& c : cases) EXPECT_EQ(real_of(c.token), c.expected) << "token " << c.token;
}

TEST(IntegerFromIntegerToken, Table) {
  const Case cases[] = {
      {"0", ok(0)},
      {"-0", ok(0)},
      {"+5", ok(5)},
      {"007", ok(7)},
      {"-", ok(0)},
      {"+", ok(0)},
      {std::to_string(kMaxInt), ok(kMaxInt)},
      {std::string("+") + std::to_string(kMaxInt), ok(kMaxInt)},
      {std::to_string(kMinInt), ok(kMinInt)},
      {std::string(22, '0') + std::to_string(kMaxInt), ok(kMaxInt)},
      {std::to_string(int64_t{kMaxInt} + 1), kConversionError},
      {std::to_string(int64_t{kMinInt} - 1), kConversionError},
      {"99999999999999999999999", kConversionError},
      {"5-", kConversionError},
      {"1+2", kConversionError},
      {"--5", kConversionError},
      {"+-5", kConversionError},
  };
  for (const Case& c : cases) EXPECT_EQ(integer_of(c.token), c.expected) << "token " << c.token;
}

// A real token for an integer item: the double value, truncated toward zero.
TEST(IntegerFromRealToken, Table) {
  const Case cases[] = {
      {"12.7", ok(12)},
      {"-3.9", ok(-3)},
      {"1e3", ok(1000)},
      {"1.5+1", ok(15)},
      {"0.99999999999999999", ok(1)},  // the double nearest is 1.0
      {"-0.5", ok(0)},
      {".", ok(0)},
      {"1e-50", ok(0)},
      {"5-", ok(5)},
      {std::to_string(kMaxInt) + ".9", ok(kMaxInt)},
      {std::to_string(kMinInt) + ".0", ok(kMinInt)},
      {std::to_string(kMinInt) + ".9", ok(kMinInt)},
      {std::to_string(int64_t{kMaxInt} + 1) + ".0", kConversionError},
      {std::to_string(int64_t{kMinInt} - 1) + ".0", kConversionError},
      {"1e10", kConversionError},
      {"1e40", kConversionError},
      {"1e12345", kConversionError},
      {"1e+-3", kConversionError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(integer_of_real(c.token), c.expected) << "token " << c.token;
  }
}

TEST(ClassifyNumericToken, KindsAndRejects) {
  const struct {
    const char* token;
    const char* expected;  // "integer", "real" or "syntax_error"
  } cases[] = {
      {"12", "integer"},
      {"-", "integer"},
      {"+-1", "integer"},
      {"1-2", "integer"},
      {"1.5", "real"},
      {".5", "real"},
      {"5.", "real"},
      {".", "real"},
      {"1e5", "real"},
      {"1D5", "real"},
      {"1q5", "real"},
      {"1.5E+3", "real"},
      {"12a", "syntax_error"},
      {"1.2.3", "syntax_error"},
      {"1..2", "syntax_error"},
      {"1e2e3", "syntax_error"},
      {"1e2q3", "syntax_error"},
      {"1.5e3.", "syntax_error"},
      {"e5", "syntax_error"},
      {"E5", "syntax_error"},
      {"d5", "syntax_error"},
      {"Q5", "syntax_error"},
      {"abc", "syntax_error"},
      {"0x1A", "syntax_error"},
      {"1\r", "syntax_error"},
  };
  for (const auto& c : cases) {
    std::string token = c.token;
    TokenKind kind = TokenKind::integer;
    ConvStatus status =
        textio::classify_numeric_token(token.data(), token.data() + token.size(), kind);
    std::string got = status != ConvStatus::ok     ? status_name(status)
                      : kind == TokenKind::integer ? "integer"
                                                   : "real";
    EXPECT_EQ(got, c.expected) << "token " << token;
  }
}

// Random singles, in short, long and over-long decimal forms, read back to the same
// bits; and decimals just either side of the point halfway to the next single, read to
// the nearer one. The forms stay far (2^-40 relative or more) from a halfway point, where
// the conversion is exact.
TEST(RealFromToken, RandomSinglesRoundTrip) {
  std::mt19937 random(20240611);
  int mismatches = 0;
  auto expect_reads_as = [&](const std::string& token, float expected) {
    std::string got = real_of(token);
    if (got != ok(expected) && ++mismatches <= 10) {
      ADD_FAILURE() << "token " << token << ": got " << got << ", expected " << ok(expected);
    }
  };
  for (int n = 0; n < 200000; ++n) {
    uint32_t bits = random();
    if ((bits & 0x7F800000u) == 0x7F800000u) continue;  // infinities and NaNs
    float f = std::bit_cast<float>(bits);
    double x = f;
    expect_reads_as(format("%.9g", x), f);
    if (n % 4 != 0) continue;
    expect_reads_as(format("%.17g", x), f);
    expect_reads_as(format("%.26e", x), f);  // 27 significant digits
    expect_reads_as(format("%.39e", x), f);  // 40: the digits after the 27th are dropped
    float next = std::nextafter(f, std::copysign(std::numeric_limits<float>::infinity(), f));
    if (std::isinf(next)) continue;
    double halfway = (x + static_cast<double>(next)) / 2;  // exact
    expect_reads_as(format("%.25e", halfway * (1 - 0x1p-40)), f);
    expect_reads_as(format("%.25e", halfway * (1 + 0x1p-40)), next);
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
