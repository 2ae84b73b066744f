#include "grey_image.h"

#include <cpl_string.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "failure.h"
#include "program_files.h"

namespace merva {

namespace {

constexpr int kDarkest = 1, kBrightest = 91;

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
// a relief of a large raster can pass the 4 GB of a classic TIFF.
CPLStringList creation_options(const std::string& driver_name, const OutputFormat& format) {
  CPLStringList options;
  for (const std::string& option : format.creation_options) options.AddString(option.c_str());
  if (driver_name == "GTiff" && options.FetchNameValue("BIGTIFF") == nullptr) {
    options.SetNameValue("BIGTIFF", "IF_SAFER");
  }
  return options;
}

// A digest of `rows` rows of pixels from row `row0` that does not depend on the order in
// which rows are added up: every pixel times an odd number that its place gives.
uint64_t pixel_digest(int row0, int rows, int width, const uint8_t* pixels) {
  uint64_t digest = 0;
  const uint64_t first = static_cast<uint64_t>(row0) * width;
  for (size_t k = 0; k < static_cast<size_t>(rows) * width; ++k) {
    digest += pixels[k] * (((first + k) * 0x9E3779B97F4A7C15ULL) | 1);
  }
  return digest;
}

}  // namespace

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
                     const std::vector<std::string>& inputs)
    : place_(path, inputs), contrast_(contrast), width_(width), height_(height) {
  if (width < 1 || height < 1) throw Failure(path + ": there are no grey levels to show");
  driver_ = &output_driver(path, format.driver, DataKind::raster, "GTiff");
  options_ = creation_options(driver_->GetDescription(), format);
  GDALDriver* writer = driver_;
  CPLStringList writer_options = options_;
  std::string written = place_.written();
  if (!can(driver_, GDAL_DCAP_CREATE)) {
    staging_ = place_.streaming() ? "/vsimem/merva-staging-" + std::to_string(getpid()) + ".tif"
                                  : place_.scratch(".staging.tif");
    writer = driver_named("GTiff");
    writer_options = creation_options("GTiff", {});
    written = *staging_;
  }
  dataset_.reset(
      writer->Create(written.c_str(), width, height, 1, GDT_Byte, writer_options.List()));
  if (!dataset_) fail_with_gdal("cannot create " + path);
  dataset_->GetRasterBand(1)->SetNoDataValue(0);
  if (georeference != nullptr) {
    auto transform = georeference->transform;
    dataset_->SetGeoTransform(transform.data());
    if (georeference->crs != nullptr && !georeference->crs->IsEmpty()) {
      dataset_->SetSpatialRef(georeference->crs);
    }
  }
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
  digest_ += pixel_digest(row0, rows, width_, pixels);
  auto* data = const_cast<uint8_t*>(pixels);  // GF_Write only reads it
  if (dataset_->GetRasterBand(1)->RasterIO(GF_Write, 0, row0, width_, rows, data, width_, rows,
                                           GDT_Byte, 0, 0, &extra) != CE_None) {
    fail_with_gdal("cannot write " + place_.path());
  }
}

void GreyImage::finish(GDALProgressFunc progress, void* progress_data) {
  const std::string what = "cannot write " + place_.path();
  if (staging_) {
    GDALDatasetUniquePtr copy(driver_->CreateCopy(place_.written().c_str(), dataset_.get(), FALSE,
                                                  options_.List(), progress, progress_data));
    if (!copy) fail_with_gdal(what);
    close_or_fail(copy, what);
    dataset_.reset();
    GDALDeleteDataset(nullptr, staging_->c_str());
    CPLErrorReset();
  } else {
    close_or_fail(dataset_, what);
  }
  check_written();
  place_.place();
}

// Whether the format may store other values than those written: a driver whose own
// compression has a QUALITY (JPEG, WEBP...: no choice of compression), or a lossy
// compression asked for with -co.
bool GreyImage::lossy() const {
  const char* list = driver_->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
  const std::string options = list == nullptr ? "" : list;
  auto has = [&](const char* name) {
    return options.find("name='" + std::string(name) + "'") != std::string::npos;
  };
  if (has("QUALITY") && !has("COMPRESS") && !has("IC")) return true;
  for (int k = 0; k < options_.size(); ++k) {
    const std::string option = options_[k];
    for (const char* word : {"JPEG", "WEBP", "LERC", "QUALITY", "MAX_Z_ERROR"}) {
      if (option.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

// Opens the written image again with its own driver and reads it all back: a driver that
// does not check its writes (BMP, PNM, NITF, ENVI's header...) leaves a file cut short
// or full of holes by a full disk, or one GDAL cannot open, without a word.
void GreyImage::check_written() const {
  if (place_.streaming()) return;
  const std::string what = "cannot write " + place_.path();
  CPLErrorReset();
  GDALDatasetUniquePtr back = open_written(*driver_, place_.written(), DataKind::raster);
  if (!back) fail_with_gdal(what + ": GDAL cannot open what was written");
  if (back->GetRasterXSize() != width_ || back->GetRasterYSize() != height_ ||
      back->GetRasterCount() < 1) {
    throw Failure(what + ": GDAL reads back a raster of another size");
  }
  GDALRasterBand* band = back->GetRasterBand(1);
  const int rows = std::max(1, static_cast<int>((int64_t{16} << 20) / width_));
  std::vector<uint8_t> pixels(static_cast<size_t>(width_) * rows);
  uint64_t digest = 0;
  for (int row0 = 0; row0 < height_; row0 += rows) {
    const int n = std::min(rows, height_ - row0);
    if (band->RasterIO(GF_Read, 0, row0, width_, n, pixels.data(), width_, n, GDT_Byte, 0, 0,
                       nullptr) != CE_None) {
      fail_with_gdal(what + ": GDAL cannot read it back");
    }
    digest += pixel_digest(row0, n, width_, pixels.data());
  }
  if (digest != digest_ && !lossy()) {
    throw Failure(what + ": GDAL reads back other values than were written (is the disk full?)");
  }
  close_or_fail(back, what);
}

}  // namespace merva
