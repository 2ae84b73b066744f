// The driver of merva's raster algorithms on 3 x 3 neighbourhoods: it reads a raster in
// strips of whole blocks (each with the row above and below it that the neighbourhoods
// need), marks the voids, has the strips worked on by several threads, and writes the
// results in order. An algorithm is one function of a row and its two neighbours.
#pragma once

#include <gdal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "dem_raster.h"
#include "grey_image.h"
#include "terrain/shade.h"

namespace merva {

// An algorithm on one row: the row's cells with those above and below it, void flags
// as terrain::RasterRow has them (null: no void), into `width` bytes. Returns how many
// cells it could give no value although no void was near, for the run's warning.
using RowAlgorithm =
    std::function<size_t(const terrain::RasterRow& row, size_t width, uint8_t* out)>;

// How the elevations reach the algorithm.
struct StripReading {
  int jobs = 1;                // threads reading and working on strips
  std::optional<double> fill;  // elevation of the voids, which are then no longer voids
  double z_factor = 1.0;       // every elevation multiplied by it, then rounded to single
};

// Runs `algorithm` on every row of `dem` but the first and last, which get 0 (they lack
// a neighbour), and writes all rows to `image`, strip by strip in order; each worker
// reads `dem` through a dataset of its own. A void is a cell that GDAL's mask of the
// band marks (no-data value, alpha or mask band) or whose value is not a number.
// `progress` gets the share of rows written; a stop asked by it ends the run. Returns
// the sum of the algorithm's counts. The first failure of a worker ends the run.
size_t run_by_strips(const DemRaster& dem, const StripReading& reading,
                     const RowAlgorithm& algorithm, GreyImage& image, GDALProgressFunc progress,
                     void* progress_data);

// The most memory GDAL's block cache may take while strips are read and written: each
// block is read and written once, so it need only hold the blocks of the strips being
// read and of the output rows being written.
int64_t strip_cache_bytes(const DemRaster& dem, const StripReading& reading,
                          const GreyImage& image);

}  // namespace merva
