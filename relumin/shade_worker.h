// The second thread of relumin: the grey levels computed while the DEM is still being
// read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "shade.h"
#include "textio/dem.h"

namespace relumin {

// Computes the grey levels on a second thread while the DEM is still being read: row i
// needs rows i - 1 to i + 1 and nothing else. Nothing is written until the whole DEM
// has loaded, so every load failure still comes before any output. When a spacing is
// zero, a square root may fail; then no row is computed until the main thread has
// checked every cell in order, so that the failure it reports is the first one.
// While it waits for rows, the worker also makes the memory of the next rows ready, so
// that the loading thread does not stop for page faults.
class ShadeWorker {
 public:
  // Works on the program's grids, with the DEM header as read when start() is called.
  ShadeWorker(DemGrid& dem, ShadeGrid& shade, const textio::DemHeader& header)
      : dem_(dem), shade_(shade), header_(header) {}
  ShadeWorker(const ShadeWorker&) = delete;
  ShadeWorker& operator=(const ShadeWorker&) = delete;

  // Once the DEM header is read: starts the thread, unless there is no interior row or
  // column or no thread can start (the main thread then shades every row as it writes).
  void start();
  // After each row statement of the DEM: row r has loaded.
  void row_loaded(int64_t r);
  // Once the main thread has checked every cell for the square root's failure.
  void open_gate();
  // For the main thread once the whole DEM has loaded and the gate is open: returns
  // when row i is shaded. Rather than wait idle, it shades the next unclaimed rows
  // itself, so both threads share what is left.
  void wait_for_row(int64_t i);
  // After the last row: waits for the thread to end.
  void finish();

 private:
  static constexpr int64_t kPrepareAhead = 256;

  void run();
  // Shades row r, claimed by the caller, outside the lock.
  void shade_claimed(std::unique_lock<std::mutex>& lock, int64_t r);
  // Waits until `row` has loaded and the gate is open, making the memory of the next
  // rows ready meanwhile.
  void wait_until_loaded(std::unique_lock<std::mutex>& lock, int64_t row);

  DemGrid& dem_;
  ShadeGrid& shade_;
  const textio::DemHeader& header_;
  int64_t next_ = 2, last_ = 0, rows_ = 0;  // rows next_ .. last_ are not yet claimed
  int64_t loaded_ = 0, prepared_ = 0;
  bool gated_ = false;
  char done_[DemGrid::extent1 + 1] = {};  // by row: shaded
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace relumin
