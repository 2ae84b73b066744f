#include "strip_driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "console.h"
#include "failure.h"
#include "raster_options.h"

namespace merva {

namespace {

// About this many cells per strip: 8 MB of elevations, small enough that a few strips
// per thread stay far below any memory limit, large enough that a thread's work on a
// strip dwarfs handing it over.
constexpr int64_t kStripCells = int64_t{1} << 21;

// The strips of a raster: whole rows of its blocks where a block row is not much larger
// than a strip, so that each block is decoded once, for the strip that holds it.
terrain::StripPlan strip_plan(const DemRaster& dem) {
  int block_columns = 0, block_rows = 0;
  dem.band->GetBlockSize(&block_columns, &block_rows);
  return terrain::plan_strips(dem.geometry.height, dem.geometry.width, block_rows, kStripCells);
}

// A strip's first or last two rows (fewer in a strip of one row), kept for the rows it
// shares with its neighbour: their elevations and flags (none when they hold no void).
struct EdgeRows {
  int64_t first_row = 0;
  size_t rows = 0;
  std::vector<float> values;
  std::vector<uint8_t> valid;
};

// A strip once made: the output of its rows (but those it shares with its neighbours)
// and the rows it shares.
struct MadeStrip {
  std::vector<uint8_t> cells;
  EdgeRows head, tail;
};

// Whether a raster's blocks are compressed (or of a format GDAL does not say it of).
int is_compressed(GDALDataset& dataset) {
  const char* compression = dataset.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
  const char* driver = dataset.GetDriverName();
  const bool plain = driver && EQUAL(driver, "GTiff") && compression == nullptr;
  return plain ? 0 : 1;
}

EdgeRows keep_rows(const terrain::RowBlock& b, int64_t first_row, size_t rows) {
  EdgeRows e;
  e.first_row = first_row, e.rows = rows;
  const size_t from = static_cast<size_t>(first_row - b.first_row) * b.width, cells = rows * b.width;
  e.values.assign(b.values + from, b.values + from + cells);
  if (b.valid && std::find(b.valid + from, b.valid + from + cells, 0) != b.valid + from + cells) {
    e.valid.assign(b.valid + from, b.valid + from + cells);
  }
  return e;
}

// The rows of one worker: its own dataset (GDAL's are not to be shared between threads)
// and buffers. With `direct`, the dataset reads uncompressed GeoTIFFs past GDAL's cache.
class StripReader {
 public:
  StripReader(const DemRaster& dem, const StripReading& reading, double z, bool direct)
      : name_(dem.name),
        band_number_(dem.band->GetBand()),
        width_(dem.geometry.width),
        reading_(reading_of(*dem.band)) {
    reading_.rule.z = z;
    reading_.rule.fill = reading.fill;
    open(direct);
  }

  // Rows [first, first + count) as the driver takes them.
  terrain::RowBlock read(int64_t first, int64_t count) {
    const Window w{0, static_cast<int>(first), width_, static_cast<int>(count)};
    size_t voids = 0;
    try {
      voids = read_window(w);
    } catch (const Failure&) {
      if (!direct_) throw;
      // The direct path fails without GDAL's account of why: the usual one gives it.
      open(false);
      voids = read_window(w);
    }
    // With a fill, the rule has made voids terrain.
    const bool flags = voids > 0 && !reading_.rule.fill;
    return {values_.data(), flags ? valid_.data() : nullptr, first, static_cast<size_t>(count),
            static_cast<size_t>(width_)};
  }

 private:
  void open(bool direct) {
    std::optional<DirectReads> reads;
    if (direct) reads.emplace();
    // The main thread's opening of the raster has shown what GDAL says of it (an open
    // option the driver ignores...): once is enough. A failure is still reported.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    dataset_.reset(GDALDataset::Open(name_.c_str(),
                                     GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                                     nullptr, input_open_option_list().List()));
    CPLPopErrorHandler();
    if (!dataset_) fail_with_gdal("cannot open raster " + name_);
    band_ = dataset_->GetRasterBand(band_number_);
    direct_ = direct;
  }

  size_t read_window(const Window& w) {
    return merva::read_window(*band_, name_, w, reading_, values_, valid_, stored_, mask_);
  }

  const std::string name_;
  const int band_number_;
  const int width_;
  BandReading reading_;
  bool direct_ = false;
  GDALDatasetUniquePtr dataset_;
  GDALRasterBand* band_ = nullptr;
  std::vector<float> values_;
  std::vector<double> stored_;
  std::vector<uint8_t> valid_, mask_;
};

// The strips, the workers that make them and the finished strips waiting to be handed
// over. The main thread works on the rows two strips share and hands the strips over in
// order, so the output comes out the same whatever the number of workers; a worker starts
// a strip only while fewer than two per worker wait, which bounds the memory.
class StripRun {
 public:
  StripRun(const DemRaster& dem, const StripReading& reading,
           const terrain::WindowAlgorithm& algorithm, const terrain::Spacings& spacing)
      : dem_(dem),
        reading_(reading),
        algorithm_(algorithm),
        frame_{dem.geometry.height, reading.edge, spacing},
        plan_(strip_plan(dem)),
        strips_(plan_.count()),
        row_bytes_(static_cast<size_t>(dem.geometry.width) * algorithm.cell_bytes()),
        // No mask band to read: the cache would keep no block for a second reading.
        direct_(!reading_of(*dem.band).mask),
        compressed_(is_compressed(*dem.dataset)),
        finished_(static_cast<size_t>(strips_)) {}

  size_t run(const RowSink& sink, GDALProgressFunc progress, void* progress_data) {
    std::vector<std::thread> threads;
    const int64_t workers = std::max<int64_t>(1, std::min<int64_t>(reading_.jobs, strips_));
    try {
      for (int64_t k = 0; k < workers; ++k) threads.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      // The threads already started stop at their next strip and are joined below.
      stop("cannot start thread " + std::to_string(threads.size() + 1) + " of " +
           std::to_string(workers) + " (" + e.what() + "); give fewer -j");
    }
    try {
      if (!threads.empty()) hand_over_strips(sink, progress, progress_data);
    } catch (const std::bad_alloc&) {
      stop(out_of_memory());
    } catch (const std::exception& e) {
      stop(e.what());
    }
    for (std::thread& t : threads) t.join();
    if (failure_) throw Failure(*failure_);
    return count_;
  }

 private:
  // Which limit a run that ran out of memory met.
  std::string out_of_memory() const {
    return dem_.name + ": not enough memory for strips of " +
           std::to_string(plan_.rows_per_strip) + " row(s) of " +
           std::to_string(dem_.geometry.width) + " cells on " + std::to_string(reading_.jobs) +
           " thread(s); give fewer -j, or cut the raster with gdal_translate -srcwin";
  }

  // The main thread's part: each strip, once made and its last row worked on with the
  // next strip's first, handed over in order, with the progress after each; fails when
  // the sink fails or a stop is asked.
  void hand_over_strips(const RowSink& sink, GDALProgressFunc progress, void* progress_data) {
    std::optional<MadeStrip> previous;
    for (int64_t s = 0; s <= strips_; ++s) {
      std::optional<MadeStrip> strip;
      if (s < strips_) {
        strip = wait_for(s);
        if (!strip) return;
        if (previous) join(*previous, *strip, plan_.strip(s).first);
      }
      if (previous) hand_over(s - 1, *previous, sink, progress, progress_data);
      previous = std::move(strip);
    }
  }

  // The two rows strips share, row - 1 the last of `upper` and row the first of `lower`,
  // from the rows each kept.
  void join(MadeStrip& upper, MadeStrip& lower, int64_t row) {
    const EdgeRows& above = upper.tail.rows > 0 ? upper.tail : upper.head;
    const EdgeRows& below = lower.head;
    join_values_.assign(above.values.begin(), above.values.end());
    join_values_.insert(join_values_.end(), below.values.begin(), below.values.end());
    const bool voids = !above.valid.empty() || !below.valid.empty();
    if (voids) {
      join_valid_.assign(join_values_.size(), uint8_t{1});
      std::copy(above.valid.begin(), above.valid.end(), join_valid_.begin());
      std::copy(below.valid.begin(), below.valid.end(), join_valid_.begin() + above.values.size());
    }
    const terrain::RowBlock block{join_values_.data(), voids ? join_valid_.data() : nullptr,
                                  above.first_row, above.rows + below.rows,
                                  static_cast<size_t>(dem_.geometry.width)};
    std::vector<uint8_t>& two = join_cells_;
    two.resize(2 * row_bytes_);
    const size_t count = terrain::run_windows(algorithm_, block, frame_, row - 1, 2, two.data());
    {
      std::lock_guard lock(mutex_);
      count_ += count;
    }
    std::copy_n(two.begin(), row_bytes_, upper.cells.end() - row_bytes_);
    std::copy_n(two.begin() + row_bytes_, row_bytes_, lower.cells.begin());
  }

  void hand_over(int64_t s, MadeStrip& strip, const RowSink& sink, GDALProgressFunc progress,
                 void* progress_data) {
    const terrain::Strip t = plan_.strip(s);
    sink(t.first, t.rows, strip.cells.data());
    {
      std::lock_guard lock(mutex_);
      handed_over_ = s + 1;
      spare_.push_back(std::move(strip.cells));
    }
    changed_.notify_all();
    const double done = static_cast<double>(t.first + t.rows) / dem_.geometry.height;
    if (!progress(done, nullptr, progress_data)) throw Failure("stopped");
  }

  // Strip s once made; none when the run failed.
  std::optional<MadeStrip> wait_for(int64_t s) {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return failure_ || finished_[s].has_value(); })) {
      if (ending_signal() != 0) throw Failure("stopped");
    }
    if (failure_) return std::nullopt;
    std::optional<MadeStrip> strip = std::move(finished_[s]);
    finished_[s].reset();
    return strip;
  }

  // A worker's part: strips read and made until none is left or the run fails.
  // Decoding a compressed strip takes about as long as working on it: while one strip
  // is worked on, a second reader of the worker's reads the next, when there is room for
  // it. An uncompressed raster is read by the worker itself, as fast as it is copied.
  void work() {
    try {
      std::optional<StripReader> readers[2];
      readers[0].emplace(dem_, reading_, algorithm_.z(), direct_);
      if (compressed_) readers[1].emplace(dem_, reading_, algorithm_.z(), direct_);
      int64_t s = next_strip(true);
      std::future<terrain::RowBlock> pending;
      if (s >= 0) pending = read_ahead(*readers[0], s);
      for (int k = 0; s >= 0; k ^= compressed_) {
        const terrain::RowBlock block = pending.get();
        int64_t next = compressed_ ? next_strip(false) : kNoRoom;
        if (next >= 0) pending = read_ahead(*readers[k ^ 1], next);
        MadeStrip strip = make_strip(block, s);
        {
          std::lock_guard lock(mutex_);
          finished_[s] = std::move(strip);
        }
        changed_.notify_all();
        if (next == kNoRoom && (next = next_strip(true)) >= 0) {
          pending = read_ahead(*readers[compressed_ ? k ^ 1 : 0], next);
        }
        s = next;
      }
    } catch (const std::bad_alloc&) {
      stop(out_of_memory());
    } catch (const std::exception& e) {
      stop(e.what());
    }
  }

  // The rows of strip s, read by `reader`: on a thread of its own for a compressed raster.
  std::future<terrain::RowBlock> read_ahead(StripReader& reader, int64_t s) {
    const terrain::Strip t = plan_.strip(s);
    return std::async(compressed_ ? std::launch::async : std::launch::deferred,
                      [&reader, t] { return reader.read(t.first, t.rows); });
  }

  static constexpr int64_t kNoRoom = -2;

  // The next strip to make, once there is room for it (or, without `wait`, kNoRoom when
  // there is none now); -1 when none is left. Room: a strip per worker, the one the main
  // thread holds until the next is made, on a compressed raster the one each worker
  // reads ahead, and while a strip's kept rows take little memory (rows of up to 64 Ki
  // cells), one more per worker, so that a slow write does not stall the workers.
  int64_t next_strip(bool wait) {
    std::unique_lock lock(mutex_);
    const int64_t jobs = std::max(1, reading_.jobs);
    const int64_t narrow = dem_.geometry.width <= (int64_t{1} << 16);
    const int64_t waiting = jobs + 1 + compressed_ + narrow * jobs;
    const auto ready = [&] {
      return failure_ || next_ >= strips_ || next_ < handed_over_ + waiting;
    };
    if (!wait && !ready()) return kNoRoom;
    changed_.wait(lock, ready);
    if (failure_ || next_ >= strips_) return -1;
    return next_++;
  }

  // Strip s from its own rows alone: the output of the rows whose windows lie within
  // them, and the rows it shares with its neighbours.
  MadeStrip make_strip(const terrain::RowBlock& block, int64_t s) {
    const int64_t height = dem_.geometry.height;
    const terrain::Strip t = plan_.strip(s);
    MadeStrip strip;
    strip.cells = spare_cells();
    strip.cells.resize(static_cast<size_t>(t.rows) * row_bytes_);
    const int64_t last = t.first + t.rows;
    const int64_t lo = t.first == 0 ? 0 : t.first + 1, hi = last == height ? height : last - 1;
    size_t count = 0;
    if (hi > lo) {
      count = terrain::run_windows(algorithm_, block, frame_, lo, hi - lo,
                                   strip.cells.data() + (lo - t.first) * row_bytes_);
    }
    // A strip of two rows shares them both ways: kept once.
    const size_t shared = static_cast<size_t>(std::min<int64_t>(2, t.rows));
    strip.head = keep_rows(block, t.first, shared);
    if (t.rows > 2) strip.tail = keep_rows(block, last - static_cast<int64_t>(shared), shared);
    std::lock_guard lock(mutex_);
    count_ += count;
    return strip;
  }

  // A buffer of cells handed over before, or a new one: a strip's cells need not be
  // allocated, and the pages faulted in, again for every strip.
  std::vector<uint8_t> spare_cells() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<uint8_t> cells = std::move(spare_.back());
    spare_.pop_back();
    return cells;
  }

  // The first failure ends the run: the workers stop at their next strip.
  void stop(const std::string& message) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = message;
    }
    changed_.notify_all();
  }

  const DemRaster& dem_;
  const StripReading& reading_;
  const terrain::WindowAlgorithm& algorithm_;
  const terrain::WindowFrame frame_;
  const terrain::StripPlan plan_;
  const int64_t strips_;
  const size_t row_bytes_;  // of output
  const bool direct_;       // the workers' datasets read uncompressed GeoTIFFs directly
  const int compressed_;    // 1 when its blocks are compressed: each worker reads ahead

  // The main thread's rows of two strips and their output, kept from join to join.
  std::vector<float> join_values_;
  std::vector<uint8_t> join_valid_, join_cells_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t next_ = 0;         // the next strip to make
  int64_t handed_over_ = 0;  // strips handed to the sink
  size_t count_ = 0;
  std::vector<std::optional<MadeStrip>> finished_;  // made, not yet handed over
  std::vector<std::vector<uint8_t>> spare_;         // handed over, to be used again
  std::optional<std::string> failure_;
};

}  // namespace

size_t run_by_strips(const DemRaster& dem, const StripReading& reading,
                     const terrain::WindowAlgorithm& algorithm, const terrain::Spacings& spacing,
                     const RowSink& sink, GDALProgressFunc progress, void* progress_data) {
  return StripRun(dem, reading, algorithm, spacing).run(sink, progress, progress_data);
}

int64_t strip_cache_bytes(const DemRaster& dem, const StripReading& reading,
                          int output_block_rows) {
  // Output blocks stay in the cache until their last row is written: two rows of them.
  const int64_t width = dem.geometry.width;
  const int64_t output = 2 * int64_t{output_block_rows} * width;
  if (!reading_of(*dem.band).mask) return (int64_t{8} << 20) + output;
  // A mask band of the same file (an alpha band, a mask in it) may decode the blocks
  // again: those of the strip each worker reads, with the rows next to it, stay until then.
  int block_columns = 0, block_rows = 0;
  dem.band->GetBlockSize(&block_columns, &block_rows);
  const int64_t strip = (strip_plan(dem).rows_per_strip + 2 * int64_t{block_rows}) * width *
                        GDALGetDataTypeSizeBytes(dem.band->GetRasterDataType());
  return (int64_t{8} << 20) + output + std::max(1, reading.jobs) * strip;
}

}  // namespace merva
