// The block tokeniser: the reals of whole records read ahead, found from the classes of
// their bytes (block_scan.h) and converted as a read statement converts them (convert.h).
// A program that reads many records of plain numbers takes them this way instead of one
// statement each (RecordBatch); any record it cannot read so is left to the statements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/convert.h"

namespace textio {

// A real read by plain_reals: its value and the token it was read from.
struct PlainReal {
  float value;
  DecimalToken token;
  // The token right-aligned in 8 columns, blanks before it (byte i for column i), when
  // a real field of 8 or more columns with the token's decimals shows exactly its text;
  // 0 when not known to.
  uint64_t shown;
};

// The `count` reals of the record that starts at `text` and ends with a line feed before
// `end`, read exactly as a read statement with `count` real items reads them, when they
// are plain: each an optional sign and at most 15 digits with at most one period, ended
// by a blank, a tab or the end of the record (a carriage return before the line feed is
// not part of it). Returns the start of the next record, or nullptr for any other record
// (and for no items), which is left to the statement; the items are unspecified then.
// Bytes from `end` on are not read.
const char* plain_reals(const char* text, const char* end, PlainReal* items, size_t count) noexcept;

}  // namespace textio
