/*
 * Threads draw part numbers from a shared counter, and the results are then joined in record order
 * up to the first gap.
 */
#include "parts.h"

#include <algorithm>

namespace segdrape {

// Rounds up, so kStride + 1 records make two parts, the second holding one record.
Parts::Parts(DemGrid& dem, const textio::RecordBatch& batch, DrapePart drape)
    : dem_(dem), batch_(batch), drape_(drape), count_((batch.size() + kStride - 1) / kStride) {}

void Parts::take_parts() {
  for (;;) {
    size_t p = next_.fetch_add(1, std::memory_order_relaxed);
    // A part before the stopped one is still draped, since its records count towards the result.
    if (p >= count_ || p > first_stopped_.load(std::memory_order_relaxed)) return;
    Part& part = part_[p];
    part.first = p * kStride;
    part.last = std::min(part.first + kStride, batch_.size());
    drape_(dem_, batch_, part);
    if (part.done < part.last - part.first) {
      size_t stopped = first_stopped_.load(std::memory_order_relaxed);
      // Lowers the mark to p unless another thread has set a lower one; a failed exchange reloads
      // `stopped`.
      while (p < stopped && !first_stopped_.compare_exchange_weak(stopped, p)) {
      }
    }
  }
}

size_t Parts::draped(Segment& last) const {
  size_t done = 0;
  for (size_t p = 0; p < count_; ++p) {
    const Part& part = part_[p];
    done += part.done;
    if (part.done > 0) last = part.last_draped;
    // Later parts may already be draped by another thread, but do not count.
    if (part.done < part.last - part.first) break;
  }
  return done;
}

}  // namespace segdrape
