// Statements run in bulk. A program whose statements, over a long run, each read one
// record of reals from one unit and write one fixed-layout record to another can take
// the records read ahead many at a time, work on them on several threads and write their
// records, with exactly the bytes those statements would have written: it reads them
// with plain_reals and writes them with format_layout_record. A record that is not
// plainly written, or that the program would fail on, ends the batch there: the
// statements take it over, failures and all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "textio/record_layout.h"

namespace textio {

struct OpenUnit;

class RecordBatch {
 public:
  // Holds the statement lock from here to the end of the batch, as one statement would.
  // With records grouped (MERVA_GROUP_RECORDS), takes the complete records read ahead on
  // `in_unit`: at most `max_records`, kMaxRecords, and as many as the group waiting for
  // the file still takes (group_room), with room for a `layout` record for each on
  // `out_unit`: when memory runs short, the group waiting goes to the file first and the
  // batch takes only what the output has room for. Takes none without grouping, or when
  // a unit is not ready for it (a pipe not opened yet, an output that could only be
  // opened for reading), so that the statements meet that first.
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
