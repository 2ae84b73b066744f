// Output statements: free-format integers, and fixed layouts of real and integer fields.
// A statement always starts a new record; its complete records are handed to the file
// when the statement ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/record_layout.h"

namespace textio {

// Free format: each integer right-aligned in 12 columns, as many as fit in the unit's
// 80-column line, further records as needed.
void begin_write(int unit);
void write_integer(int32_t value);
// The same as write_integer for each of `count` values in turn.
void write_integers(const int32_t* values, size_t count);
void end_write();

// Fixed layout: each item goes into the next real or integer field of the layout.
void begin_layout_write(int unit, const Layout& layout);
void layout_real(float value);
void layout_integer(int32_t value);
void end_layout_write();

}  // namespace textio
