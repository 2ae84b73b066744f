// Statements run in bulk. A program whose statements, over a long run, each read one
// record of reals from one unit and write one fixed-layout record to another can take
// the records read ahead many at a time, work on them on several threads and write their
// records, with exactly the bytes those statements would have written. A record that is
// not plainly written (see plain_reals), or that the program would fail on, ends the
// batch there: the statements take it over, failures and all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "textio/fields.h"
#include "textio/writer.h"

namespace textio {

struct OpenUnit;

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
const char* plain_reals(const char* text, const char* end, PlainReal* items,
                        size_t count) noexcept;

// The columns of one record of `layout`, its carriage return and line feed included.
size_t layout_record_size(const Layout& layout) noexcept;

// One record of `layout` at `out`, exactly as a statement writes it: the real fields
// take reals[0], reals[1], ... in their order and the integer fields integers[0], ...
void format_layout_record(const Layout& layout, const PlainReal* reals,
                          const int32_t* integers, char* out) noexcept;

class RecordBatch {
 public:
  // Holds the statement lock from here to the end of the batch, as one statement would.
  // With records grouped (MERVA_GROUP_RECORDS), takes the complete records read ahead on
  // `in_unit`: at most `max_records`, kMaxRecords, and as many as the group waiting for
  // the file still takes (group_room), with room for a `layout` record for each on
  // `out_unit`. Takes none without grouping, or when a unit is not ready for it (a pipe
  // not opened yet, an output that could only be opened for reading), so that the
  // statements meet that first.
  RecordBatch(int in_unit, int out_unit, const Layout& layout, size_t max_records);
  ~RecordBatch();
  RecordBatch(const RecordBatch&) = delete;
  RecordBatch& operator=(const RecordBatch&) = delete;

  size_t size() const { return size_; }

  // The records can be handed out in parts that start at a multiple of kStride. A batch
  // takes at most kMaxRecords, some 400 KB of output records for a short layout.
  static constexpr size_t kStride = 256;
  static constexpr size_t kMaxRecords = 32 * kStride;
  // The text of record k, for k a multiple of kStride or size(); the records after it
  // follow one after the other.
  const char* text(size_t k) const { return starts_[k / kStride]; }
  // The end of the text read ahead, beyond the batch's last record: the end for
  // plain_reals.
  const char* text_end() const { return text_end_; }
  // Where the output record for record k goes.
  char* output(size_t k) const { return output_ + k * record_size_; }

  // Ends the batch with its first `kept` records read and their output records written;
  // the rest stay for the statements. The records go to the file with the group that the
  // next statement hands over.
  void finish(size_t kept);

 private:
  OpenUnit* in_ = nullptr;
  OpenUnit* out_ = nullptr;
  size_t size_ = 0;
  size_t record_size_ = 0;
  char* output_ = nullptr;
  const char* text_end_ = nullptr;
  bool finished_ = false;
  std::array<const char*, kMaxRecords / kStride + 1> starts_{};
};

}  // namespace textio
