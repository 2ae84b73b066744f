#include "grey_image.h"

#include <cpl_string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "dem_raster.h"
#include "failure.h"
#include "program_files.h"

namespace merva {

// GDAL's driver of that name; fails when this GDAL lacks it.
GDALDriver* driver_named(const std::string& name) {
  GDALDriver* d = GetGDALDriverManager()->GetDriverByName(name.c_str());
  if (d == nullptr) throw Failure("this GDAL has no " + name + " driver");
  return d;
}

// Whether a driver declares a capability (GDAL_DCAP_...).
bool can(GDALDriver* d, const char* capability) {
  return CPLTestBool(CSLFetchNameValueDef(d->GetMetadata(), capability, "NO"));
}

// The creation options as given, with BIGTIFF=IF_SAFER added for a GeoTIFF unless named:
// a relief of a large raster can pass the 4 GB of a classic TIFF. A GeoTIFF or COG also
// gets NUM_THREADS=`threads` unless named: its blocks are then compressed on as many
// threads as shade them (else compression, on one thread, is most of a run), and GDAL
// still writes them in order, so the file has the bytes of a one-thread run. A netCDF
// file gets no history unless asked: its one line would name the private folder it was
// made in.
CPLStringList creation_options(const std::string& driver_name, const OutputFormat& format,
                               int threads) {
  CPLStringList options;
  for (const std::string& option : format.creation_options) options.AddString(option.c_str());
  if (driver_name == "GTiff" && options.FetchNameValue("BIGTIFF") == nullptr) {
    options.SetNameValue("BIGTIFF", "IF_SAFER");
  }
  if ((driver_name == "GTiff" || driver_name == "COG") && threads > 1 &&
      options.FetchNameValue("NUM_THREADS") == nullptr) {
    options.SetNameValue("NUM_THREADS", std::to_string(threads).c_str());
  }
  if (driver_name == "netCDF" && options.FetchNameValue("WRITE_GDAL_HISTORY") == nullptr) {
    options.SetNameValue("WRITE_GDAL_HISTORY", "NO");
  }
  return options;
}

GDALDatasetUniquePtr create_image(GDALDriver& driver, const CPLStringList& options,
                                  OutputTransaction& place, int width, int height, int bands,
                                  std::optional<std::string>& staging) {
  GDALDriver* writer = &driver;
  CPLStringList writer_options = options;
  std::string written = place.written();
  if (!can(&driver, GDAL_DCAP_CREATE)) {
    staging = place.streaming() ? "/vsimem/merva-staging-" + std::to_string(getpid()) + ".tif"
                                : place.scratch(".staging.tif");
    writer = driver_named("GTiff");
    writer_options = creation_options("GTiff", {}, 1);
    written = *staging;
  }
  GDALDatasetUniquePtr dataset(
      writer->Create(written.c_str(), width, height, bands, GDT_Byte, writer_options.List()));
  if (!dataset) fail_with_gdal("cannot create " + place.path());
  return dataset;
}

void complete_image(GDALDriver& driver, const CPLStringList& options,
                    const OutputTransaction& place, const std::optional<std::string>& staging,
                    GDALDatasetUniquePtr& dataset, GDALProgressFunc progress,
                    void* progress_data) {
  const std::string what = "cannot write " + place.path();
  if (staging) {
    CPLErrorReset();
    GDALDatasetUniquePtr copy(driver.CreateCopy(place.written().c_str(), dataset.get(), FALSE,
                                                options.List(), progress, progress_data));
    if (!copy || CPLGetLastErrorType() >= CE_Failure) fail_with_gdal(what);
    close_or_fail(copy, what);
    dataset.reset();
    GDALDeleteDataset(nullptr, staging->c_str());
    CPLErrorReset();
  } else {
    close_or_fail(dataset, what);
  }
  record_final_name(driver, place.written(), place.path());
}

void georeference_image(GDALDataset& dataset, const Georeference& georeference,
                        const std::string& what) {
  CPLErrorReset();
  // A driver that cannot store them says so here (SAGA: cells that are not square), or
  // drops them silently, which the read-back finds. The coordinate system goes first:
  // NITF writes its corners in its terms.
  const OGRSpatialReference* crs = georeference.crs;
  if (crs != nullptr && !crs->IsEmpty() &&
      (dataset.SetSpatialRef(crs) != CE_None || CPLGetLastErrorType() >= CE_Failure)) {
    fail_with_gdal(what + ": it cannot store this coordinate system");
  }
  std::array<double, 6> transform = georeference.transform;
  if (dataset.SetGeoTransform(transform.data()) != CE_None ||
      CPLGetLastErrorType() >= CE_Failure) {
    fail_with_gdal(what + ": it cannot store this geotransform");
  }
}

// Whether the format may store other values than those written: a driver whose own
// compression has a QUALITY (JPEG, WEBP...: no choice of compression), or a lossy
// compression asked for with -co.
bool lossy(GDALDriver& driver, const CPLStringList& creation_options) {
  const char* list = driver.GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
  const std::string options = list == nullptr ? "" : list;
  auto has = [&](const char* name) {
    return options.find("name='" + std::string(name) + "'") != std::string::npos;
  };
  if (has("QUALITY") && !has("COMPRESS") && !has("IC")) return true;
  for (int k = 0; k < creation_options.size(); ++k) {
    const std::string option = creation_options[k];
    for (const char* word : {"JPEG", "WEBP", "LERC", "QUALITY", "MAX_Z_ERROR"}) {
      if (option.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

GDALDatasetUniquePtr reopen_written(GDALDriver& driver, const OutputTransaction& place,
                                    int width, int height, int bands, const std::string& what) {
  CPLErrorReset();
  GDALDatasetUniquePtr back = open_written(driver, place.written(), DataKind::raster);
  if (!back) fail_with_gdal(what + ": GDAL cannot open what was written");
  if (back->GetRasterXSize() != width || back->GetRasterYSize() != height ||
      back->GetRasterCount() < bands) {
    throw Failure(what + ": GDAL reads back a raster of another size or fewer bands");
  }
  return back;
}

std::string values_lost(const std::string& what, GDALDriver& driver,
                        const CPLStringList& creation_options, const std::string& values) {
  // Creation options can change the values (NBITS=1...): then they are the cause.
  std::string given;
  for (int k = 0; k < creation_options.size(); ++k) {
    const std::string option = creation_options[k];
    if (option != "BIGTIFF=IF_SAFER" && option.rfind("NUM_THREADS=", 0) != 0) {
      given += " -co " + option;
    }
  }
  return what + ": GDAL reads back other values than were written" +
         (given.empty() ? " (is the disk full?)"
                        : "; the " + std::string(driver.GetDescription()) + " driver does not keep " +
                              values + " with" + given);
}

namespace {

constexpr int kDarkest = 1, kBrightest = 91;

}  // namespace

// A digest of `rows` whole rows of pixels from row `row0` that does not depend on how
// the rows are grouped or in which order they are added up: each row's bytes, taken 8
// at a time as 64-bit words, times odd weights of their place in the row, and that sum
// times an odd weight of the row. An odd weight is invertible modulo 2^64, so a change
// to any one byte changes the digest; a word at a time keeps it to one multiplication
// per 8 pixels, next to nothing beside writing them. Both digests are made by this
// process, so the words' byte order does not matter.
uint64_t row_digest(int row0, int rows, int width, const uint8_t* pixels) {
  uint64_t digest = 0;
  const size_t w = static_cast<size_t>(width);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = pixels + static_cast<size_t>(r) * w;
    uint64_t sum = 0, weight = 1;
    size_t k = 0;
    for (; k + 8 <= w; k += 8, weight += 2) {
      uint64_t word;
      std::memcpy(&word, row + k, sizeof word);
      sum += word * weight;
    }
    uint64_t tail = 0;
    for (size_t b = 0; k + b < w; ++b) tail |= uint64_t{row[k + b]} << (8 * b);
    sum += tail * weight;
    const uint64_t place = static_cast<uint64_t>(row0) + static_cast<uint64_t>(r);
    digest += sum * ((place * 0x9E3779B97F4A7C15ULL) | 1);
  }
  return digest;
}

uint8_t grey_pixel(int32_t level, bool contrast, int row, int column) {
  if (level == kNotANumber) return 0;
  if (level < kDarkest || level > kBrightest) {
    throw Failure("grey level " + std::to_string(level) + " at row " + std::to_string(row) +
                  ", column " + std::to_string(column) + " is not one relumin writes (1 to 91)");
  }
  if (!contrast) return static_cast<uint8_t>(level);
  // 1 stays 1 and 91 becomes 255, rounding to the nearest step.
  return static_cast<uint8_t>(1 + ((level - kDarkest) * 254 + 45) / (kBrightest - kDarkest));
}

GreyImage::GreyImage(const std::string& path, int width, int height,
                     const Georeference* georeference, bool contrast, const OutputFormat& format,
                     const std::vector<std::string>& inputs, int threads)
    : place_(path, inputs),
      contrast_(contrast),
      width_(width),
      height_(height),
      threads_(std::max(1, threads)) {
  if (width < 1 || height < 1) throw Failure(path + ": there are no grey levels to show");
  driver_ = &output_driver(path, format.driver, DataKind::raster, "GTiff");
  options_ = creation_options(driver_->GetDescription(), format, threads_);
  dataset_ = create_image(*driver_, options_, place_, width, height, 1, staging_);
  const std::string what =
      "cannot write " + path + " with GDAL's " + driver_->GetDescription() + " driver";
  CPLErrorReset();
  if (dataset_->GetRasterBand(1)->SetNoDataValue(0) != CE_None) {
    fail_with_gdal(what + ": it cannot declare 0 as no data");
  }
  if (georeference == nullptr) return;
  transform_ = georeference->transform;
  if (georeference->crs != nullptr) crs_ = *georeference->crs;
  georeference_image(*dataset_, *georeference, what);
}

int GreyImage::block_rows() const {
  int columns = 0, rows = 0;
  dataset_->GetRasterBand(1)->GetBlockSize(&columns, &rows);
  return rows;
}

void GreyImage::write_rows(int row0, int rows, const int32_t* levels, GDALProgressFunc progress) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width_) * rows);
  for (size_t k = 0; k < pixels.size(); ++k) {
    pixels[k] = grey_pixel(levels[k], contrast_, row0 + static_cast<int>(k / width_) + 1,
                           static_cast<int>(k % width_) + 1);
  }
  write_pixels(row0, rows, pixels.data(), progress);
}

void GreyImage::write_pixels(int row0, int rows, const uint8_t* pixels, GDALProgressFunc progress) {
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.pfnProgress = progress;
  digest_ += row_digest(row0, rows, width_, pixels);
  auto* data = const_cast<uint8_t*>(pixels);  // GF_Write only reads it
  CPLErrorReset();
  if (dataset_->GetRasterBand(1)->RasterIO(GF_Write, 0, row0, width_, rows, data, width_, rows,
                                           GDT_Byte, 0, 0, &extra) != CE_None ||
      CPLGetLastErrorType() >= CE_Failure) {
    fail_with_gdal("cannot write " + place_.path());
  }
}

void GreyImage::finish(GDALProgressFunc progress, void* progress_data) {
  complete_image(*driver_, options_, place_, staging_, dataset_, progress, progress_data);
  check_written();
  place_.commit();
}


namespace {

// What reading back rows [row0, row0 + rows) of a written image gave: the digest of its
// pixels, or why it could not be read.
struct ReadBack {
  uint64_t digest = 0;
  std::optional<std::string> failure;
};

// Reads rows [row0, row0 + rows) of band 1 of the image at `path`, opened again with
// `driver`, and adds them up with pixel_digest. The rows are read once, in order: past
// GDAL's cache where the format allows it.
ReadBack read_back(GDALDriver& driver, const std::string& path, int row0, int rows) try {
  GDALDatasetUniquePtr image;
  {
    const DirectReads direct;
    image = open_written(driver, path, DataKind::raster);
  }
  bool direct = true;
  ReadBack result;
  if (!image) {
    result.failure = CPLGetLastErrorMsg();
    return result;
  }
  const int width = image->GetRasterXSize();
  // A megabyte at a time: the rows stay in the processor's cache between reading and
  // adding up, and the buffer is not cleared before GDAL fills it.
  const int step = std::max(1, std::min(rows, static_cast<int>((int64_t{1} << 20) / width)));
  const std::unique_ptr<uint8_t[]> pixels(new uint8_t[static_cast<size_t>(width) * step]);
  for (int r = row0; r < row0 + rows;) {
    const int n = std::min(step, row0 + rows - r);
    CPLErrorReset();
    if (image->GetRasterBand(1)->RasterIO(GF_Read, 0, r, width, n, pixels.get(), width, n,
                                          GDT_Byte, 0, 0, nullptr) != CE_None) {
      if (direct) {
        // Once more the usual way, which says why it fails.
        image = open_written(driver, path, DataKind::raster);
        direct = false;
        if (image) continue;
      }
      result.failure = CPLGetLastErrorMsg();
      return result;
    }
    result.digest += row_digest(r, n, width, pixels.get());
    r += n;
  }
  return result;
} catch (const std::bad_alloc&) {
  return {0, "not enough memory"};
}

}  // namespace

namespace {

// Whether two geotransforms agree within what a format that writes its numbers in
// decimal keeps of them: a millionth of a cell.
bool same_transform(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  const double cell =
      std::max({std::fabs(a[1]), std::fabs(a[5]), std::fabs(a[2]), std::fabs(a[4])});
  for (int k = 0; k < 6; ++k) {
    if (!(std::fabs(a[k] - b[k]) <= 1e-6 * cell)) return false;
  }
  return true;
}

}  // namespace

// Fails, naming what the format lost, unless the image GDAL reads back has the
// geotransform and coordinate system written (the same coordinate system, whatever its
// axis order or names).
void GreyImage::check_georeference(GDALDataset& back, const std::string& what) const {
  if (!transform_) return;
  const std::string format = std::string(driver_->GetDescription()) + " format";
  std::array<double, 6> read{};
  const bool has = back.GetGeoTransform(read.data()) == CE_None;
  CPLErrorReset();
  if (!has) throw Failure(what + ": GDAL reads back no geotransform from the " + format);
  if (!same_transform(*transform_, read)) {
    throw Failure(what + ": GDAL reads back another geotransform from the " + format);
  }
  if (crs_.IsEmpty()) return;
  const OGRSpatialReference* crs = back.GetSpatialRef();
  if (crs == nullptr || crs->IsEmpty()) {
    throw Failure(what + ": GDAL reads back no coordinate system from the " + format);
  }
  const char* const criteria[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                  "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  if (!crs->IsSame(&crs_, criteria)) {
    throw Failure(what + ": GDAL reads back another coordinate system from the " + format + " (" +
                  (crs->GetName() != nullptr ? crs->GetName() : "unnamed") + ")");
  }
}

// Fails unless GDAL reads back 0 as the image's no-data value: a format with a fixed
// no-data value of its own (GSAG) would show the cells without a grey level as terrain.
void GreyImage::check_nodata(GDALDataset& back, const std::string& what) const {
  int has = 0;
  const double nodata = back.GetRasterBand(1)->GetNoDataValue(&has);
  if (has && nodata == 0) return;
  throw Failure(what + ": the " + std::string(driver_->GetDescription()) +
                " format cannot hold the no-data value 0" +
                (has ? " (GDAL reads back " + std::string(CPLSPrintf("%.9g", nodata)) + ")" : ""));
}

// Opens the written image again with its own driver and reads it all back: a driver that
// does not check its writes (BMP, PNM, NITF, ENVI's header...) leaves a file cut short
// or full of holes by a full disk, or one GDAL cannot open, without a word. The -j
// threads read shares of whole block rows each, through datasets of their own.
void GreyImage::check_written() const {
  if (place_.streaming()) return;
  const std::string what = "cannot write " + place_.path();
  GDALDatasetUniquePtr back = reopen_written(*driver_, place_, width_, height_, 1, what);
  check_georeference(*back, what);
  check_nodata(*back, what);
  // Shares of whole rows of blocks, so that no two threads decode the same block.
  int block_columns = 0, block_rows = 0;
  back->GetRasterBand(1)->GetBlockSize(&block_columns, &block_rows);
  const int64_t band_rows = std::max(1, block_rows);
  const int64_t bands = (height_ + band_rows - 1) / band_rows;
  const int parts = static_cast<int>(std::min<int64_t>(std::max(2, threads_), bands));
  const auto row0 = [&](int k) {
    return static_cast<int>(std::min<int64_t>(height_, bands * k / parts * band_rows));
  };
  std::vector<ReadBack> shares(parts);
  std::vector<std::thread> helpers;
  helpers.reserve(parts);
  const auto read_share = [&](int k) {
    shares[k] = read_back(*driver_, place_.written(), row0(k), row0(k + 1) - row0(k));
  };
  for (int k = 1; k < parts; ++k) {
    try {
      helpers.emplace_back([&read_share, k]() noexcept { read_share(k); });
    } catch (const std::system_error&) {
      break;  // this thread reads the shares no helper took
    }
  }
  for (int k = 0; k < parts; ++k) {
    if (k == 0 || k > static_cast<int>(helpers.size())) read_share(k);
  }
  for (std::thread& helper : helpers) helper.join();
  uint64_t digest = 0;
  for (const ReadBack& share : shares) {
    digest += share.digest;
    if (!share.failure) continue;
    throw Failure(what + ": GDAL cannot read it back" +
                  (share.failure->empty() ? "" : ": " + *share.failure));
  }
  if (digest != digest_ && !lossy(*driver_, options_)) {
    throw Failure(values_lost(what, *driver_, options_, "grey levels"));
  }
  close_or_fail(back, what);
}

}  // namespace merva
