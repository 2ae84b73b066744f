// Grey levels as an image a GIS opens: one byte per cell, 0 declared as no data.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "raster_options.h"
#include "output_place.h"

namespace merva {

// The pixel of a grey level: the level itself (1 to 91), or with `contrast` the levels
// stretched over 1 to 255; 0 for the not-a-number marker. Fails, naming the cell, for a
// value relumin never writes.
uint8_t grey_pixel(int32_t level, bool contrast, int row, int column);

// Where an image lies on the map.
struct Georeference {
  std::array<double, 6> transform{};
  const OGRSpatialReference* crs = nullptr;  // null or empty: none
};

// An image written in blocks of rows, then finished in one step, with GDAL's driver
// `format.driver` (or the one of the output's extension, GTiff without one) and its
// creation options. A driver that can only copy a finished raster (COG, PNG, ...) gets a
// scratch GeoTIFF, copied when finished. A GeoTIFF or COG compresses on `threads`
// threads unless -co NUM_THREADS says otherwise, and is read back on as many. The image
// takes its name only once it is complete and GDAL has read it back; `inputs` are the
// files read, which it must not be.
class GreyImage {
 public:
  GreyImage(const std::string& path, int width, int height, const Georeference* georeference,
            bool contrast, const OutputFormat& format, const std::vector<std::string>& inputs,
            int threads = 1);
  // Rows per block of the raster being written: writing whole blocks in order keeps
  // GDAL from holding half-written ones.
  int block_rows() const;
  // Writes `rows` rows from row `row0` (from 0): width x rows grey levels.
  void write_rows(int row0, int rows, const int32_t* levels, GDALProgressFunc progress);
  // The same with the pixels already made by grey_pixel.
  void write_pixels(int row0, int rows, const uint8_t* pixels, GDALProgressFunc progress);
  // Whether finish() copies the raster written so far into the driver's format.
  bool copies() const { return staging_.has_value(); }
  // Completes the file, reads it back and gives it its name.
  void finish(GDALProgressFunc progress, void* progress_data = nullptr);
  // The driver that writes the image.
  GDALDriver& driver() const { return *driver_; }

 private:
  void check_written() const;
  bool lossy() const;

  OutputPlace place_;
  std::optional<std::string> staging_;  // the GeoTIFF a copying driver copies
  GDALDriver* driver_ = nullptr;
  CPLStringList options_;
  bool contrast_ = false;
  int width_ = 0, height_ = 0;
  int threads_ = 1;  // compressing, and reading back
  uint64_t digest_ = 0;  // pixel_digest of every pixel written
  GDALDatasetUniquePtr dataset_;  // the output itself, or the staging GeoTIFF
};

}  // namespace merva
