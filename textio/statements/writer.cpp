#include "textio/writer.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "textio/failure.h"
#include "textio/fields.h"
#include "textio/units.h"

namespace textio {
namespace {

constexpr int kIntegerColumns = terrain::kFreeIntegerColumns;

struct WriteState {
  OpenUnit* u = nullptr;
  bool record_empty = false;
  const Layout* layout = nullptr;
  size_t next_field = 0;
};

WriteState state;

// Starts a statement on the unit; a unit that could only be opened for reading ends
// the run before anything is written.
OpenUnit& start_statement(int unit) {
  lock_statement();
  state = WriteState{};
  OpenUnit& u = unit_of(unit);
  if (u.read_only) fail_unit(u, msg::read_only);
  open_pipe_direction(u, true);
  state.u = &u;
  return u;
}

void finish_statement() {
  write_record(*state.u);
  hand_over_records(*state.u);
  state = WriteState{};
  unlock_statement();
}

// Appends `width` columns to the current record and returns where they start.
char* append_columns(OpenUnit& u, int width) { return output_space(u, static_cast<size_t>(width)); }

// Blank columns up to the next real or integer field, which must be of `kind`.
const LayoutField& next_field(LayoutField::Kind kind) {
  OpenUnit& u = *state.u;
  while (state.next_field < state.layout->count) {
    const LayoutField& field = state.layout->fields[state.next_field++];
    if (field.kind != LayoutField::Kind::blank) {
      if (field.kind != kind) abort();  // the programs pair each item with its field kind
      return field;
    }
    char* blanks = append_columns(u, field.width);
    if (field.width == 1) {
      *blanks = ' ';  // the usual separator, without a call
    } else {
      memset(blanks, ' ', static_cast<size_t>(field.width));
    }
  }
  abort();  // more items than the layout has fields
}

}  // namespace

void begin_write(int unit) {
  start_statement(unit);
  state.record_empty = true;
}

namespace {

// The 12 columns of each value from 0 to kSmallFields - 1, ready to copy: grey levels,
// counts and the like are mostly small.
constexpr int kSmallFields = 256;
using IntegerField = std::array<char, kIntegerColumns>;
constexpr std::array<IntegerField, kSmallFields> kSmallField = [] {
  std::array<IntegerField, kSmallFields> table{};
  for (int value = 0; value < kSmallFields; ++value) {
    IntegerField& field = table[static_cast<size_t>(value)];
    field.fill(' ');
    int at = kIntegerColumns, rest = value;
    do {
      field[static_cast<size_t>(--at)] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
  }
  return table;
}();

// The 12 columns of a free-format integer: right-aligned, a minus sign before the
// digits of a negative value. Every 32-bit value fits, so there is no overflow case.
void put_integer_field(char* field, int32_t value) {
  if (value >= 0 && value < kSmallFields) {
    memcpy(field, kSmallField[static_cast<size_t>(value)].data(), kIntegerColumns);
    return;
  }
  memcpy(field, "            ", kIntegerColumns);
  char* p = field + kIntegerColumns;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
}

}  // namespace

void write_integer(int32_t value) {
  OpenUnit& u = *state.u;
  if (static_cast<int>(record_columns(u)) + kIntegerColumns > u.line_width) write_record(u);
  put_integer_field(append_columns(u, kIntegerColumns), value);
  state.record_empty = false;
}

void write_integers(const int32_t* values, size_t count) {
  OpenUnit& u = *state.u;
  const size_t per_record = static_cast<size_t>(u.line_width / kIntegerColumns);
  size_t done = 0;
  while (done < count) {
    if (static_cast<int>(record_columns(u)) + kIntegerColumns > u.line_width) write_record(u);
    // As many as fit in the current record, in one piece of the buffer.
    size_t used = record_columns(u);
    size_t room =
        used == 0 ? per_record
                  : static_cast<size_t>(u.line_width - static_cast<int>(used)) / kIntegerColumns;
    size_t n = count - done < room ? count - done : room;
    char* field = append_columns(u, static_cast<int>(n) * kIntegerColumns);
    for (size_t k = 0; k < n; ++k, field += kIntegerColumns)
      put_integer_field(field, values[done + k]);
    done += n;
    state.record_empty = false;
  }
}

void end_write() {
  // A statement without items still writes a record: one blank.
  if (state.record_empty) *output_space(*state.u, 1) = ' ';
  finish_statement();
}

void begin_layout_write(int unit, const Layout& layout) {
  start_statement(unit);
  state.layout = &layout;
}

void layout_real(float value) {
  const LayoutField& field = next_field(LayoutField::Kind::real);
  format_real_field(value, field.width, field.decimals, append_columns(*state.u, field.width));
}

void layout_integer(int32_t value) {
  const LayoutField& field = next_field(LayoutField::Kind::integer);
  format_integer_field(value, field.width, append_columns(*state.u, field.width));
}

void end_layout_write() { finish_statement(); }

}  // namespace textio
