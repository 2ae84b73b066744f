#include "textio/batch.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textio/convert.h"
#include "textio/fields.h"
#include "textio/units.h"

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

// Bit i of each mask stands for byte i of a block of text.
struct ByteMasks {
  uint64_t digit = 0;
  uint64_t period = 0;
  uint64_t blank = 0;     // blank or tab
  uint64_t line_end = 0;  // line feed or carriage return
};

// Adds the classes of the 32 bytes at p as bits `shift` to `shift` + 31.
void classify_32(const char* p, int shift, ByteMasks& m) {
#if defined(__SSE2__)
  for (int h = 0; h < 2; ++h) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * h));
    auto bits = [&](__m128i x) {
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(x))} << (shift + 16 * h);
    };
    auto is = [&](char b) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(b)); };
    __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    m.digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d));
    m.period |= bits(is('.'));
    m.blank |= bits(_mm_or_si128(is(' '), is('\t')));
    m.line_end |= bits(_mm_or_si128(is('\n'), is('\r')));
  }
#else
  for (int i = 0; i < 32; ++i) {
    uint64_t bit = uint64_t{1} << (shift + i);
    char c = p[i];
    if (c >= '0' && c <= '9') m.digit |= bit;
    if (c == '.') m.period |= bit;
    if (is_blank(c)) m.blank |= bit;
    if (c == '\n' || c == '\r') m.line_end |= bit;
  }
#endif
}

// The value of the digits of w, a word whose bytes are each a digit's value or 0, byte
// 0 the most significant: pairs, then fours, then all eight, by multiplications that
// add each neighbour in scaled.
uint64_t digits_value(uint64_t w) {
  w = (w * 2561) >> 8;
  w = ((w & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((w & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

int lowest_bit(uint64_t m) { return __builtin_ctzll(m); }

// plain_reals for the common record: its line end among the 64 bytes at `text`, with 8
// more bytes readable after them, and each token at most 8 characters. All the tokens
// are found at once from the classes of the bytes, and each is read from one word, so
// nothing waits on the token before. Returns nullptr for any other record, which
// scan_plain_reals then reads or refuses: this is only ever a faster way to its result.
const char* short_plain_reals(const char* text, PlainReal* items, size_t count) {
  ByteMasks m;
  classify_32(text, 0, m);
  if (m.line_end == 0) {
    classify_32(text + 32, 32, m);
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

// Past as many of the next `lines` lines from p as end before `end`; sets `lines` to
// how many that was.
const char* skip_lines(const char* p, const char* end, size_t& lines) {
  size_t left = lines;
#if defined(__SSE2__)
  // 64 bytes at a time while fewer line feeds than wanted lie in them: each lane counts
  // its line feeds down from 0, and the sums of absolute differences add up the lanes.
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (end - p >= 64) {
    __m128i down = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      down = _mm_add_epi8(down, _mm_cmpeq_epi8(c, line_feed));
    }
    __m128i sums = _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), down), _mm_setzero_si128());
    size_t found = static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                   static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    if (found >= left) break;
    left -= found;
    p += 64;
  }
#endif
  for (; left > 0; --left) {
    const void* line_feed = memchr(p, '\n', static_cast<size_t>(end - p));
    if (line_feed == nullptr) break;
    p = static_cast<const char*>(line_feed) + 1;
  }
  lines -= left;
  return p;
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

size_t layout_record_size(const Layout& layout) noexcept {
  size_t size = 2;
  for (size_t f = 0; f < layout.count; ++f) size += static_cast<size_t>(layout.fields[f].width);
  return size;
}

void format_layout_record(const Layout& layout, const PlainReal* reals,
                          const int32_t* integers, char* out) noexcept {
  // Copies: the layout is not looked up again after every byte written.
  const LayoutField* const fields = layout.fields;
  const size_t count = layout.count;
  for (size_t f = 0; f < count; ++f) {
    const LayoutField field = fields[f];
    switch (field.kind) {
      case LayoutField::Kind::real:
        if (reals->shown != 0 && reals->token.fraction_digits == field.decimals &&
            field.width >= 8 && field.width <= kMaxFieldWidth) {
          if (field.width > 8) memset(out, ' ', static_cast<size_t>(field.width - 8));
          memcpy(out + field.width - 8, &reals->shown, 8);
        } else {
          format_token_field(reals->token, reals->value, field.width, field.decimals, out);
        }
        ++reals;
        break;
      case LayoutField::Kind::integer:
        if (!format_short_integer_field(*integers, field.width, out)) {
          format_integer_field(*integers, field.width, out);
        }
        ++integers;
        break;
      case LayoutField::Kind::blank:
        if (field.width == 1) {
          *out = ' ';  // the usual separator, without a call
        } else {
          memset(out, ' ', static_cast<size_t>(field.width));
        }
        break;
    }
    out += field.width;
  }
  out[0] = '\r';
  out[1] = '\n';
}

RecordBatch::RecordBatch(int in_unit, int out_unit, const Layout& layout, size_t max_records) {
  lock_statement();
  in_ = &unit_of(in_unit);
  out_ = &unit_of(out_unit);
  if (!grouping_records() || !ready_for_bulk(*in_, false) || !ready_for_bulk(*out_, true)) return;
  if (max_records > kMaxRecords) max_records = kMaxRecords;
  // Only as many as the group of records waiting for the file takes before it goes:
  // the statement after the batch hands it over, and meets any refusal, as it would
  // have without the batch.
  record_size_ = layout_record_size(layout);
  if (size_t room = group_room(*out_) / record_size_; room < max_records) max_records = room;
  ReadAhead ahead = read_ahead(*in_);
  text_end_ = ahead.end;
  const char* p = ahead.begin;
  size_t n = 0;
  starts_[0] = p;
  while (n < max_records) {
    size_t wanted = kStride - n % kStride;
    if (wanted > max_records - n) wanted = max_records - n;
    size_t lines = wanted;
    p = skip_lines(p, ahead.end, lines);
    n += lines;
    if (n % kStride == 0) starts_[n / kStride] = p;
    if (lines < wanted) break;
  }
  if (n == 0) return;
  output_ = output_space(*out_, n * record_size_);
  size_ = n;
}

void RecordBatch::finish(size_t kept) {
  finished_ = true;
  if (size_ == 0) return;
  const char* p = text(kept - kept % kStride);
  for (size_t k = kept % kStride; k > 0; --k) {
    while (*p != '\n') ++p;
    ++p;
  }
  consume_read_ahead(*in_, p);
  complete_output_records(*out_, (size_ - kept) * record_size_);
}

RecordBatch::~RecordBatch() {
  if (!finished_) finish(0);
  unlock_statement();
}

}  // namespace textio
