// The elevation raster a subcommand works from: one band of a GDAL raster, its grid
// geometry, and the reading of a window of it with its no-data cells dealt with.
#pragma once

#include <gdal_priv.h>

#include <optional>
#include <string>
#include <vector>

#include "grid_geometry.h"

namespace merva {

struct DemRaster {
  std::string name;  // as the user gave it, for messages
  GDALDatasetUniquePtr dataset;
  GDALRasterBand* band = nullptr;
  GridGeometry geometry;
};

// Opens band `band_number` (from 1) of a raster. Fails when it cannot be opened, lacks
// the band, or has no usable geotransform.
DemRaster open_dem(const std::string& path, int band_number);

// A block of cells: `columns` cells of each of `rows` rows, from column `column0` and row
// `row0` (both from 0).
struct Window {
  int column0 = 0, row0 = 0, columns = 0, rows = 0;
};

// The elevations of `window`, row by row. A cell without data (the band's no-data value,
// or a value that is not finite) is replaced by `fill` when given; otherwise the read
// fails, saying how many such cells there are, where the first one is, and how to fill
// them.
std::vector<double> read_elevations(DemRaster& dem, const Window& window,
                                    std::optional<double> fill, GDALProgressFunc progress);

// Fails unless the whole raster fits a grid of `limit` by `limit` cells of `program`.
void check_grid_limit(const DemRaster& dem, int limit, const std::string& program,
                      const std::string& advice);

}  // namespace merva
