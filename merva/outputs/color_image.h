// Colour images (RGB or RGBA bytes, pixel by pixel) written in blocks of rows as a
// GreyImage is: with GDAL's driver of -of or of the output's extension, its creation
// options, a scratch GeoTIFF for a driver that can only copy, and the output under its
// name only once it is complete and GDAL has read back every pixel as written.
#pragma once

#include <gdal_priv.h>

#include <optional>
#include <string>
#include <vector>

#include "dem_raster.h"
#include "grey_image.h"
#include "output_transaction.h"
#include "raster_options.h"
#include "strip_driver.h"

namespace merva {

class ColorImage {
 public:
  ColorImage(const std::string& path, int width, int height, int bands,
             const Georeference& georeference, const OutputFormat& format,
             const std::vector<std::string>& inputs);
  int block_rows() const;
  // Writes `rows` rows from row `row0`: width x rows cells of `bands` bytes each.
  void write_pixels(int row0, int rows, const uint8_t* cells);
  bool copies() const { return staging_.has_value(); }
  void finish(GDALProgressFunc progress, void* progress_data = nullptr);
  // Runs `algorithm` on every row of `dem` by strips into the image (GDAL's cache, unless
  // set, sized for the strips and one row of output blocks), then finishes it.
  void write_all(const DemRaster& dem, const StripReading& reading,
                 const terrain::WindowAlgorithm& algorithm, const terrain::Spacings& spacing);

 private:
  OutputTransaction place_;
  std::optional<std::string> staging_;
  GDALDriver* driver_ = nullptr;
  CPLStringList options_;
  void check_written() const;

  int width_ = 0, height_ = 0, bands_ = 0;
  uint64_t digest_ = 0;  // row_digest of every pixel written, bands interleaved
  GDALDatasetUniquePtr dataset_;
};

}  // namespace merva
