// How many segments the next batch of drape_batch takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/batch.h"

namespace segdrape {

// The sizes of the batches, learned from the batches before. A batch stopped early by a
// record left to the statements makes the next batches smaller, so that a file where
// such records are common is not scanned far ahead again and again for a few plain ones;
// batches that run through grow again. One that drapes only a few is not worth its
// cost: the next segments, ever more of them while that goes on, are left to the
// statements without trying. The program keeps one for its run.
class BatchSizes {
 public:
  // The most records the next batch may take with `max` segments left (at least 1), or
  // 0 when the next segment is left to its statement without trying.
  size_t next(int64_t max);

  // After a batch that took `size` records and draped the first `done` of them.
  void record(size_t done, size_t size);

 private:
  // A batch that drapes fewer is not worth its cost.
  static constexpr size_t kWorthwhile = 16;
  static constexpr size_t kMaxRecords = textio::RecordBatch::kMaxRecords;

  size_t limit_ = kMaxRecords;
  int64_t skip_ = 0;       // segments still left to their statements
  int64_t next_skip_ = 1;  // how many the next batch not worth its cost leaves to them
};

}  // namespace segdrape
