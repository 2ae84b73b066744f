/*
 * Splits the interior rows between a second thread and the writing thread, which claim them from
 * one counter under the mutex and shade them unlocked. The second thread waits for the row below
 * its claim to load. A flag per row tells the writer what is ready.
 */
#include "shade_worker.h"

#include <algorithm>
#include <exception>

#include "textio/grid.h"

namespace relumin {

void ShadeWorker::start() {
  last_ = int64_t{header_.dem_n1} - 1;
  rows_ = std::min<int64_t>(header_.dem_n1, DemGrid::extent1);
  gated_ = header_.dem_d1 == 0.0f || header_.dem_d2 == 0.0f;
  if (last_ < next_ || int64_t{header_.dem_n2} - 1 < 2) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::exception&) {
    // No second thread: the main thread shades every row as it writes.
  }
}

void ShadeWorker::row_loaded(int64_t r) {
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_ = r;
  changed_.notify_all();
}

void ShadeWorker::open_gate() {
  std::lock_guard<std::mutex> lock(mutex_);
  gated_ = false;
  changed_.notify_all();
}

void ShadeWorker::wait_for_row(int64_t i) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done_[static_cast<size_t>(i)]) {
    if (next_ <= last_) {
      shade_claimed(lock, next_++);
    } else {
      // Every row is claimed, so the other thread is shading row i and will notify.
      changed_.wait(lock);
    }
  }
}

void ShadeWorker::finish() {
  if (thread_.joinable()) thread_.join();
}

void ShadeWorker::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (next_ <= last_) {
    int64_t r = next_++;
    wait_until_loaded(lock, r + 1);
    shade_claimed(lock, r);
  }
}

void ShadeWorker::shade_claimed(std::unique_lock<std::mutex>& lock, int64_t r) {
  lock.unlock();
  shade_row(dem_, shade_, header_, r);
  lock.lock();
  // Set under the lock, so a thread that sees the flag also sees the row's grey levels.
  done_[static_cast<size_t>(r)] = 1;
  changed_.notify_all();
}

void ShadeWorker::wait_until_loaded(std::unique_lock<std::mutex>& lock, int64_t row) {
  for (;;) {
    if (!gated_ && loaded_ >= row) return;
    // With rows_ 1000 and loaded_ 0, rows 1 to 256 are prepared first.
    int64_t target = std::min(loaded_ + kPrepareAhead, rows_);
    if (prepared_ < target) {
      int64_t from = prepared_ + 1;
      lock.unlock();
      float* start = dem_.row(from, 1, 1);
      textio::populate_pages(
          start, sizeof(float) * static_cast<size_t>((target - from + 1) * DemGrid::extent2));
      lock.lock();
      prepared_ = target;
      // loaded_ may have advanced while unlocked and its notification been missed, so test again
      // before waiting.
      continue;
    }
    changed_.wait(lock);
  }
}

}  // namespace relumin
