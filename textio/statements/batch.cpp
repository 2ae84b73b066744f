#include "textio/batch.h"

#include "textio/block_scan.h"
#include "textio/units.h"

namespace textio {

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
  output_ = try_output_space(*out_, n * record_size_);
  if (output_ == nullptr) {
    // No memory for that many: as many as the output takes as it is, which its
    // hand-over has emptied; the statements take the rest, as without grouping.
    n = spare_output_room(*out_) / record_size_;
    if (n == 0) return;
    output_ = output_space(*out_, n * record_size_);
  }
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
