// The second thread that drapes batches of segments (drape_batch).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "parts.h"

namespace segdrape {

// The second thread of drape_batch. It is started with the first batch and left
// waiting when the program ends. Between batches it keeps looking for the next one for
// a while before it sleeps: the gap is usually shorter than waking it would take, and
// the wakes took a tenth of the run. It yields meanwhile, to any thread that has work.
class Partner {
 public:
  // The partner, started at the first call; nullptr when no thread can start, and the
  // caller drapes every part itself.
  static Partner* get();

  // Has the partner take parts of `parts` while the caller takes them too.
  void post(Parts& parts);

  // Until the partner is done with the parts posted; at once if it has not taken them
  // up yet, since then the caller has done them all. Its last part is usually about to
  // end: the caller sleeps only when it has not after a while (the partner was held off
  // the processor, say).
  void wait();

 private:
  static Partner* start();
  // The parts posted, taken so that wait() knows: busy_ is set before the taking and
  // cleared after the draping.
  Parts* take();
  void run();

  static constexpr auto kLookFor = std::chrono::microseconds(200);

  std::atomic<Parts*> posted_{nullptr};  // posted, not taken up yet
  std::atomic<bool> busy_{false};
  std::atomic<bool> sleeping_{false};  // the partner, for posted parts
  std::atomic<bool> waiting_{false};   // the caller of wait(), for the partner to finish
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable done_;
};

}  // namespace segdrape
