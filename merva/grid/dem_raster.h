// The elevation raster every subcommand works from, and the one reading of its cells
// that they all share: one band of a GDAL raster, its grid geometry, and for a window of
// cells their elevations in the band's units and which of them are voids.
#pragma once

#include <gdal_priv.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid_geometry.h"
#include "terrain/values.h"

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

// How a band's stored values become elevations (terrain/values.h): its type, no-data
// value, scale and offset, and whether voids come from GDAL's mask band as well: an
// alpha band, a mask band or file, anything but the no-data test, which the rule itself
// makes as GDAL's mask would.
struct BandReading {
  terrain::ValueRule rule;
  bool mask = false;
};
BandReading reading_of(GDALRasterBand& band);

// Reads `w` of `band` (of the raster named `name`): values[k] the elevation of its k-th
// cell, row by row, in the band's units (z and fill aside); valid[k] 1 for a cell with
// data and 0 for a void, as `reading`'s rule decides. Returns the number of voids.
// Every read error fails, naming the raster; so does a stop asked by `progress`.
size_t read_window(GDALRasterBand& band, const std::string& name, const Window& w,
                   std::vector<double>& values, std::vector<uint8_t>& valid,
                   GDALProgressFunc progress = nullptr);

// The same in single precision, as the shading doors take elevations, by `reading`'s
// rule with its z and fill (terrain::to_elevations): each rounded to single precision
// once. `scratch` and `mask` hold the stored values and the mask band's cells where
// needed. `valid` is written only when there is a void and no fill.
size_t read_window(GDALRasterBand& band, const std::string& name, const Window& w,
                   const BandReading& reading, std::vector<float>& values,
                   std::vector<uint8_t>& valid, std::vector<double>& scratch,
                   std::vector<uint8_t>& mask);

// The elevations of `window`, row by row. A void is replaced by `fill` when given;
// otherwise the read fails, saying how many voids there are, where the first one is,
// and how to fill them.
std::vector<double> read_elevations(DemRaster& dem, const Window& window,
                                    std::optional<double> fill, GDALProgressFunc progress);

// While it lives, the GeoTIFFs the calling thread opens read their uncompressed blocks
// straight from the file into the caller's buffer, rather than through GDAL's cache and
// a copy: for a raster read once in whole rows, the cache only costs. It leaves alone a
// choice the user made with GTIFF_DIRECT_IO. A dataset keeps the way it was opened with.
// Such a dataset suits a band whose mask band is not read (a mask band of the same file
// reads the values' blocks a second time: without the cache that is a second reading of
// the file), and a failed read gives no message of GDAL's own: open the file again the
// usual way for it.
class DirectReads {
 public:
  DirectReads();
  ~DirectReads();
  DirectReads(const DirectReads&) = delete;
  DirectReads& operator=(const DirectReads&) = delete;

 private:
  bool set_ = false;
};

// Fails unless the whole raster fits a grid of `limit` by `limit` cells of `program`.
void check_grid_limit(const DemRaster& dem, int limit, const std::string& program,
                      const std::string& advice);

}  // namespace merva
