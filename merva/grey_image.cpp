#include "grey_image.h"

#include <cpl_string.h>

#include <vector>

#include "failure.h"
#include "program_files.h"

namespace merva {

namespace {

constexpr int kDarkest = 1, kBrightest = 91;

// GDAL's driver of that name; fails when this GDAL lacks it.
GDALDriver* driver(const std::string& name) {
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

// The files GDAL made for the dataset at `path` besides `path` itself (a .aux.xml for
// a georeference the format cannot hold, ...).
std::vector<std::string> companion_files(const std::string& path) {
  std::vector<std::string> files;
  GDALDatasetUniquePtr written(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!written) return files;
  CPLStringList list(written->GetFileList(), TRUE);
  for (int k = 0; k < list.size(); ++k) {
    if (path != list[k]) files.push_back(list[k]);
  }
  return files;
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
                     const Georeference* georeference, bool contrast, const OutputFormat& format)
    : file_(path), contrast_(contrast), width_(width), height_(height) {
  if (width < 1 || height < 1) throw Failure(path + ": there are no grey levels to show");
  driver_ = driver(format.driver);
  if (!can(driver_, GDAL_DCAP_RASTER) ||
      (!can(driver_, GDAL_DCAP_CREATE) && !can(driver_, GDAL_DCAP_CREATECOPY))) {
    throw Failure("GDAL's " + format.driver + " driver cannot write rasters");
  }
  options_ = creation_options(format.driver, format);
  GDALDriver* writer = driver_;
  CPLStringList writer_options = options_;
  std::string written = file_.temp_path();
  if (!can(driver_, GDAL_DCAP_CREATE)) {
    staging_.emplace(path + ".tif");
    writer = driver("GTiff");
    writer_options = creation_options("GTiff", {});
    written = staging_->temp_path();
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
  auto* data = const_cast<uint8_t*>(pixels);  // GF_Write only reads it
  if (dataset_->GetRasterBand(1)->RasterIO(GF_Write, 0, row0, width_, rows, data, width_, rows,
                                           GDT_Byte, 0, 0, &extra) != CE_None) {
    fail_with_gdal("cannot write " + file_.path());
  }
}

void GreyImage::finish(GDALProgressFunc progress, void* progress_data) {
  if (staging_) {
    GDALDatasetUniquePtr copy(driver_->CreateCopy(file_.temp_path().c_str(), dataset_.get(),
                                                  FALSE, options_.List(), progress,
                                                  progress_data));
    if (!copy) fail_with_gdal("cannot write " + file_.path());
    close_or_fail(copy, "cannot write " + file_.path());
  }
  close_or_fail(dataset_, "cannot write " + file_.path());
  file_.commit(companion_files(file_.temp_path()));
}

}  // namespace merva
