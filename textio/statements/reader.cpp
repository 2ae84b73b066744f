#include "textio/reader.h"

#include <type_traits>

#include "textio/convert.h"
#include "textio/failure.h"
#include "textio/units.h"

namespace textio {
namespace {

// One value found in the input. Numeric tokens are kept as offsets into the current
// record: a repeated value is only served while no further record is read.
struct Value {
  enum Kind { null, numeric, logical, quoted } kind = null;
  TokenKind token = TokenKind::integer;
  size_t begin = 0, end = 0;
  bool truth = false;
};

struct ReadState {
  OpenUnit* u = nullptr;
  // The reading position: the offset in the unit's input of the next character of its
  // current record.
  size_t next = 0;
  int64_t repeat_left = 0;
  Value repeat_value;
  bool stopped = false;
  bool new_record = false;
  bool comma_seen = false;
};

ReadState state;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Characters that end a logical value, and with the asterisk a numeric token.
bool ends_value(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')'; }

bool is_logical_letter(char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }

[[noreturn]] void fail(uint32_t message) { fail_unit(*state.u, message); }

// Makes the unit's next record current and reads on from its first character.
void next_record(OpenUnit& u) {
  read_record(u);
  state.next = u.record_begin;
}

// True when the last character before `at` in the record that is not a blank or tab is
// a comma: the second of two commas with only blanks between them.
bool comma_before(const OpenUnit& u, size_t at) {
  while (at > u.record_begin) {
    char c = u.input[--at];
    if (!is_blank(c)) return c == ',';
  }
  return false;
}

// A quoted text, up to its closing mark, over as many records as it takes; a doubled
// mark stands for one mark. Running into the end of the file ends the run there.
void skip_quoted(OpenUnit& u) {
  char mark = u.input[state.next++];
  for (;;) {
    while (state.next < u.record_end) {
      if (u.input[state.next++] != mark) continue;
      if (state.next < u.record_end && u.input[state.next] == mark) {
        ++state.next;
        continue;
      }
      return;
    }
    next_record(u);
  }
}

// The value that starts at the current character, which is not a blank, tab or comma.
// Handles slash, quote, logical, parenthesis and numeric tokens, but not repeat counts.
Value value_here(OpenUnit& u, bool& repeat_follows) {
  Value v;
  repeat_follows = false;
  const char* rec = u.input.data();
  char c = rec[state.next];
  if (c == '/') {
    state.stopped = true;
    return v;
  }
  if (c == '\'' || c == '"') {
    skip_quoted(u);
    v.kind = Value::quoted;
    return v;
  }
  if (is_logical_letter(c) ||
      (c == '.' && state.next + 1 < u.record_end && is_logical_letter(rec[state.next + 1]))) {
    // Only the first letter counts: .TRUE., T and Tuesday are all true.
    char letter = c == '.' ? rec[state.next + 1] : c;
    v.kind = Value::logical;
    v.truth = letter == 'T' || letter == 't';
    while (state.next < u.record_end && !ends_value(rec[state.next])) ++state.next;
    return v;
  }
  if (c == ')') fail(msg::syntax_error);

  v.kind = Value::numeric;
  v.begin = state.next;
  while (state.next < u.record_end && !ends_value(rec[state.next]) && rec[state.next] != '*')
    ++state.next;
  v.end = state.next;
  if (state.next < u.record_end && rec[state.next] == '*') {
    repeat_follows = true;
    return v;
  }
  if (classify_numeric_token(rec + v.begin, rec + v.end, v.token) != ConvStatus::ok) {
    fail(msg::syntax_error);
  }
  return v;
}

// Scans for the next value of the statement, reading further records as needed.
Value scan_value() {
  OpenUnit& u = *state.u;
  for (;;) {
    while (state.next < u.record_end && is_blank(u.input[state.next])) ++state.next;
    if (state.next == u.record_end) {
      next_record(u);
      state.new_record = true;
      continue;
    }
    if (u.input[state.next] != ',') break;
    // A comma with no value before it is a null value; otherwise it separates.
    bool null = state.new_record || state.comma_seen || comma_before(u, state.next);
    ++state.next;
    if (null) return Value{};
    state.comma_seen = true;
  }

  bool repeat_follows;
  Value v = value_here(u, repeat_follows);
  if (!repeat_follows) return v;

  // r*value: the count, then the value (null when a separator or the end of the
  // record follows the asterisk). The current item and r - 1 more take the value.
  // The count is a numeric token first (its characters checked like any other), and
  // then it must be an integer.
  const char* rec = u.input.data();
  TokenKind count_kind;
  if (v.begin == v.end ||
      classify_numeric_token(rec + v.begin, rec + v.end, count_kind) != ConvStatus::ok) {
    fail(msg::syntax_error);
  }
  int32_t count = 0;
  if (integer_from_integer_token(rec + v.begin, rec + v.end, count) != ConvStatus::ok) {
    fail(msg::conversion_error);
  }
  ++state.next;  // the asterisk
  Value repeated;
  if (state.next < u.record_end && !is_blank(u.input[state.next]) && u.input[state.next] != ',') {
    bool nested_repeat;
    repeated = value_here(u, nested_repeat);
    if (nested_repeat) {
      // "2*3*4": the value is the token 3; the "*4" left behind is read as a value of
      // its own and rejected there. "2**" has an asterisk with nothing before it.
      TokenKind kind;
      if (repeated.begin == repeated.end ||
          classify_numeric_token(rec + repeated.begin, rec + repeated.end, kind) !=
              ConvStatus::ok) {
        fail(msg::syntax_error);
      }
      repeated.token = kind;
    }
  } else if (state.next < u.record_end) {
    ++state.next;  // the separator after the asterisk belongs to the null value
  }
  if (count > 1) {
    state.repeat_left = count - 1;
    state.repeat_value = repeated;
  }
  return repeated;
}

// Inlined, as are both assign below, into every caller: a failure's table of active
// calls lists the item call that met it and nothing below, whichever call that is.
__attribute__((always_inline)) inline void check(ConvStatus status) {
  if (status == ConvStatus::syntax_error) fail(msg::syntax_error);
  if (status == ConvStatus::conversion_error) fail(msg::conversion_error);
}

__attribute__((always_inline)) inline void assign(const Value& v, int32_t& item) {
  const char* rec = state.u->input.data();
  switch (v.kind) {
    case Value::null:
      return;
    case Value::logical:
      item = v.truth ? -1 : 0;
      return;
    case Value::quoted:
      fail(msg::conversion_error);
    case Value::numeric:
      check(v.token == TokenKind::integer
                ? integer_from_integer_token(rec + v.begin, rec + v.end, item)
                : integer_from_real_token(rec + v.begin, rec + v.end, item));
      return;
  }
}

__attribute__((always_inline)) inline void assign(const Value& v, float& item) {
  const char* rec = state.u->input.data();
  switch (v.kind) {
    case Value::null:
      return;
    case Value::logical:
      item = v.truth ? -1.0f : 0.0f;
      return;
    case Value::quoted:
      fail(msg::conversion_error);
    case Value::numeric:
      check(real_from_token(rec + v.begin, rec + v.end, item));
      return;
  }
}

// The common token, read in one pass: an optional sign and digits with at most one
// period, ended by a blank, a tab, a comma or the end of the record. Anything else
// (more digits than `max_digits`, exponents, repeats, nulls, values on a later record)
// is left to the general scan; returns false then, having changed nothing.
//
// Every record is followed in the buffer by its line end or, for a last record without
// one, by a sentinel line feed (read_record puts it there), so the scans stop at the
// end of the record without comparing positions.
bool short_token(int max_digits, bool allow_period, PlainDecimal& t) {
  OpenUnit& u = *state.u;
  const char* rec = u.input.data();
  const char* end = rec + u.record_end;
  const char* p = rec + state.next;
  while (is_blank(*p)) ++p;
  if (p >= end) return false;
  p = scan_plain_decimal(p, allow_period, t);
  if (t.digits == 0 || t.digits > max_digits || p > end) return false;
  if (p < end && !is_blank(*p) && *p != ',') return false;
  state.next = static_cast<size_t>(p - rec);
  return true;
}

// The common token's value as an item: a real, or an integer of at most 9 digits.
void assign_short(const PlainDecimal& t, float& item) {
  item =
      real_from_short_decimal(t.negative, t.value, t.fraction_digits < 0 ? 0 : t.fraction_digits);
}
void assign_short(const PlainDecimal& t, int32_t& item) {
  int64_t v = static_cast<int64_t>(t.value);
  item = static_cast<int32_t>(t.negative ? -v : v);
}

template <typename Item>
bool fast_read(Item& item) {
  constexpr bool kReal = std::is_same_v<Item, float>;
  PlainDecimal t;
  if (!short_token(kReal ? 15 : 9, kReal, t)) return false;
  assign_short(t, item);
  return true;
}

// Serves up to `count` items from the common tokens that follow in the current record,
// as fast_read would one at a time, and returns how many it served. Stops at the first
// token that is not common (or is followed by a comma), and at the end of the record,
// leaving the rest to the general scan. Only for a statement with no slash and no
// repeat in progress.
template <typename Item>
size_t read_short_items(Item* items, size_t count) {
  constexpr bool kReal = std::is_same_v<Item, float>;
  OpenUnit& u = *state.u;
  const char* rec = u.input.data();
  const char* end = rec + u.record_end;
  const char* p = rec + state.next;
  size_t k = 0;
  for (; k < count; ++k) {
    while (is_blank(*p)) ++p;
    if (p >= end) break;
    PlainDecimal t;
    const char* after = scan_plain_decimal(p, kReal, t);
    // The same tokens as short_token's, ended by a blank, a tab or the end of the
    // record; a comma after the token is left to the general scan.
    if (t.digits == 0 || t.digits > (kReal ? 15 : 9) || after > end ||
        (after < end && !is_blank(*after))) {
      break;
    }
    p = after;
    assign_short(t, items[k]);
  }
  state.next = static_cast<size_t>(p - rec);
  if (k > 0) state.comma_seen = state.new_record = false;
  return k;
}

template <typename Item>
void read_item(Item& item) {
  if (state.stopped) return;
  if (state.repeat_left > 0) {
    --state.repeat_left;
    assign(state.repeat_value, item);
  } else {
    state.comma_seen = false;
    if (!fast_read(item)) assign(scan_value(), item);
  }
  state.new_record = false;
}

}  // namespace

void begin_read(int unit) {
  lock_statement();
  state = ReadState{};
  state.u = &unit_of(unit);
  open_pipe_direction(*state.u, false);
  next_record(*state.u);
  state.new_record = true;
}

void read_integer(int32_t& item) { read_item(item); }
void read_real(float& item) { read_item(item); }

template <typename Item>
void read_items(Item* items, size_t count) {
  size_t k = 0;
  while (k < count) {
    if (!state.stopped && state.repeat_left == 0) k += read_short_items(items + k, count - k);
    if (k < count) read_item(items[k++]);
  }
}

void read_reals(float* items, size_t count) { read_items(items, count); }
void read_integers(int32_t* items, size_t count) { read_items(items, count); }

void end_read() {
  state = ReadState{};
  unlock_statement();
}

}  // namespace textio
