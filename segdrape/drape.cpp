#include "drape.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "terrain/drape.h"
#include "textio/batch.h"
#include "textio/block_scan.h"
#include "textio/plain_reals.h"
#include "textio/record_layout.h"
#include "textio/writer.h"

namespace segdrape {
namespace {

bool separates(char c) { return c == ' ' || c == '\t' || c == ','; }

// The whole part of the number that starts after the separators at `p`: its digits
// before anything else. Returns where the number ends, or nullptr when no digit starts
// it within the line.
const char* whole_part(const char* p, const char* end, int64_t& value) {
  while (p < end && separates(*p)) ++p;
  if (p < end && *p == '+') ++p;
  int64_t v = 0;
  const char* first = p;
  // Five digits are past the grid already; more would only risk overflow.
  while (p < end && p - first < 5 && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  if (p == first) return nullptr;
  while (p < end && !separates(*p) && *p != '\n' && *p != '\r') ++p;
  value = v;
  return p;
}

#if defined(__SSE2__)
// The whole parts of the first four numbers of the line at `text`, from the classes of
// the 64 bytes there (the caller makes sure of 4 more): a number starts after
// a separator, and its whole part is the run of digits after an optional '+'. Returns
// false when the line does not start with four such numbers within the block.
bool whole_parts_in_block(const char* text, int64_t (&v)[4]) {
  constexpr unsigned kClasses = textio::kDigits | textio::kSeparators | textio::kLineEnds;
  textio::ByteClasses c;
  textio::classify_32<kClasses>(text, 0, c);
  textio::classify_32<kClasses>(text + 32, 32, c);
  uint64_t line = c.line_end == 0 ? ~uint64_t{0} : (c.line_end & (0 - c.line_end)) - 1;
  uint64_t word = ~c.separator & line;
  uint64_t starts = word & ~(word << 1);
  for (int64_t& value : v) {
    if (starts == 0) return false;
    int s = textio::lowest_bit(starts);
    starts &= starts - 1;
    if (text[s] == '+' && ++s == 64) return false;
    uint64_t others = ~(c.digit >> s);
    int length = others == 0 ? 64 - s : textio::lowest_bit(others);
    if (length == 0) return false;
    if (length > 4) {
      value = 99999;  // beyond the grid
      continue;
    }
    // Four digits at once: keep the number's, make them values, right-align them (the
    // bytes shifted in are leading zeros), then pair them up twice.
    uint32_t w;
    memcpy(&w, text + s, 4);
    uint32_t keep = 0xFFFFFFFFu >> (8 * (4 - length));
    w = ((w & keep) - (0x30303030u & keep)) << (8 * (4 - length));
    w = w * 10 + (w >> 8);
    value = (w & 0xFF) * 100 + ((w >> 16) & 0xFF);
  }
  return true;
}
#endif

bool in_grid(int64_t i, int64_t j) {
  return terrain::cell_in_extent(i, DemGrid::extent1) && terrain::cell_in_extent(j, DemGrid::extent2);
}

// The records [first, last) of a batch, draped in order until one is not plain or
// falls outside the grid. Each record is read a few ahead of its look-up, so that its
// cells are on their way meanwhile.
struct Part {
  size_t first = 0, last = 0;
  size_t done = 0;  // draped, from first on
  Segment last_draped;
};

void drape_part(DemGrid& dem, const textio::RecordBatch& batch, Part& part) {
  struct Read {
    textio::PlainReal xy[4];
    int64_t i1, j1, i2, j2;
  };
  constexpr size_t kAhead = 16;
  Read ahead[kAhead];
  const char* text = batch.text(part.first);
  size_t read = part.first, stop = part.last;
  size_t k = part.first;
  for (; k < part.last; ++k) {
    for (; read < stop && read < k + kAhead; ++read) {
      Read& r = ahead[read % kAhead];
      const char* next = textio::plain_reals(text, batch.text_end(), r.xy, 4);
      if (next == nullptr) {
        stop = read;
        break;
      }
      r.i1 = terrain::cell_index(r.xy[0].value);
      r.j1 = terrain::cell_index(r.xy[1].value);
      r.i2 = terrain::cell_index(r.xy[2].value);
      r.j2 = terrain::cell_index(r.xy[3].value);
      if (!in_grid(r.i1, r.j1) || !in_grid(r.i2, r.j2)) {
        stop = read;
        break;
      }
      __builtin_prefetch(&dem(r.i1, r.j1));
      __builtin_prefetch(&dem(r.i2, r.j2));
      text = next;
    }
    if (k == read) break;
    const Read& r = ahead[k % kAhead];
    const int32_t z[2] = {dem(r.i1, r.j1), dem(r.i2, r.j2)};
    textio::format_layout_record(textio::SegmentLayout, r.xy, z, batch.output(k));
  }
  part.done = k - part.first;
  if (part.done > 0) {
    const Read& r = ahead[(k - 1) % kAhead];
    part.last_draped = Segment{r.xy[0].value, r.xy[1].value, r.xy[2].value, r.xy[3].value};
  }
}

// A batch cut into parts of kStride records, which the threads take in turn as each
// finishes its last, so that neither waits long for the other whatever else runs on the
// processors. Parts after one that stopped early are left: the batch ends there.
struct Parts {
  static constexpr size_t kMax = textio::RecordBatch::kMaxRecords / textio::RecordBatch::kStride;
  DemGrid* dem = nullptr;
  const textio::RecordBatch* batch = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_stopped{kMax};
  Part part[kMax];
};

void drape_parts(Parts& parts) {
  constexpr size_t kStride = textio::RecordBatch::kStride;
  for (;;) {
    size_t p = parts.next.fetch_add(1, std::memory_order_relaxed);
    if (p >= parts.count || p > parts.first_stopped.load(std::memory_order_relaxed)) return;
    Part& part = parts.part[p];
    part.first = p * kStride;
    part.last = std::min(part.first + kStride, parts.batch->size());
    drape_part(*parts.dem, *parts.batch, part);
    if (part.done < part.last - part.first) {
      size_t stopped = parts.first_stopped.load(std::memory_order_relaxed);
      while (p < stopped && !parts.first_stopped.compare_exchange_weak(stopped, p)) {
      }
    }
  }
}

// The second thread of drape_batch. It is started with the first batch and left
// waiting when the program ends. Between batches it keeps looking for the next one for
// a while before it sleeps: the gap is usually shorter than waking it would take, and
// the wakes took a tenth of the run. It yields meanwhile, to any thread that has work.
class Partner {
 public:
  static Partner* get() {
    static Partner* partner = start();
    return partner;
  }

  void post(Parts& parts) {
    posted_.store(&parts);
    if (sleeping_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      changed_.notify_one();
    }
  }

  // Until the partner is done with the parts posted; at once if it has not taken them
  // up yet, since then the caller has done them all. Its last part is usually about to
  // end: the caller sleeps only when it has not after a while (the partner was held off
  // the processor, say).
  void wait() {
    if (posted_.exchange(nullptr) != nullptr) return;
    auto until = std::chrono::steady_clock::now() + kLookFor;
    while (busy_.load()) {
      if (std::chrono::steady_clock::now() >= until) {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_.store(true);
        done_.wait(lock, [this] { return !busy_.load(); });
        waiting_.store(false);
        return;
      }
      std::this_thread::yield();
    }
  }

 private:
  static Partner* start() {
    // Never destroyed: the thread may still wait in it while the process ends.
    Partner* partner = new Partner;
    try {
      std::thread(&Partner::run, partner).detach();
    } catch (const std::system_error&) {
      return nullptr;  // no thread: the main flow drapes every part itself
    }
    return partner;
  }

  // The parts posted, taken so that wait() knows: busy_ is set before the taking and
  // cleared after the draping.
  Parts* take() {
    busy_.store(true);
    Parts* parts = posted_.exchange(nullptr);
    if (parts == nullptr) busy_.store(false);
    return parts;
  }

  void run() {
    for (;;) {
      Parts* parts = nullptr;
      auto until = std::chrono::steady_clock::now() + kLookFor;
      while (parts == nullptr && std::chrono::steady_clock::now() < until) {
        if (posted_.load() != nullptr) {
          parts = take();
        } else {
          std::this_thread::yield();  // to a thread that has work, where there is one
        }
      }
      if (parts == nullptr) {
        std::unique_lock<std::mutex> lock(mutex_);
        sleeping_.store(true);
        changed_.wait(lock, [this, &parts] { return (parts = take()) != nullptr; });
        sleeping_.store(false);
      }
      drape_parts(*parts);
      busy_.store(false);
      if (waiting_.load()) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_one();
      }
    }
  }

  static constexpr auto kLookFor = std::chrono::microseconds(200);

  std::atomic<Parts*> posted_{nullptr};  // posted, not taken up yet
  std::atomic<bool> busy_{false};
  std::atomic<bool> sleeping_{false};  // the partner, for posted parts
  std::atomic<bool> waiting_{false};   // the caller of wait(), for the partner to finish
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable done_;
};

}  // namespace

int64_t drape_batch(DemGrid& dem, int segment_unit, int output_unit, int64_t max, Segment& last) {
  constexpr size_t kStride = textio::RecordBatch::kStride;
  // A batch stopped early by a record left to the statements makes the next batches
  // smaller, so that a file where such records are common is not scanned far ahead
  // again and again for a few plain ones; batches that run through grow again. One that
  // drapes only a few is not worth its cost: the next segments, ever more of them while
  // that goes on, are left to the statements without trying.
  constexpr size_t kWorthwhile = 16;
  static size_t limit = textio::RecordBatch::kMaxRecords;
  static int64_t skip = 0, next_skip = 1;
  if (skip > 0) {
    --skip;
    return 0;
  }
  textio::RecordBatch batch(segment_unit, output_unit, textio::SegmentLayout,
                            static_cast<size_t>(max) < limit ? static_cast<size_t>(max) : limit);
  static Parts parts;
  parts.dem = &dem;
  parts.batch = &batch;
  parts.count = (batch.size() + kStride - 1) / kStride;
  parts.next.store(0, std::memory_order_relaxed);
  parts.first_stopped.store(Parts::kMax, std::memory_order_relaxed);
  // One part is not worth waking the other thread for.
  Partner* partner = parts.count > 1 ? Partner::get() : nullptr;
  if (partner != nullptr) partner->post(parts);
  drape_parts(parts);
  if (partner != nullptr) partner->wait();

  size_t done = 0;
  for (size_t p = 0; p < parts.count; ++p) {
    const Part& part = parts.part[p];
    done += part.done;
    if (part.done > 0) last = part.last_draped;
    if (part.done < part.last - part.first) break;
  }
  if (done < batch.size()) {
    limit = done < kWorthwhile / 2 ? kWorthwhile : 2 * done;
    if (done < kWorthwhile) {
      skip = next_skip;
      if (next_skip < 4096) next_skip *= 2;
    }
  } else if (limit < textio::RecordBatch::kMaxRecords) {
    limit *= 2;
  }
  if (done >= kWorthwhile) next_skip = 1;
  batch.finish(done);
  return static_cast<int64_t>(done);
}

void prefetch_cells(DemGrid& dem, const char* text, const char* end) {
  int64_t v[4];
#if defined(__SSE2__)
  if (end - text >= 68) {
    if (!whole_parts_in_block(text, v)) return;
  } else
#endif
  {
    for (int64_t& value : v) {
      text = whole_part(text, end, value);
      if (text == nullptr) return;
    }
  }
  if (in_grid(v[0], v[1])) __builtin_prefetch(&dem(v[0], v[1]));
  if (in_grid(v[2], v[3])) __builtin_prefetch(&dem(v[2], v[3]));
}

void drape_segment(DemGrid& dem, const Segment& s, int unit) {
  // A coordinate beyond 32 bits truncates to -2147483648, which the check rejects.
  int32_t ix1 = terrain::cell_index(s.x1);
  int32_t iy1 = terrain::cell_index(s.y1);
  int32_t ix2 = terrain::cell_index(s.x2);
  int32_t iy2 = terrain::cell_index(s.y2);
  int32_t z1 = dem(ix1, iy1);
  int32_t z2 = dem(ix2, iy2);

  textio::begin_layout_write(unit, textio::SegmentLayout);
  textio::layout_real(s.x1);
  textio::layout_real(s.y1);
  textio::layout_integer(z1);
  textio::layout_real(s.x2);
  textio::layout_real(s.y2);
  textio::layout_integer(z2);
  textio::end_layout_write();
}

}  // namespace segdrape
