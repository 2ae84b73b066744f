// Output fields: fixed-point reals from the exact binary value, integers, and the
// asterisks of a value too wide for its field.
#include "textio/fields.h"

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

constexpr float kMaxFloat = std::numeric_limits<float>::max();
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();

// The field, followed by "#" when nothing was written past its width.
std::string real_field(float value, int width, int decimals) {
  std::string out(static_cast<size_t>(width) + 1, '#');
  textio::format_real_field(value, width, decimals, out.data());
  return out;
}

std::string integer_field(int32_t value, int width) {
  std::string out(static_cast<size_t>(width) + 1, '#');
  textio::format_integer_field(value, width, out.data());
  return out;
}

std::string describe(float value) {
  char text[64];
  snprintf(text, sizeof text, "0x%08" PRIX32 " (%.9g)", std::bit_cast<uint32_t>(value),
           static_cast<double>(value));
  return text;
}

// glibc's printf shows the exact binary value rounded to nearest, as the field does
// for every value that is not exactly halfway ("%#" keeps the period with 0
// decimals); a zero result loses its sign.
std::string printf_field(float value, int width, int decimals) {
  char text[256];
  snprintf(text, sizeof text, "%#.*f", decimals, static_cast<double>(value));
  std::string digits = text;
  if (digits[0] == '-' && digits.find_first_not_of("-0.") == std::string::npos) digits.erase(0, 1);
  if (digits.size() > static_cast<size_t>(width)) return "";
  return std::string(width - digits.size(), ' ') + digits + "#";
}

struct RealCase {
  float value;
  int width;
  int decimals;
  std::string expected;
};

TEST(RealField, Table) {
  const RealCase cases[] = {
      // Width 8 with 2 decimals, the layout of the draped segment file.
      {1234.5f, 8, 2, " 1234.50"},
      {12345.678f, 8, 2, "12345.68"},
      {99999.99f, 8, 2, "99999.99"},
      {99999.995f, 8, 2, "99999.99"},  // held as 99999.9921875
      {9999.999f, 8, 2, "10000.00"},
      {100000.0f, 8, 2, "********"},
      {-9999.994f, 8, 2, "-9999.99"},
      {-9999.996f, 8, 2, "********"},  // -10000.00 needs 9 columns
      {-0.004f, 8, 2, "    0.00"},     // a zero result has no sign
      {-0.0f, 8, 2, "    0.00"},
      {-0.125f, 8, 2, "   -0.12"},
      {0.005f, 8, 2, "    0.00"},  // held as 0.004999999888...
      {0.025f, 8, 2, "    0.03"},  // held as 0.025000000372...
      {0.5f, 8, 2, "    0.50"},
      // The 0 before the period goes when that makes the text fit.
      {0.5f, 3, 2, ".50"},
      {-0.5f, 4, 2, "-.50"},
      {0.5f, 4, 2, "0.50"},
      {-0.5f, 5, 2, "-0.50"},
      {0.004f, 3, 2, ".00"},
      {-0.004f, 3, 2, ".00"},
      {-0.5f, 3, 2, "***"},
      {0.5f, 2, 2, "**"},
      {0.4f, 2, 0, "0."},
      // More than 10 decimals: the exact binary expansion.
      {0.1f, 32, 30, "0.100000001490116119384765625000"},
      {1.5f, 20, 11, "       1.50000000000"},
      {std::numeric_limits<float>::denorm_min(), 32, 30, "0.000000000000000000000000000000"},
      {-std::numeric_limits<float>::denorm_min(), 32, 30, "0.000000000000000000000000000000"},
      {-std::numeric_limits<float>::min(), 32, 30, "0.000000000000000000000000000000"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(real_field(c.value, c.width, c.decimals), c.expected + "#")
        << describe(c.value) << " in width " << c.width << " with " << c.decimals << " decimals";
  }
}

// Whether |value| x 10^decimals is exactly halfway between two integers.
bool is_halfway(float value, int decimals) {
  double scaled = std::ldexp(static_cast<double>(value), decimals + 1);  // exact
  return std::fabs(std::fmod(scaled, 2.0)) == 1.0;
}

// Exact halfway values go the way a double-precision conversion chopping toward zero
// takes them: down when its fraction falls below one half, up when above, to the even
// digit when it lands on one half (every value below 1).
TEST(RealField, HalfwayValues) {
  const RealCase cases[] = {
      {0.125f, 8, 2, "    0.12"},
      {0.375f, 8, 2, "    0.38"},
      {0.625f, 8, 2, "    0.62"},
      {0.875f, 8, 2, "    0.88"},
      {2.125f, 8, 2, "    2.12"},
      {5.375f, 8, 2, "    5.37"},
      {9.875f, 8, 2, "    9.88"},
      {73.875f, 8, 2, "   73.87"},
      {572.375f, 8, 2, "  572.37"},
      {1000.375f, 8, 2, " 1000.38"},
      {1497.375f, 8, 2, " 1497.37"},
      {10043.875f, 8, 2, "10043.87"},
      {-1234.125f, 8, 2, "-1234.12"},
      {2.5f, 2, 0, "2."},
      {3.5f, 2, 0, "3."},
      {1.000732421875f, 14, 11, " 1.00073242187"},  // more than 10 decimals
  };
  for (const RealCase& c : cases) {
    ASSERT_TRUE(is_halfway(c.value, c.decimals)) << describe(c.value);
    EXPECT_EQ(real_field(c.value, c.width, c.decimals), c.expected + "#")
        << describe(c.value) << " in width " << c.width << " with " << c.decimals << " decimals";
    // The neighbours are not halfway and round to nearest.
    for (float toward : {0.0f, 2 * c.value}) {
      float next = std::nextafter(c.value, toward);
      EXPECT_EQ(real_field(next, c.width, c.decimals), printf_field(next, c.width, c.decimals))
          << describe(next);
    }
  }
}

// Every digit of a large or finely divided value is the exact value's digit.
TEST(RealField, ExactDigitsOfLargeAndSmallValues) {
  const RealCase cases[] = {
      {1e30f, 40, 2, ""},
      {-1e30f, 40, 2, ""},
      {kMaxFloat, 50, 2, ""},
      {-kMaxFloat, 64, 20, ""},
      {std::ldexp(1.0f, 100), 40, 0, ""},
      {16777215.0f, 20, 10, ""},
      {1.0f / 3.0f, 40, 30, ""},
      {std::ldexp(1.0f, -20), 40, 30, ""},
  };
  for (const RealCase& c : cases) {
    std::string expected = printf_field(c.value, c.width, c.decimals);
    ASSERT_NE(expected, "") << describe(c.value);
    EXPECT_EQ(real_field(c.value, c.width, c.decimals), expected)
        << describe(c.value) << " in width " << c.width << " with " << c.decimals << " decimals";
  }

  // Random values, decimals 0 to 30, in the widest field.
  std::mt19937 random(7);
  int mismatches = 0;
  for (int n = 0; n < 20000; ++n) {
    float value;
    if (n % 2 == 0) {
      value = std::bit_cast<float>(static_cast<uint32_t>(random()));
      if (!std::isfinite(value)) continue;
    } else {
      // Values that keep digits on both sides of the period.
      int exponent = static_cast<int>(random() % 90) - 40;
      value = std::ldexp(static_cast<float>(random() % (1u << 24)), exponent - 24);
      if (random() % 2 != 0) value = -value;
    }
    int decimals = static_cast<int>(random() % (textio::kMaxDecimals + 1));
    if (is_halfway(value, decimals)) continue;  // printf takes these to even
    std::string expected = printf_field(value, textio::kMaxFieldWidth, decimals);
    if (expected.empty()) continue;
    std::string got = real_field(value, textio::kMaxFieldWidth, decimals);
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << describe(value) << " with " << decimals << " decimals: got \"" << got
                    << "\", expected \"" << expected << "\"";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A field written from the token a value was read from is the field of the value, for
// every token: densely around the largest digits whose token gives the field's decimals
// straight away (just below each limit the float's error comes closest to half a unit
// of the last decimal), sparsely below them, and with other counts of decimals.
TEST(RealField, FromTheTokenReadEqualsFromTheValue) {
  const uint64_t limits[] = {16777216, 10485760, 13107200, 16384000, 10240000,
                             12800000, 16000000, 10000000, 12500000};
  auto check = [](uint64_t digits, int fraction_digits, int width, int decimals) {
    for (bool negative : {false, true}) {
      float value = textio::real_from_short_decimal(negative, digits, fraction_digits);
      std::string out(static_cast<size_t>(width) + 1, '#');
      textio::format_token_field({digits, fraction_digits, negative}, value, width, decimals,
                                 out.data());
      ASSERT_EQ(out, real_field(value, width, decimals))
          << (negative ? "-" : "") << digits << " with " << fraction_digits << " decimals";
    }
  };
  for (int decimals = 0; decimals <= 8; ++decimals) {
    const uint64_t limit = limits[decimals];
    for (uint64_t d = limit - 20000; d < limit + 2000; ++d) check(d, decimals, 12, decimals);
    for (uint64_t d = 0; d < limit; d += 997) {
      for (int width : {2, 8, 20}) check(d, decimals, width, decimals);
      check(d, decimals == 8 ? 0 : decimals + 1, 12, decimals);
    }
  }
}

TEST(IntegerField, Table) {
  const struct {
    int32_t value;
    int width;
    std::string expected;
  } cases[] = {
      {1234, 5, " 1234"},
      {-1234, 5, "-1234"},
      {99999, 5, "99999"},
      {-9999, 5, "-9999"},
      {100000, 5, "*****"},
      {-10000, 5, "*****"},
      {123456, 5, "*****"},
      {0, 5, "    0"},
      {9, 1, "9"},
      {10, 1, "*"},
      {-1, 1, "*"},
      {-1, 2, "-1"},
      {kMaxInt, 10, "2147483647"},
      {kMaxInt, 12, "  2147483647"},
      {kMinInt, 11, "-2147483648"},
      {kMinInt, 10, "**********"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(integer_field(c.value, c.width), c.expected + "#")
        << c.value << " in width " << c.width;
  }
}

// Every short value in every short width, as printf right-aligns it, whichever way.
TEST(IntegerField, ShortValuesInShortWidths) {
  for (int width = 0; width <= 9; ++width) {
    for (int32_t value = -10001; value <= 10001; ++value) {
      char text[16];
      int length = snprintf(text, sizeof text, "%*d", width, value);
      std::string expected =
          length > width ? std::string(static_cast<size_t>(width), '*') : std::string(text);
      ASSERT_EQ(integer_field(value, width), expected + "#") << value << " in width " << width;
      std::string quick(static_cast<size_t>(width) + 1, '#');
      if (textio::format_short_integer_field(value, width, quick.data())) {
        ASSERT_EQ(quick, expected + "#") << value << " in width " << width << ", the quick way";
      }
    }
  }
}

}  // namespace
