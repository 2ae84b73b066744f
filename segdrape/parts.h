// A batch of segments cut into parts, which the threads that drape it take in turn.
#pragma once

#include <atomic>
#include <cstddef>

#include "drape.h"
#include "textio/batch.h"

namespace segdrape {

// The records [first, last) of a batch, draped in order until one is not plain or
// falls outside the grid.
struct Part {
  size_t first = 0, last = 0;
  size_t done = 0;  // draped, from first on
  Segment last_draped;
};

// Drapes the records of `part` of `batch`, setting how many it draped and the last of
// them.
using DrapePart = void (*)(DemGrid& dem, const textio::RecordBatch& batch, Part& part);

// A batch cut into parts of kStride records, which the threads take in turn as each
// finishes its last, so that neither waits long for the other whatever else runs on the
// processors. Parts after one that stopped early are left: the batch ends there.
class Parts {
 public:
  static constexpr size_t kStride = textio::RecordBatch::kStride;
  static constexpr size_t kMax = textio::RecordBatch::kMaxRecords / kStride;

  Parts(DemGrid& dem, const textio::RecordBatch& batch, DrapePart drape);
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  size_t count() const { return count_; }

  // Drapes the next part not taken yet, and the next, until none is left or the batch
  // has ended at a part that stopped early. Each thread that drapes the batch calls it.
  void take_parts();

  // Once every thread is back from take_parts: the records draped, in order from the
  // first, up to the first part that stopped early; sets `last` to the last of them and
  // leaves it as it was when there is none.
  size_t draped(Segment& last) const;

 private:
  DemGrid& dem_;
  const textio::RecordBatch& batch_;
  const DrapePart drape_;
  const size_t count_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> first_stopped_{kMax};
  Part part_[kMax];
};

}  // namespace segdrape
