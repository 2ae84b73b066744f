#include "textio/fields.h"

#include <cmath>
#include <cstring>

namespace textio {
namespace {

// A small unsigned integer of 32-bit limbs, least significant first: enough for a
// single-precision value times 10^30, which has at most 128 + 100 bits.
struct Wide {
  static constexpr int kLimbs = 8;
  uint32_t limb[kLimbs] = {};

  void multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& l : limb) {
      uint64_t t = uint64_t{l} * factor + carry;
      l = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  void shift_left(int bits) {
    for (; bits >= 32; bits -= 32) {
      memmove(limb + 1, limb, sizeof(uint32_t) * (kLimbs - 1));
      limb[0] = 0;
    }
    if (bits == 0) return;
    for (int i = kLimbs - 1; i > 0; --i) {
      limb[i] = (limb[i] << bits) | (limb[i - 1] >> (32 - bits));
    }
    limb[0] <<= bits;
  }
  bool is_zero() const {
    for (uint32_t l : limb) {
      if (l != 0) return false;
    }
    return true;
  }
  // Divides in place and returns the remainder.
  uint32_t divide(uint32_t divisor) {
    uint64_t rest = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      uint64_t t = (rest << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(t / divisor);
      rest = t % divisor;
    }
    return static_cast<uint32_t>(rest);
  }
};

// Writes the decimal digits of `q` ending just before `end`; returns where they begin.
char* digits_of(uint64_t q, char* end) {
  do {
    *--end = static_cast<char>('0' + q % 10);
    q /= 10;
  } while (q != 0);
  return end;
}

char* digits_of(Wide q, char* end) {
  do {
    uint32_t chunk = q.divide(1000000000);
    bool last = q.is_zero();
    for (int i = 0; i < 9 && (!last || chunk != 0 || i == 0); ++i) {
      *--end = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
    if (last) break;
  } while (true);
  return end;
}

// a x b for non-negative doubles, rounded toward zero instead of to nearest.
double product_toward_zero(double a, double b) {
  double p = a * b;
  // fma gives a x b - p exactly: below zero when the product was rounded up.
  if (std::fma(a, b, -p) < 0) p = std::nextafter(p, 0.0);
  return p;
}

// Whether an exact halfway value goes up: |value| x 10^decimals is q + 1/2 exactly.
//
// Every other value has one nearest result and gets it from the exact digits. A halfway
// value is the one case where the answer depends on the arithmetic that produced the
// digits, and the files our users compare against come from a converter that worked in
// double precision chopping toward zero: it brought |value| into [0.1, 1) with the double
// nearest 10^-k (k the digits before the point), then took one digit after another by
// multiplying the fraction by 10. Its error then decides: a fraction left below one half
// goes down (5.375 gives 5.37, 73.875 gives 73.87), above it goes up (1000.375 gives
// 1000.38), and exactly one half, as for every value below 1, where no step loses a bit,
// goes to the even digit (0.125 gives 0.12, 9.875 gives 9.88). We repeat that arithmetic
// for these values only; every other value keeps its exact digits.
bool halfway_goes_up(float value, int decimals, bool q_is_odd) {
  // A value with a fractional bit is below 2^23, so it has at most 7 digits before the
  // point; each constant is the double nearest the power.
  static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  static constexpr double kInversePowers[] = {1, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
  double y = std::fabs(static_cast<double>(value));
  int k = 0;
  if (y >= 1) {
    k = 1;
    while (k < 7 && y >= kPowers[k]) ++k;
    y = product_toward_zero(y, kInversePowers[k]);
  } else {
    // Exact: a halfway value below 1 has at most decimals + 1 <= 31 fraction bits.
    while (y * 10 < 1) {
      y *= 10;
      --k;
    }
  }
  // k + decimals >= 0, since a halfway value is at least 2^-(decimals + 1).
  for (int i = 0; i < k + decimals; ++i) {
    y = product_toward_zero(y, 10);
    y -= std::floor(y);
  }
  return y > 0.5 || (y == 0.5 && q_is_odd);
}

// The decimal digits of |value| x 10^decimals rounded to an integer; an exact halfway
// value goes the way halfway_goes_up says. |value| = m x 2^e exactly, with m below 2^24.
char* scaled_digits(float value, int decimals, char* end) {
  int e = 0;
  double fraction = std::frexp(std::fabs(static_cast<double>(value)), &e);
  uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 24));
  e -= 24;
  if (e < 0 && decimals <= 10) {
    // m x 10^decimals < 2^58, so the shift needs no more than 64 bits.
    uint64_t n = m;
    for (int i = 0; i < decimals; ++i) n *= 10;
    int s = -e;
    if (s >= 64) return digits_of(uint64_t{0}, end);  // below half a unit: rounds to 0
    uint64_t q = n >> s;
    uint64_t rest = n & ((uint64_t{1} << s) - 1);
    uint64_t half = uint64_t{1} << (s - 1);
    if (rest > half || (rest == half && halfway_goes_up(value, decimals, (q & 1) != 0))) ++q;
    return digits_of(q, end);
  }
  Wide n;
  n.limb[0] = static_cast<uint32_t>(m);
  for (int i = 0; i < decimals; ++i) n.multiply(10);
  if (e >= 0) {
    n.shift_left(e);
    return digits_of(n, end);
  }
  // Only reached with more than 10 decimals: round the quotient by 2^-e bit by bit.
  int s = -e;
  Wide q = n;
  bool round_bit = false, sticky = false;
  for (int i = 0; i < s; ++i) {
    sticky = sticky || round_bit;
    round_bit = (q.limb[0] & 1) != 0;
    q.divide(2);
  }
  if (round_bit && (sticky || halfway_goes_up(value, decimals, (q.limb[0] & 1) != 0))) {
    uint64_t carry = 1;
    for (uint32_t& l : q.limb) {
      uint64_t t = uint64_t{l} + carry;
      l = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  return digits_of(q, end);
}

void fill_asterisks(char* out, int width) { memset(out, '*', static_cast<size_t>(width)); }

void right_align(const char* text, int length, int width, char* out) {
  memset(out, ' ', static_cast<size_t>(width - length));
  memcpy(out + width - length, text, static_cast<size_t>(length));
}

// "00" to "99": the digits of a number below 100, two at a time.
constexpr struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kDigitPairs;

// Writes the two digits of `n` (below 100) before `end`; returns where they begin.
char* put_pair(uint64_t n, char* end) {
  end -= 2;
  memcpy(end, kDigitPairs.text + 2 * n, 2);
  return end;
}

// The eight digits of n (below 10^8), leading zeros included, as the bytes of a word in
// memory order: halved twice and then split into single digits by multiplications in
// lanes instead of divisions by ten.
uint64_t eight_digits(uint64_t n) {
  uint64_t r = (n / 10000) | ((n % 10000) << 32);
  uint64_t hundreds = ((r * 10486) >> 20) & 0x0000007F0000007Fu;  // x / 100 for x < 10^4
  r = hundreds | ((r - hundreds * 100) << 16);
  uint64_t tens = ((r * 103) >> 10) & 0x000F000F000F000Fu;  // x / 10 for x < 100
  r = tens | ((r - tens * 10) << 8);
  return r + 0x3030303030303030u;
}

constexpr uint64_t kTenPowers[] = {1,      10,      100,      1000,      10000,
                                   100000, 1000000, 10000000, 100000000, 1000000000};

// How many decimal digits n has (1 for 0), for n below 10^9.
int digit_count(uint64_t n) {
  int bits = 64 - __builtin_clzll(n | 1);
  int guess = (bits * 1233) >> 12;  // 1233 / 4096 is just over log10(2)
  return guess + ((n | 1) >= kTenPowers[guess] ? 1 : 0);
}

// Stores the last `width` bytes (1 to 8) of a word whose byte i is column i - 8 + width.
void store_last(uint64_t text, int width, char* out) {
  uint64_t head = text >> (8 * (8 - width));
  if (width >= 4) {
    uint32_t first = static_cast<uint32_t>(head), last = static_cast<uint32_t>(text >> 32);
    memcpy(out, &first, 4);
    memcpy(out + width - 4, &last, 4);
  } else {
    for (int i = 0; i < width; ++i) out[i] = static_cast<char>(head >> (8 * i));
  }
}

// The word with its first `count` bytes (0 to 7) blank.
uint64_t blank_first(uint64_t text, int count) {
  uint64_t mask = (uint64_t{1} << (8 * count)) - 1;
  return (text & ~mask) | (0x2020202020202020u & mask);
}

// The word with byte `at` (0 to 7) replaced by c.
uint64_t with_byte(uint64_t text, int at, char c) {
  return (text & ~(uint64_t{0xFF} << (8 * at))) |
         (uint64_t{static_cast<unsigned char>(c)} << (8 * at));
}

// The field of a value whose |value| x 10^decimals rounds to q (below 2^58), with at
// most 8 decimals and at most kMaxFieldWidth columns.
void put_scaled_field(uint64_t q, bool sign, int width, int decimals, char* out) {
  static constexpr uint64_t kWholePowers[] = {1,      10,      100,      1000,     10000,
                                              100000, 1000000, 10000000, 100000000};
  if (q < 10000000 && decimals <= 6 && width >= 8 && width <= 16) {
    // The common short field: its text, at most 8 characters, built in one word (byte
    // i for the field's column width - 8 + i) from the eight digits of q, the first of
    // which is a leading zero.
    int shown = digit_count(q);
    if (shown < decimals + 1) shown = decimals + 1;  // a digit before the period
    if (shown + 1 + (sign ? 1 : 0) <= 8) {
      uint64_t digits = eight_digits(q);
      int whole = 7 - decimals;  // columns of the whole part in the word
      uint64_t whole_mask = (uint64_t{1} << (8 * whole)) - 1;
      uint64_t text = ((digits >> 8) & whole_mask) | (uint64_t{'.'} << (8 * whole)) |
                      (digits & ~(whole_mask << 8 | 0xFF));
      text = blank_first(text, 7 - shown);
      if (sign) text = with_byte(text, 6 - shown, '-');
      memcpy(out, "        ", 8);
      memcpy(out + width - 8, &text, 8);
      return;
    }
  }
  // The text (at most 18 digits, the period and a sign) is built right-aligned in a
  // blank field: the decimals, the period, then at least one integer digit.
  constexpr int kLongestText = 24;
  char field[kMaxFieldWidth + kLongestText];
  char* end = field + sizeof field;
  // Sizes known here keep the filling to a few stores.
  if (width <= kLongestText) {
    memset(end - kLongestText, ' ', kLongestText);
  } else {
    memset(field, ' ', sizeof field);
  }
  uint64_t whole = q / kWholePowers[decimals];
  uint64_t part = q - whole * kWholePowers[decimals];
  char* text = end;
  int left = decimals;
  for (; left >= 2; left -= 2, part /= 100) text = put_pair(part % 100, text);
  if (left == 1) *--text = static_cast<char>('0' + part);
  *--text = '.';
  for (; whole >= 100; whole /= 100) text = put_pair(whole % 100, text);
  if (whole >= 10) {
    text = put_pair(whole, text);
  } else {
    *--text = static_cast<char>('0' + whole);
  }
  if (sign) *--text = '-';
  if (end - text > width && q < kWholePowers[decimals]) {
    // Drop the leading zero: 0.5 in 3 columns is .50, -0.5 in 4 columns is -.50.
    text[sign ? 1 : 0] = sign ? '-' : ' ';
    ++text;
  }
  if (end - text > width) {
    fill_asterisks(out, width);
  } else {
    memcpy(out, end - width, static_cast<size_t>(width));
  }
}

// The common field, a value below 2^31 with at most 8 decimals, without the wide
// arithmetic: |value| x 10^decimals is exact in a double (at most 24 significant bits
// times the 19 bits of 5^8) and below 2^58, so its integer part and the fraction left
// over are exact too, and rounding them gives the same digits. Returns false, writing
// nothing, for any other value and for an exact halfway value, which scaled_digits
// rounds by its own rule.
bool format_small_real(float value, int width, int decimals, char* out) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  double magnitude = std::fabs(static_cast<double>(value));
  if (decimals > 8 || width > kMaxFieldWidth || !(magnitude < 2147483648.0)) return false;
  double scaled = magnitude * kPowers[decimals];
  // Through a signed integer, which the processor converts in one step; below 2^58 the
  // value fits either way.
  uint64_t q = static_cast<uint64_t>(static_cast<int64_t>(scaled));
  double fraction = scaled - static_cast<double>(static_cast<int64_t>(q));
  if (fraction == 0.5) return false;
  if (fraction > 0.5) ++q;
  put_scaled_field(q, std::signbit(value) && q != 0, width, decimals, out);
  return true;
}

}  // namespace

void format_real_field(float value, int width, int decimals, char* out) noexcept {
  if (!std::isfinite(value)) {
    fill_asterisks(out, width);
    return;
  }
  if (format_small_real(value, width, decimals, out)) return;
  char buffer[96];
  char* end = buffer + sizeof buffer;
  char* digits = scaled_digits(value, decimals, end);
  // At least one digit before the decimals, so that 0.5 reads 0.50.
  while (end - digits < decimals + 1) *--digits = '0';
  bool zero = true;
  for (const char* p = digits; p < end; ++p) {
    if (*p != '0') zero = false;
  }

  char text[96];
  int n = 0;
  if (std::signbit(value) && !zero) text[n++] = '-';
  int integer_digits = static_cast<int>(end - digits) - decimals;
  memcpy(text + n, digits, static_cast<size_t>(integer_digits));
  n += integer_digits;
  text[n++] = '.';
  memcpy(text + n, digits + integer_digits, static_cast<size_t>(decimals));
  n += decimals;

  if (n > width && integer_digits == 1 && digits[0] == '0') {
    // Drop the leading zero: 0.5 in 3 columns is .50, -0.5 in 4 columns is -.50.
    int zero_at = text[0] == '-' ? 1 : 0;
    memmove(text + zero_at, text + zero_at + 1, static_cast<size_t>(n - zero_at - 1));
    --n;
  }
  if (n > width) {
    fill_asterisks(out, width);
    return;
  }
  right_align(text, n, width, out);
}

void format_token_field(const DecimalToken& token, float value, int width, int decimals,
                        char* out) noexcept {
  // A token with the field's decimals and digits below the bound for them: its value is
  // within half a unit of the float's last place of the digits, which is less than half
  // a unit of the field's last decimal, so the field's rounded digits are the token's,
  // with no halfway case. Below 2^e, half a unit of the last place is 2^(e - 25), and
  // 10^decimals x 2^(e - 24) < 1 gives the largest e: the bound is 2^e x 10^decimals.
  // Whole numbers (no decimals) below 2^24 are floats exactly, hence the first bound.
  static constexpr uint64_t kExactBelow[] = {16777216, 10485760, 13107200, 16384000, 10240000,
                                             12800000, 16000000, 10000000, 12500000};
  if (token.fraction_digits == decimals && decimals <= 8 && width <= kMaxFieldWidth &&
      token.digits < kExactBelow[decimals]) {
    put_scaled_field(token.digits, token.negative && token.digits != 0, width, decimals, out);
    return;
  }
  format_real_field(value, width, decimals, out);
}

void format_integer_field(int32_t value, int width, char* out) noexcept {
  if (format_short_integer_field(value, width, out)) return;
  uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{value})
                                 : static_cast<uint64_t>(value);
  if (width <= 8 && magnitude < kTenPowers[8]) {
    // The common short field: eight digits at once in a word, byte i in column
    // i - 8 + width, the zeros before the first shown blanked.
    int shown = digit_count(magnitude);
    if (shown + (value < 0 ? 1 : 0) <= width) {
      uint64_t text = blank_first(eight_digits(magnitude), 8 - shown);
      if (value < 0) text = with_byte(text, 7 - shown, '-');
      store_last(text, width, out);
      return;
    }
  }
  // Built right-aligned in a blank field, and copied in one piece when it fits.
  char field[kMaxFieldWidth + 16];
  memset(field, ' ', sizeof field);
  char* end = field + sizeof field;
  char* text = digits_of(magnitude, end);
  if (value < 0) *--text = '-';
  if (end - text > width) {
    fill_asterisks(out, width);
  } else if (width <= kMaxFieldWidth) {
    memcpy(out, end - width, static_cast<size_t>(width));
  } else {
    right_align(text, static_cast<int>(end - text), width, out);
  }
}

}  // namespace textio
