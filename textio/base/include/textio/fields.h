// Pure formatting of output fields: each writes exactly `width` characters.
#pragma once

#include <cstdint>
#include <cstring>

#include "textio/convert.h"

namespace textio {

// The widest real field and the most decimals a layout may use.
constexpr int kMaxFieldWidth = 64;
constexpr int kMaxDecimals = 30;

// Fixed-point real field: the exact value of `value` rounded to `decimals` places,
// right-aligned; a zero result has no sign; a leading "0" is dropped when that makes the
// text fit; a text that still does not fit gives `width` asterisks.
// An exact halfway value goes the way a double-precision conversion chopping toward zero
// takes it (5.375 gives 5.37, 1000.375 gives 1000.38, 0.125 gives 0.12, 0.375 gives
// 0.38); see halfway_goes_up in fields.cpp.
void format_real_field(float value, int width, int decimals, char* out) noexcept;

// The same field as format_real_field(value, width, decimals) for the value of `token`,
// straight from the token's digits when it has the field's decimals and few enough
// digits for its value to round back to them.
void format_token_field(const DecimalToken& token, float value, int width, int decimals,
                        char* out) noexcept;

// Integer field: a minus sign and at least one digit, right-aligned; `width` asterisks
// when it does not fit.
void format_integer_field(int32_t value, int width, char* out) noexcept;

// 0 to 9999 right-aligned in 4 columns, blanks before them, byte i for column i: the
// common short integer field is one look-up.
inline constexpr struct FourColumns {
  uint32_t text[10000];
  constexpr FourColumns() : text() {
    for (uint32_t n = 0; n < 10000; ++n) {
      uint32_t t = 0x20202020u;
      uint32_t rest = n;
      for (int column = 3; column >= 0; --column) {
        t = (t & ~(0xFFu << (8 * column))) | (('0' + rest % 10) << (8 * column));
        rest /= 10;
        if (rest == 0) break;
      }
      text[n] = t;
    }
  }
} kFourColumns;

// format_integer_field for 0 to 9999 in 4 to 8 columns, inline for callers that write
// many; false, writing nothing, for any other value or width.
inline bool format_short_integer_field(int32_t value, int width, char* out) noexcept {
  if (static_cast<uint32_t>(value) >= 10000 || width < 4 || width > 8) return false;
  memcpy(out, "    ", 4);
  memcpy(out + width - 4, &kFourColumns.text[value], 4);
  return true;
}

}  // namespace textio
