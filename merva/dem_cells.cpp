/*
 * Looks up single cells scattered over a raster without reading it whole, and separately flags the
 * voids of a whole raster. A cell request carries the number of the window its cell lies in and
 * the slot its value goes to. Reading sorts the requests by window, loads each needed window once
 * into buffers the reader reuses, and hands the values out by slot. Voids come back as NaN.
 * Request and window numbering must stay inverse to each other.
 */
#include "dem_cells.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "failure.h"

namespace merva {

namespace {

// A window holds at most this many cells (8 MiB of doubles): a band stored as one block,
// or in very large ones, is read in bands of rows of its blocks.
constexpr int64_t kWindowCells = int64_t{1} << 20;

bool masked(GDALRasterBand& band) { return (band.GetMaskFlags() & GMF_ALL_VALID) == 0; }

// Reads `w` of the band as doubles into `cells`, and its mask into `mask` when `with_mask`.
void read_cells(DemRaster& dem, const Window& w, bool with_mask, std::vector<double>& cells,
                std::vector<GByte>& mask) {
  const size_t count = static_cast<size_t>(w.columns) * w.rows;
  cells.resize(count);
  if (dem.band->RasterIO(GF_Read, w.column0, w.row0, w.columns, w.rows, cells.data(), w.columns,
                         w.rows, GDT_Float64, 0, 0) != CE_None) {
    fail_with_gdal("cannot read " + dem.name);
  }
  if (!with_mask) return;
  mask.resize(count);
  if (dem.band->GetMaskBand()->RasterIO(GF_Read, w.column0, w.row0, w.columns, w.rows,
                                        mask.data(), w.columns, w.rows, GDT_Byte, 0,
                                        0) != CE_None) {
    fail_with_gdal("cannot read the mask of " + dem.name);
  }
}

}  // namespace

CellReader::CellReader(DemRaster& dem) : dem_(dem), has_mask_(masked(*dem.band)) {
  int block_columns = 0, block_rows = 0;
  dem.band->GetBlockSize(&block_columns, &block_rows);
  window_columns_ = std::clamp(block_columns, 1, dem.geometry.width);
  // A raster 10000 cells wide stored as one block gets windows of 1048576 / 10000 = 104 rows; 256
  // x 256 blocks keep their 256 rows. The floor of 1 covers rows wider than the limit.
  const int64_t rows_that_fit = std::max<int64_t>(1, kWindowCells / window_columns_);
  window_rows_ = static_cast<int>(std::clamp<int64_t>(block_rows, 1, rows_that_fit));
  windows_per_row_ = (dem.geometry.width + window_columns_ - 1) / window_columns_;
}

CellRequest CellReader::request(int32_t column, int32_t row, size_t slot) const {
  // With 256 x 256 windows, 4 per row, column 700 of row 300 is in window 1 * 4 + 2 = 6.
  const uint64_t index = static_cast<uint64_t>(row / window_rows_) * windows_per_row_ +
                         static_cast<uint64_t>(column / window_columns_);
  return {index, column, row, slot};
}

Window CellReader::window(uint64_t index) const {
  Window w;
  w.column0 = static_cast<int>(index % windows_per_row_) * window_columns_;
  w.row0 = static_cast<int>(index / windows_per_row_) * window_rows_;
  // Windows at the right and bottom edges are cut to the raster.
  w.columns = std::min(window_columns_, dem_.geometry.width - w.column0);
  w.rows = std::min(window_rows_, dem_.geometry.height - w.row0);
  return w;
}

// Reorders `requests`; `values` must already reach every slot. Duplicate cells are fine, and no
// requests means no read.
void CellReader::read(std::vector<CellRequest>& requests, std::vector<double>& values) {
  std::sort(requests.begin(), requests.end(),
            [](const CellRequest& a, const CellRequest& b) { return a.window < b.window; });
  for (size_t first = 0; first < requests.size();) {
    const Window w = window(requests[first].window);
    read_cells(dem_, w, has_mask_, cells_, mask_);
    size_t k = first;
    for (; k < requests.size() && requests[k].window == requests[first].window; ++k) {
      // The stride is the window's own width, which is smaller at the right edge.
      const size_t at = static_cast<size_t>(requests[k].row - w.row0) * w.columns +
                        static_cast<size_t>(requests[k].column - w.column0);
      // Without a mask `mask_` is never filled, so `has_mask_` must be tested first.
      const bool is_void = (has_mask_ && mask_[at] == 0) || std::isnan(cells_[at]);
      values[requests[k].slot] = is_void ? std::numeric_limits<double>::quiet_NaN() : cells_[at];
    }
    first = k;
  }
}

// Holds the whole band in memory as doubles. Here 1 means void, the reverse of the flags
// read_window() fills.
std::vector<uint8_t> void_cells(DemRaster& dem) {
  const Window whole{0, 0, dem.geometry.width, dem.geometry.height};
  std::vector<double> cells;
  std::vector<GByte> mask;
  const bool with_mask = masked(*dem.band);
  read_cells(dem, whole, with_mask, cells, mask);
  std::vector<uint8_t> voids(cells.size());
  for (size_t k = 0; k < cells.size(); ++k) {
    voids[k] = (with_mask && mask[k] == 0) || std::isnan(cells[k]);
  }
  return voids;
}

}  // namespace merva
