#include "strip_driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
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

// Rows per strip: about kStripCells cells, and a whole number of the band's blocks
// when a block is not itself much larger, so that every block is decoded once for the
// strip that holds it and only the rows next to a strip are read twice.
int64_t strip_rows(const DemRaster& dem) {
  const int64_t width = dem.geometry.width, height = dem.geometry.height;
  int block_columns = 0, block_rows = 0;
  dem.band->GetBlockSize(&block_columns, &block_rows);
  int64_t rows = std::max<int64_t>(1, kStripCells / width);
  if (block_rows > 0 && block_rows <= rows) {
    rows -= rows % block_rows;
  } else if (block_rows > 0 && int64_t{block_rows} * width <= 4 * kStripCells) {
    rows = block_rows;
  }
  return std::min(rows, height);
}

// The rows of one worker: its own dataset (GDAL's are not to be shared between threads)
// and buffers. With `direct`, the dataset reads uncompressed GeoTIFFs past GDAL's cache.
class StripReader {
 public:
  StripReader(const DemRaster& dem, const StripReading& reading, bool direct)
      : name_(dem.name),
        band_number_(dem.band->GetBand()),
        width_(dem.geometry.width),
        reading_(reading_of(*dem.band)) {
    reading_.rule.z = reading.z;
    reading_.rule.fill = reading.fill;
    open(direct);
  }

  // Reads rows [first, first + count).
  StripCells read(int64_t first, int64_t count) {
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
    return {first, count, static_cast<size_t>(width_), values_, valid_, voids};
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
// over. The main thread hands the strips over in order, so the output comes out the same
// whatever the number of workers; a worker starts a strip only while fewer than two per
// worker wait, which bounds the memory.
class StripRun {
 public:
  StripRun(const DemRaster& dem, const StripReading& reading, const StripAlgorithm& algorithm)
      : dem_(dem),
        reading_(reading),
        algorithm_(algorithm),
        rows_(strip_rows(dem)),
        strips_((int64_t{dem.geometry.height} + rows_ - 1) / rows_),
        // No mask band to read: the cache would keep no block for a second reading.
        direct_(!reading_of(*dem.band).mask),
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
    return dem_.name + ": not enough memory for strips of " + std::to_string(rows_) + " row(s) of " +
           std::to_string(dem_.geometry.width) + " cells on " + std::to_string(reading_.jobs) +
           " thread(s); give fewer -j, or cut the raster with gdal_translate -srcwin";
  }

  // The main thread's part: each strip handed over once made, in order, with the
  // progress after each; fails when the sink fails or a stop is asked.
  void hand_over_strips(const RowSink& sink, GDALProgressFunc progress, void* progress_data) {
    const int64_t height = dem_.geometry.height;
    for (int64_t s = 0; s < strips_; ++s) {
      std::vector<uint8_t> pixels = wait_for(s);
      if (pixels.empty()) return;
      const int64_t row0 = s * rows_, rows = std::min(rows_, height - row0);
      sink(row0, rows, pixels.data());
      {
        std::lock_guard lock(mutex_);
        handed_over_ = s + 1;
        spare_.push_back(std::move(pixels));
      }
      changed_.notify_all();
      if (!progress(static_cast<double>(row0 + rows) / height, nullptr, progress_data)) {
        throw Failure("stopped");
      }
    }
  }

  // The pixels of strip s once made; none when the run failed.
  std::vector<uint8_t> wait_for(int64_t s) {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return failure_ || !finished_[s].empty(); })) {
      if (ending_signal() != 0) throw Failure("stopped");
    }
    if (failure_) return {};
    return std::move(finished_[s]);
  }

  // A worker's part: strips read and made until none is left or the run fails.
  void work() {
    try {
      StripReader reader(dem_, reading_, direct_);
      for (int64_t s; (s = next_strip()) >= 0;) {
        std::vector<uint8_t> pixels = make_strip(reader, s);
        std::lock_guard lock(mutex_);
        finished_[s] = std::move(pixels);
        changed_.notify_all();
      }
    } catch (const std::bad_alloc&) {
      stop(out_of_memory());
    } catch (const std::exception& e) {
      stop(e.what());
    }
  }

  // The next strip to make, once there is room for it; -1 when none is left.
  int64_t next_strip() {
    std::unique_lock lock(mutex_);
    const int64_t waiting = 2 * std::max(1, reading_.jobs);
    changed_.wait(lock,
                  [&] { return failure_ || next_ >= strips_ || next_ < handed_over_ + waiting; });
    if (failure_ || next_ >= strips_) return -1;
    return next_++;
  }

  // The pixels of strip s: its rows through the algorithm, the raster's first and last
  // rows 0.
  std::vector<uint8_t> make_strip(StripReader& reader, int64_t s) {
    const int64_t width = dem_.geometry.width, height = dem_.geometry.height;
    const int64_t row0 = s * rows_, rows = std::min(rows_, height - row0);
    // The strip with the row above and below it, where the raster has them.
    const int64_t first = std::max<int64_t>(0, row0 - 1);
    const int64_t last = std::min(height, row0 + rows + 1);
    std::vector<uint8_t> pixels = spare_pixels();
    pixels.resize(static_cast<size_t>(rows * width));
    StripCells cells = reader.read(first, last - first);
    // The block's first output row is first + 1, row0 or row 1 of the raster; the
    // algorithm gives all of the block's rows but its first and last, and the rows it
    // does not give are 0.
    const int64_t given0 = first + 1 - row0, given = std::max<int64_t>(0, last - first - 2);
    std::fill_n(pixels.begin(), given0 * width, uint8_t{0});
    std::fill(pixels.begin() + (given0 + given) * width, pixels.end(), uint8_t{0});
    const size_t count = algorithm_(cells, pixels.data() + static_cast<size_t>(given0 * width));
    std::lock_guard lock(mutex_);
    count_ += count;
    return pixels;
  }

  // A buffer of pixels handed over before, or a new one: a strip's pixels need not be
  // allocated, and the pages faulted in, again for every strip.
  std::vector<uint8_t> spare_pixels() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<uint8_t> pixels = std::move(spare_.back());
    spare_.pop_back();
    return pixels;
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
  const StripAlgorithm& algorithm_;
  const int64_t rows_;  // per strip
  const int64_t strips_;
  const bool direct_;  // the workers' datasets read uncompressed GeoTIFFs directly

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t next_ = 0;         // the next strip to make
  int64_t handed_over_ = 0;  // strips handed to the sink
  size_t count_ = 0;
  std::vector<std::vector<uint8_t>> finished_;  // made, not yet handed over
  std::vector<std::vector<uint8_t>> spare_;     // handed over, to be used again
  std::optional<std::string> failure_;
};

}  // namespace

size_t run_by_strips(const DemRaster& dem, const StripReading& reading,
                     const StripAlgorithm& algorithm, const RowSink& sink,
                     GDALProgressFunc progress, void* progress_data) {
  return StripRun(dem, reading, algorithm).run(sink, progress, progress_data);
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
  const int64_t strip = (strip_rows(dem) + 2 * int64_t{block_rows}) * width *
                        GDALGetDataTypeSizeBytes(dem.band->GetRasterDataType());
  return (int64_t{8} << 20) + output + std::max(1, reading.jobs) * strip;
}

}  // namespace merva
