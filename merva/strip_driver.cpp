#include "strip_driver.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "failure.h"

namespace merva {

namespace {

// About this many cells per strip: 8 MB of elevations, small enough that a few strips
// per thread stay far below any memory limit, large enough that a thread's work on a
// strip dwarfs handing it over.
constexpr int64_t kStripCells = int64_t{1} << 21;

// Rows per strip: about kStripCells cells, and a whole number of the band's blocks
// when a block is not itself much larger, so that every block is decoded once for the
// strip that holds it and only the rows next to a strip are read twice.
int strip_rows(const DemRaster& dem) {
  const int width = dem.geometry.width, height = dem.geometry.height;
  int block_columns = 0, block_rows = 0;
  dem.band->GetBlockSize(&block_columns, &block_rows);
  int64_t rows = std::max<int64_t>(1, kStripCells / width);
  if (block_rows > 0 && block_rows <= rows) {
    rows -= rows % block_rows;
  } else if (block_rows > 0 && int64_t{block_rows} * width <= 4 * kStripCells) {
    rows = block_rows;
  }
  return static_cast<int>(std::min<int64_t>(rows, height));
}

// Whether a band's values convert to single precision without rounding.
bool single_precision_holds(GDALDataType type) {
  return type == GDT_Byte || type == GDT_Int16 || type == GDT_UInt16 || type == GDT_Float32;
}

// Whether any of v[0 .. n - 1] is not a number: an exponent of all ones and a fraction
// other than 0, tested on the bits so that the compiler can test several at a time.
bool any_nan(const float* v, size_t n) {
  uint32_t found = 0;
  for (size_t k = 0; k < n; ++k) {
    found |= (std::bit_cast<uint32_t>(v[k]) & 0x7fffffffu) > 0x7f800000u;
  }
  return found != 0;
}

bool any_nan(const double* v, size_t n) {
  uint64_t found = 0;
  for (size_t k = 0; k < n; ++k) {
    found |= (std::bit_cast<uint64_t>(v[k]) & 0x7fffffffffffffffu) > 0x7ff0000000000000u;
  }
  return found != 0;
}

// The elevations of rows [first, first + count) of a band with their voids, in the
// buffers of one worker.
class StripReader {
 public:
  // Opens the raster anew: GDAL's datasets are not to be shared between threads.
  StripReader(const DemRaster& dem, const StripReading& reading)
      : name_(dem.name), width_(dem.geometry.width), reading_(reading) {
    dataset_.reset(GDALDataset::Open(name_.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY |
                                                        GDAL_OF_VERBOSE_ERROR));
    if (!dataset_) fail_with_gdal("cannot open raster " + name_);
    band_ = dataset_->GetRasterBand(dem.band->GetBand());
    // A band whose values single precision holds is read as such, unless scaled: the
    // elevations are rounded to single precision once, after any scaling.
    wide_ = reading.z_factor != 1.0 || !single_precision_holds(band_->GetRasterDataType());
    masked_ = (band_->GetMaskFlags() & GMF_ALL_VALID) == 0;
  }

  // Reads the rows; returns whether any of them holds a void (flagged in valid()).
  bool read(int first, int count) {
    const size_t cells = static_cast<size_t>(count) * width_;
    values_.resize(cells);
    if (wide_) wide_values_.resize(cells);
    read_band(band_, first, count, wide_ ? static_cast<void*>(wide_values_.data()) : values_.data(),
              wide_ ? GDT_Float64 : GDT_Float32);
    // After the values: a mask made from the no-data value reads them again, from the
    // blocks the cache still holds.
    if (masked_) {
      valid_.resize(cells);
      read_band(band_->GetMaskBand(), first, count, valid_.data(), GDT_Byte);
    }
    bool voids = wide_ ? mark_voids(wide_values_.data(), cells) : mark_voids(values_.data(), cells);
    if (voids && reading_.fill) {
      fill_voids(cells);
      voids = false;
    }
    if (wide_) narrow(cells);
    return voids;
  }

  const float* values() const { return values_.data(); }
  const uint8_t* valid() const { return valid_.data(); }

 private:
  void read_band(GDALRasterBand* band, int first, int count, void* data, GDALDataType type) {
    if (band->RasterIO(GF_Read, 0, first, width_, count, data, width_, count, type, 0, 0,
                       nullptr) != CE_None) {
      fail_with_gdal("cannot read " + name_);
    }
  }

  // Flags the cells that are not a number as voids besides those of the mask; returns
  // whether there is any void.
  template <class T>
  bool mark_voids(const T* v, size_t cells) {
    if (!masked_ && !any_nan(v, cells)) return false;
    if (!masked_) valid_.assign(cells, 1);
    bool voids = false;
    for (size_t k = 0; k < cells; ++k) {
      if (std::isnan(v[k])) valid_[k] = 0;
      voids |= valid_[k] == 0;
    }
    return voids;
  }

  // The voids given the --fill elevation.
  void fill_voids(size_t cells) {
    for (size_t k = 0; k < cells; ++k) {
      if (valid_[k] != 0) continue;
      if (wide_) {
        wide_values_[k] = *reading_.fill;
      } else {
        values_[k] = static_cast<float>(*reading_.fill);
      }
    }
  }

  // The elevations scaled in double precision, then rounded to single.
  void narrow(size_t cells) {
    const double z = reading_.z_factor;
    for (size_t k = 0; k < cells; ++k) values_[k] = static_cast<float>(wide_values_[k] * z);
  }

  const std::string name_;
  const int width_;
  const StripReading& reading_;
  GDALDatasetUniquePtr dataset_;
  GDALRasterBand* band_ = nullptr;
  bool wide_ = false, masked_ = false;
  std::vector<float> values_;
  std::vector<double> wide_values_;
  std::vector<uint8_t> valid_;
};

// The strips, the workers that make them and the finished strips waiting to be written.
// The main thread writes the strips in order, so the file comes out the same whatever
// the number of workers; a worker starts a strip only while fewer than two per worker
// wait to be written, which bounds the memory.
class StripRun {
 public:
  StripRun(const DemRaster& dem, const StripReading& reading, const RowAlgorithm& algorithm)
      : dem_(dem),
        reading_(reading),
        algorithm_(algorithm),
        rows_(strip_rows(dem)),
        strips_((dem.geometry.height + rows_ - 1) / rows_),
        finished_(strips_) {}

  size_t run(GreyImage& image, GDALProgressFunc progress, void* progress_data) {
    std::vector<std::thread> threads;
    const int workers = std::max(1, std::min(reading_.jobs, strips_));
    for (int k = 0; k < workers; ++k) threads.emplace_back([this] { work(); });
    try {
      write_strips(image, progress, progress_data);
    } catch (const std::exception& e) {
      stop(e.what());
    }
    for (std::thread& t : threads) t.join();
    if (failure_) throw Failure(*failure_);
    return count_;
  }

 private:
  // The main thread's part: each strip written once made, in order, with the progress
  // after each; fails when a write fails or a stop is asked.
  void write_strips(GreyImage& image, GDALProgressFunc progress, void* progress_data) {
    const int height = dem_.geometry.height;
    for (int s = 0; s < strips_; ++s) {
      std::vector<uint8_t> pixels = wait_for(s);
      if (pixels.empty()) return;
      const int row0 = s * rows_, rows = std::min(rows_, height - row0);
      image.write_pixels(row0, rows, pixels.data(), nullptr);
      {
        std::lock_guard lock(mutex_);
        written_ = s + 1;
      }
      changed_.notify_all();
      if (!progress(static_cast<double>(row0 + rows) / height, nullptr, progress_data)) {
        throw Failure("stopped");
      }
    }
  }

  // The pixels of strip s once made; none when the run failed.
  std::vector<uint8_t> wait_for(int s) {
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
      StripReader reader(dem_, reading_);
      for (int s; (s = next_strip()) >= 0;) {
        std::vector<uint8_t> pixels = make_strip(reader, s);
        std::lock_guard lock(mutex_);
        finished_[s] = std::move(pixels);
        changed_.notify_all();
      }
    } catch (const std::exception& e) {
      stop(e.what());
    }
  }

  // The next strip to make, once there is room for it; -1 when none is left.
  int next_strip() {
    std::unique_lock lock(mutex_);
    const int waiting = 2 * std::max(1, reading_.jobs);
    changed_.wait(lock, [&] { return failure_ || next_ >= strips_ || next_ < written_ + waiting; });
    if (failure_ || next_ >= strips_) return -1;
    return next_++;
  }

  // The pixels of strip s: its rows through the algorithm, the raster's first and last
  // rows 0.
  std::vector<uint8_t> make_strip(StripReader& reader, int s) {
    const int width = dem_.geometry.width, height = dem_.geometry.height;
    const int row0 = s * rows_, rows = std::min(rows_, height - row0);
    // The strip with the row above and below it, where the raster has them.
    const int first = std::max(0, row0 - 1), last = std::min(height, row0 + rows + 1);
    const bool voids = reader.read(first, last - first);
    std::vector<uint8_t> pixels(static_cast<size_t>(rows) * width);
    size_t count = 0;
    for (int r = std::max(row0, 1); r < std::min(row0 + rows, height - 1); ++r) {
      auto at = [&](const auto* base, int row) {
        return base + static_cast<size_t>(row - first) * width;
      };
      terrain::RasterRow row{at(reader.values(), r - 1), at(reader.values(), r),
                             at(reader.values(), r + 1)};
      if (voids) {
        row.valid_above = at(reader.valid(), r - 1);
        row.valid_here = at(reader.valid(), r);
        row.valid_below = at(reader.valid(), r + 1);
      }
      count += algorithm_(row, width, pixels.data() + static_cast<size_t>(r - row0) * width);
    }
    std::lock_guard lock(mutex_);
    count_ += count;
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
  const RowAlgorithm& algorithm_;
  const int rows_;    // per strip
  const int strips_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = 0;     // the next strip to make
  int written_ = 0;  // strips written
  size_t count_ = 0;
  std::vector<std::vector<uint8_t>> finished_;  // made, not yet written
  std::optional<std::string> failure_;
};

}  // namespace

size_t run_by_strips(const DemRaster& dem, const StripReading& reading,
                     const RowAlgorithm& algorithm, GreyImage& image, GDALProgressFunc progress,
                     void* progress_data) {
  return StripRun(dem, reading, algorithm).run(image, progress, progress_data);
}

int64_t strip_cache_bytes(const DemRaster& dem, const StripReading& reading,
                          const GreyImage& image) {
  // Output blocks stay in the cache until their last row is written: two rows of them.
  const int64_t width = dem.geometry.width;
  const int64_t output = 2 * int64_t{image.block_rows()} * width;
  if ((dem.band->GetMaskFlags() & GMF_NODATA) == 0) return (int64_t{8} << 20) + output;
  // A mask made from the no-data value reads the values again: the input blocks of the
  // strip each worker reads, with those of the rows next to it, stay until then.
  int block_columns = 0, block_rows = 0;
  dem.band->GetBlockSize(&block_columns, &block_rows);
  const int64_t strip = (strip_rows(dem) + 2 * int64_t{block_rows}) * width *
                        GDALGetDataTypeSizeBytes(dem.band->GetRasterDataType());
  return (int64_t{8} << 20) + output + std::max(1, reading.jobs) * strip;
}

}  // namespace merva
