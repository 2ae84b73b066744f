// The driver of merva's raster algorithms on 3 x 3 neighbourhoods: it reads a raster in
// strips of whole blocks (each with the row above and below it that the neighbourhoods
// need) through the one reading of a DEM's cells (read_window), has the strips worked on
// by several threads, and hands the finished rows, in order, to a sink. An algorithm is
// one function of a block of rows.
#pragma once

#include <gdal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dem_raster.h"

namespace merva {

// A block of rows as read_window gives them: rows [first_row, first_row + rows) of the
// raster, `width` cells each, as elevations in single precision by the run's rule.
// `valid` flags data (1) and voids (0) when `voids`, the number of voids, is not 0 and
// the rule has no fill. The buffers belong to the worker: the algorithm may change them.
struct StripCells {
  int64_t first_row = 0, rows = 0;
  size_t width = 0;
  std::vector<float>& values;
  std::vector<uint8_t>& valid;
  size_t voids = 0;
};

// An algorithm on a block of rows: the values of its rows 1 .. rows - 2 (each with its
// neighbours in the block) as `width` bytes each into `out`. Returns how many cells it
// could give no value although no void was near, for the run's warning.
using StripAlgorithm = std::function<size_t(StripCells& cells, uint8_t* out)>;

// Where the finished rows go: `rows` rows of bytes from row `row0` (from 0), in order.
using RowSink = std::function<void(int64_t row0, int64_t rows, const uint8_t* pixels)>;

// How the elevations are read.
struct StripReading {
  int jobs = 1;                      // threads reading and working on strips
  double z = 1.0;                    // the rule's z: the band's own rule gives the rest
  std::optional<double> fill;        // the rule's fill
};

// Runs `algorithm` on every row of `dem` but the first and last, which get 0 (they lack
// a neighbour), and hands all rows to `sink`, strip by strip in order; each worker reads
// `dem` through a dataset of its own. `progress` gets the share of rows handed over; a
// stop asked by it ends the run. Returns the sum of the algorithm's counts. The first
// failure of a worker, a thread that cannot start or memory that runs out ends the run,
// in one line.
size_t run_by_strips(const DemRaster& dem, const StripReading& reading,
                     const StripAlgorithm& algorithm, const RowSink& sink,
                     GDALProgressFunc progress, void* progress_data);

// The most memory GDAL's block cache may take while strips are read and `output_block_rows`
// rows of output blocks are written: each block is read and written once, so it need only
// hold the blocks of the strips being read and of the output rows being written.
int64_t strip_cache_bytes(const DemRaster& dem, const StripReading& reading,
                          int output_block_rows);

}  // namespace merva
