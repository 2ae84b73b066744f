/*
 * Doubles the batch limit after full batches and cuts it after early stops, adding growing pauses
 * when few were draped.
 */
#include "batch_sizes.h"

namespace segdrape {

size_t BatchSizes::next(int64_t max) {
  if (skip_ > 0) {
    --skip_;
    return 0;
  }
  return static_cast<size_t>(max) < limit_ ? static_cast<size_t>(max) : limit_;
}

void BatchSizes::record(size_t done, size_t size) {
  if (done < size) {
    // 5 done gives 16, 10 gives 20, 40 gives 80.
    limit_ = done < kWorthwhile / 2 ? kWorthwhile : 2 * done;
    if (done < kWorthwhile) {
      skip_ = next_skip_;
      if (next_skip_ < 4096) next_skip_ *= 2;
    }
  } else if (limit_ < kMaxRecords) {
    limit_ *= 2;
  }
  if (done >= kWorthwhile) next_skip_ = 1;
}

}  // namespace segdrape
