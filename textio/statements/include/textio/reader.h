// Free-format read statements: begin_read, one read_integer or read_real per item, then
// end_read. Values are separated by blanks, tabs or commas; a statement starts with a
// new record and reads on into following records until its items are served.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textio {

void begin_read(int unit);
// Each item call assigns the next value to the item, or leaves it unchanged for a null
// value or after a slash.
void read_integer(int32_t& item);
void read_real(float& item);
// The same as read_real, or read_integer, for each of `count` items in turn.
void read_reals(float* items, size_t count);
void read_integers(int32_t* items, size_t count);
void end_read();

}  // namespace textio
