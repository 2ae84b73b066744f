// merva's adapter of the 3 x 3 driver (terrain/window_driver.h) to GDAL: it reads a
// raster in strips of whole blocks through the one reading of a DEM's cells
// (read_window), has the strips worked on by several threads, and hands the finished
// rows, in order, to a sink. An algorithm is a terrain::WindowAlgorithm.
#pragma once

#include <gdal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dem_raster.h"
#include "terrain/window_driver.h"

namespace merva {

// Where the finished rows go: `rows` rows of output cells from row `row0` (from 0), in
// order, each row the raster's width times the algorithm's cell bytes.
using RowSink = std::function<void(int64_t row0, int64_t rows, const uint8_t* cells)>;

// How the elevations are read and worked on.
struct StripReading {
  int jobs = 1;                // threads reading and working on strips
  std::optional<double> fill;  // the value rule's fill; the band gives the rest, the algorithm z
  terrain::EdgePolicy edge = terrain::EdgePolicy::kNoValue;
};

// Runs `algorithm` on every row of `dem` with `spacing` and the reading's edge policy,
// and hands all rows to `sink`, strip by strip in order. Each worker reads the rows of
// its own strips, whole rows of the band's blocks, through a dataset of its own: every
// block is decoded once whatever GDAL's cache holds, and the rows a strip shares with the
// next are worked on once both are read. `progress` gets the share of rows handed over;
// a stop asked by it ends the run. Returns the sum of the algorithm's counts. The first
// failure of a worker, a thread that cannot start or memory that runs out ends the run,
// in one line.
size_t run_by_strips(const DemRaster& dem, const StripReading& reading,
                     const terrain::WindowAlgorithm& algorithm, const terrain::Spacings& spacing,
                     const RowSink& sink, GDALProgressFunc progress, void* progress_data);

// The most memory GDAL's block cache may take while strips are read and `output_block_rows`
// rows of output blocks are written: each block is read and written once, so it need only
// hold the blocks of the strips being read and of the output rows being written.
int64_t strip_cache_bytes(const DemRaster& dem, const StripReading& reading,
                          int output_block_rows);

}  // namespace merva
