#include "grey_image.h"

#include <cpl_string.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "failure.h"
#include "legacy_files.h"

namespace merva {

namespace {

constexpr int kDarkest = 1, kBrightest = 91;

std::string lower_extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext;
}

GDALDriver* driver(const char* name) {
  GDALDriver* d = GetGDALDriverManager()->GetDriverByName(name);
  if (d == nullptr) throw Failure(std::string("this GDAL has no ") + name + " driver");
  return d;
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
                     const GridGeometry* georeference, bool contrast)
    : file_(path), contrast_(contrast), width_(width), height_(height) {
  const std::string ext = lower_extension(path);
  if (ext == "png") {
    png_ = true;
  } else if (ext != "tif" && ext != "tiff") {
    throw Failure(path + ": write the image as .tif (georeferenced) or .png");
  }
  if (png_ && georeference != nullptr) {
    throw Failure(path + ": a PNG carries no georeferencing; write a .tif to overlay the DEM");
  }
  if (width < 1 || height < 1) throw Failure(path + ": there are no grey levels to show");
  CPLStringList options;
  if (!png_) {
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
  }
  GDALDriver* d = driver(png_ ? "MEM" : "GTiff");
  dataset_.reset(
      d->Create(png_ ? "" : file_.temp_path().c_str(), width, height, 1, GDT_Byte, options.List()));
  if (!dataset_) fail_with_gdal("cannot create " + path);
  dataset_->GetRasterBand(1)->SetNoDataValue(0);
  if (georeference != nullptr) {
    auto transform = interior_transform(*georeference);
    dataset_->SetGeoTransform(transform.data());
    if (!georeference->crs.IsEmpty()) dataset_->SetSpatialRef(&georeference->crs);
  }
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

void GreyImage::finish(GDALProgressFunc progress) {
  if (png_) {
    GDALDatasetUniquePtr png(driver("PNG")->CreateCopy(file_.temp_path().c_str(), dataset_.get(),
                                                       FALSE, nullptr, progress, nullptr));
    if (!png) fail_with_gdal("cannot write " + file_.path());
    close_or_fail(png, "cannot write " + file_.path());
  }
  close_or_fail(dataset_, "cannot write " + file_.path());
  file_.commit();
}

}  // namespace merva
