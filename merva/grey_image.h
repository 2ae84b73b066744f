// relumin's grey levels as an image a GIS opens: one byte per cell, 0 where relumin wrote
// its not-a-number marker (declared as no data).
#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <string>

#include "grid_geometry.h"
#include "replacing_file.h"

namespace merva {

// The pixel of a grey level: the level itself (1 to 91), or with `contrast` the levels
// stretched over 1 to 255; 0 for the not-a-number marker. Fails, naming the cell, for a
// value relumin never writes.
uint8_t grey_pixel(int32_t level, bool contrast, int row, int column);

// An image written row block by row block, then finished in one step. The format follows
// the name: .tif/.tiff (GeoTIFF, which can carry georeferencing) or .png.
class GreyImage {
 public:
  // `georeference`, when given, is the grid whose interior cells the image covers.
  GreyImage(const std::string& path, int width, int height, const GridGeometry* georeference,
            bool contrast);
  // Writes `rows` rows from row `row0` (from 0): width x rows grey levels.
  void write_rows(int row0, int rows, const int32_t* levels, GDALProgressFunc progress);
  // The same with the pixels already made by grey_pixel.
  void write_pixels(int row0, int rows, const uint8_t* pixels, GDALProgressFunc progress);
  // Completes the file and gives it its name.
  void finish(GDALProgressFunc progress);

 private:
  ReplacingFile file_;
  bool png_ = false;
  bool contrast_ = false;
  int width_ = 0, height_ = 0;
  GDALDatasetUniquePtr dataset_;  // the GeoTIFF itself, or the in-memory image of a PNG
};

}  // namespace merva
