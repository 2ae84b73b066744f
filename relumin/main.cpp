// relumin: shaded relief of "DEM.asc" as grey levels in "MERVA.sh".
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "shade.h"
#include "terrain/legacy_files.h"
#include "textio/dem.h"
#include "textio/mathlib.h"
#include "textio/reader.h"
#include "textio/runtime.h"
#include "textio/units.h"
#include "textio/writer.h"

namespace {

constexpr int kParameterUnit = 9;
constexpr int kDemUnit = 10;
constexpr int kShadeUnit = 20;

// Static and zero at start, like every grid of the program; only the pages of the rows
// actually loaded or shaded are ever touched.
relumin::DemGrid dem_grid;
relumin::ShadeGrid shade_grid;
textio::DemHeader header;
float sun_elev = 0.0f;

// Computes the grey levels on a second thread while the DEM is still being read: row i
// needs rows i - 1 to i + 1 and nothing else. Nothing is written until the whole DEM
// has loaded, so every load failure still comes before any output. When a spacing is
// zero, a square root may fail; then no row is computed until the main thread has
// checked every cell in order, so that the failure it reports is the first one.
// While it waits for rows, the worker also makes the memory of the next rows ready, so
// that the loading thread does not stop for page faults.
class ShadeWorker {
 public:
  void start() {
    last_ = int64_t{header.dem_n1} - 1;
    rows_ = std::min<int64_t>(header.dem_n1, relumin::DemGrid::extent1);
    gated_ = header.dem_d1 == 0.0f || header.dem_d2 == 0.0f;
    if (last_ < next_ || int64_t{header.dem_n2} - 1 < 2) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
      // No second thread: the main thread shades every row as it writes.
    }
  }
  void row_loaded(int64_t r) {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = r;
    changed_.notify_all();
  }
  void open_gate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gated_ = false;
    changed_.notify_all();
  }
  // For the main thread once the whole DEM has loaded and the gate is open: returns
  // when row i is shaded. Rather than wait idle, it shades the next unclaimed rows
  // itself, so both threads share what is left.
  void wait_for_row(int64_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_[static_cast<size_t>(i)]) {
      if (next_ <= last_) {
        shade_claimed(lock, next_++);
      } else {
        changed_.wait(lock);
      }
    }
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr int64_t kPrepareAhead = 256;

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ <= last_) {
      int64_t r = next_++;
      wait_until_loaded(lock, r + 1);
      shade_claimed(lock, r);
    }
  }

  // Shades row r, claimed by the caller, outside the lock.
  void shade_claimed(std::unique_lock<std::mutex>& lock, int64_t r) {
    lock.unlock();
    relumin::shade_row(dem_grid, shade_grid, header, r);
    lock.lock();
    done_[static_cast<size_t>(r)] = 1;
    changed_.notify_all();
  }

  void wait_until_loaded(std::unique_lock<std::mutex>& lock, int64_t row) {
    for (;;) {
      if (!gated_ && loaded_ >= row) return;
      int64_t target = std::min(loaded_ + kPrepareAhead, rows_);
      if (prepared_ < target) {
        int64_t from = prepared_ + 1;
        lock.unlock();
        float* start = dem_grid.row(from, 1, 1);
        textio::populate_pages(
            start,
            sizeof(float) * static_cast<size_t>((target - from + 1) * relumin::DemGrid::extent2));
        lock.lock();
        prepared_ = target;
        continue;
      }
      changed_.wait(lock);
    }
  }

  int64_t next_ = 2, last_ = 0, rows_ = 0;  // rows next_ .. last_ are not yet claimed
  int64_t loaded_ = 0, prepared_ = 0;
  bool gated_ = false;
  char done_[relumin::DemGrid::extent1 + 1] = {};  // by row: shaded
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

ShadeWorker worker;

// Counts are 32-bit integers and wrap like them.
int32_t minus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The header record: interior width, interior height and the two spacings truncated.
void write_header() {
  textio::begin_write(kShadeUnit);
  textio::write_integer(minus(header.dem_n2, 2));
  textio::write_integer(minus(header.dem_n1, 2));
  textio::write_integer(textio::truncate_to_integer(header.dem_d1));
  textio::write_integer(textio::truncate_to_integer(header.dem_d2));
  textio::end_write();
}

// One statement per interior row, each as soon as the worker has shaded it. Rows
// without interior columns have nothing to wait for: each writes a record of one blank.
// A row is written only once the whole DEM has loaded, and a DEM that loaded has at
// most the grid's own extent of values per row, so the grey levels of a row fit in a
// fixed array: nothing is sized from a header value, which may be far larger when no
// row is ever read or written.
int32_t grey[relumin::DemGrid::extent2];

void write_rows() {
  int64_t width = int64_t{header.dem_n2} - 2;
  size_t count = width > 0 ? static_cast<size_t>(width) : 0;
  for (int64_t i = 2; i <= int64_t{header.dem_n1} - 1; ++i) {
    if (width > 0) {
      worker.wait_for_row(i);
      relumin::stored_row(dem_grid, shade_grid, header, i, grey);
    }
    textio::begin_write(kShadeUnit);
    textio::write_integers(grey, count);
    textio::end_write();
  }
}

}  // namespace

int main() {
  textio::runtime_startup();
  textio::check_divider();
  textio::set_single_threaded();

  textio::open_unit(kParameterUnit, terrain::kShadeParameterFile, "old");
  textio::open_unit(kDemUnit, terrain::kDemFile, "old");
  textio::open_unit(kShadeUnit, terrain::kShadeFile, "unknown");

  // The parameter file's first four values stand in for header items that the DEM
  // header leaves unassigned; the sun elevation is replaced at every cell.
  textio::begin_read(kParameterUnit);
  textio::read_integer(header.dem_n1);
  textio::read_integer(header.dem_n2);
  textio::read_real(header.dem_d1);
  textio::read_real(header.dem_d2);
  textio::read_real(sun_elev);
  textio::end_read();

  textio::prefer_large_pages(&dem_grid, sizeof dem_grid);
  textio::prefer_large_pages(&shade_grid, sizeof shade_grid);
  textio::read_dem_header(kDemUnit, header);
  worker.start();
  textio::read_dem_rows(kDemUnit, header, dem_grid, [](int64_t r) { worker.row_loaded(r); });

  relumin::check_domain(dem_grid, header);
  worker.open_gate();
  write_header();
  write_rows();
  worker.finish();

  textio::close_unit(kDemUnit);
  textio::close_unit(kShadeUnit);
  textio::stop_run();
}
