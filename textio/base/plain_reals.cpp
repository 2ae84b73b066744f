#include "textio/plain_reals.h"

#include <cstring>

#include "textio/block_scan.h"

namespace textio {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The end of the record at p: its line feed, or a carriage return just before it.
bool record_ends(const char* p) { return *p == '\n' || (*p == '\r' && p[1] == '\n'); }

// The record's reals one token at a time: every plain record, whatever its length.
const char* scan_plain_reals(const char* text, PlainReal* items, size_t count) {
  const char* p = text;
  for (size_t k = 0; k < count; ++k) {
    // The tokens of the read statement's quick path, with nothing left to its general
    // scan: no comma, no repeat, no null, no exponent, no value on a later record.
    while (is_blank(*p)) ++p;
    if (record_ends(p)) return nullptr;
    PlainDecimal t;
    p = scan_plain_decimal(p, true, t);
    if (t.digits == 0 || t.digits > 15 || !(is_blank(*p) || record_ends(p))) return nullptr;
    int fraction_digits = t.fraction_digits < 0 ? 0 : t.fraction_digits;
    items[k].value = real_from_short_decimal(t.negative, t.value, fraction_digits);
    items[k].token = DecimalToken{t.value, fraction_digits, t.negative};
    items[k].shown = 0;  // left to the field's own formatting
  }
  // The rest of the record is not read.
  while (*p != '\n') ++p;
  return p + 1;
}

// The value of the digits of w, a word whose bytes are each a digit's value or 0, byte
// 0 the most significant: pairs, then fours, then all eight, by multiplications that
// add each neighbour in scaled.
uint64_t digits_value(uint64_t w) {
  w = (w * 2561) >> 8;
  w = ((w & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((w & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

// plain_reals for the common record: its line end among the 64 bytes at `text`, with 8
// more bytes readable after them, and each token at most 8 characters. All the tokens
// are found at once from the classes of the bytes, and each is read from one word, so
// nothing waits on the token before. Returns nullptr for any other record, which
// scan_plain_reals then reads or refuses: this is only ever a faster way to its result.
const char* short_plain_reals(const char* text, PlainReal* items, size_t count) {
  constexpr unsigned kClasses = kDigits | kPeriods | kBlanks | kLineEnds;
  ByteClasses m;
  classify_32<kClasses>(text, 0, m);
  if (m.line_end == 0) {
    classify_32<kClasses>(text + 32, 32, m);
    if (m.line_end == 0) return nullptr;
  }
  int line_end = lowest_bit(m.line_end);
  const char* next;
  if (text[line_end] == '\n') {
    next = text + line_end + 1;
  } else if (text[line_end + 1] == '\n') {
    next = text + line_end + 2;
  } else {
    return nullptr;  // a carriage return on its own
  }
  // Every byte of the line that is not a blank belongs to a token; tokens that are not
  // a minus, digits and one period are refused below.
  uint64_t token = ((uint64_t{1} << line_end) - 1) & ~m.blank;
  uint64_t starts = token & ~(token << 1);
  for (size_t k = 0; k < count; ++k) {
    if (starts == 0) return nullptr;
    int s = lowest_bit(starts);
    starts &= starts - 1;
    int length = lowest_bit(~token >> s);  // the line end is not a token byte
    if (length > 8) return nullptr;
    uint64_t run = (~uint64_t{0} >> (64 - length)) << s;
    bool negative = text[s] == '-';
    uint64_t period = m.period & run;
    // Digits, but for a leading minus and one period, and one digit at least.
    uint64_t others = (negative ? uint64_t{1} << s : 0) | period;
    if ((run & ~m.digit) != others || (period & (period - 1)) != 0 ||
        length == (negative ? 1 : 0) + (period != 0 ? 1 : 0)) {
      return nullptr;
    }
    // The token in the top `length` bytes of a word, its last character in byte 7.
    uint64_t w;
    memcpy(&w, text + s, 8);
    w = (w & (~uint64_t{0} >> (64 - 8 * length))) << (8 * (8 - length));
    uint64_t number = w;
    int fraction_digits = 0;
    if (period != 0) {
      int at = lowest_bit(period) - s;  // in the token
      fraction_digits = length - 1 - at;
      int byte = 8 - length + at;  // in the word
      uint64_t before = (uint64_t{1} << (8 * byte)) - 1;
      number = (w & ~before & ~(uint64_t{0xFF} << (8 * byte))) | ((w & before) << 8);
    }
    // Digits have bit 4 set; the minus sign and the bytes shifted in do not.
    uint64_t digit_bytes = ((number >> 4) & 0x0101010101010101u) * 0xFF;
    uint64_t value = digits_value(number & digit_bytes & 0x0F0F0F0F0F0F0F0Fu);
    PlainReal& item = items[k];
    item.value = real_from_short_decimal(negative, value, fraction_digits);
    item.token = DecimalToken{value, fraction_digits, negative};
    // A field shows the digits after the period, at least one before it with no
    // leading zero, and a minus sign only for a value that is not zero.
    int whole = length - fraction_digits - 1 - (negative ? 1 : 0);
    bool as_shown = fraction_digits > 0 && whole > 0 &&
                    (whole == 1 || text[s + (negative ? 1 : 0)] != '0') &&
                    !(negative && value == 0);
    item.shown = 0;
    if (as_shown) item.shown = length == 8 ? w : w | (0x2020202020202020u >> (8 * length));
  }
  return next;
}

}  // namespace

const char* plain_reals(const char* text, const char* end, PlainReal* items,
                        size_t count) noexcept {
  // A statement without items still reads a record, which may end the run.
  if (count == 0) return nullptr;
  if (end - text >= 72) {
    if (const char* next = short_plain_reals(text, items, count)) return next;
  }
  return scan_plain_reals(text, items, count);
}

}  // namespace textio
