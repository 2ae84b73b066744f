// The values of chosen cells of a DEM band, read a block at a time, and the voids of a
// band, as read_window (dem_raster.h) gives them: elevations in the band's units, and as
// voids the cells that the band's mask marks (its no-data value, an alpha band, a mask
// file) or whose elevation is not finite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dem_raster.h"

namespace merva {

// A cell to read: its column and row (from 0), and where its value goes.
struct CellRequest {
  uint64_t window = 0;  // the window of the band that holds the cell
  int32_t column = 0, row = 0;
  size_t slot = 0;
};

// Reads cells in windows that follow the band's own blocks, each window once per call
// however many cells in it are asked for: a vertex at a time would read a whole block
// from the file for each of a million scattered vertices. A window that is a block is
// taken from GDAL's block cache and dropped from it once used, so that a pass over a
// raster of any size holds one block at a time; only the cells asked for are converted.
class CellReader {
 public:
  explicit CellReader(DemRaster& dem);
  // A request for the cell at `column`, `row` (both from 0, inside the band).
  CellRequest request(int32_t column, int32_t row, size_t slot) const;
  // Sets values[r.slot] to the elevation of the cell of each request r, as a double (no
  // rounding), or to NaN for a void. Reorders `requests`. Fails when the band cannot be
  // read.
  void read(std::vector<CellRequest>& requests, std::vector<double>& values);

 private:
  Window window(uint64_t index) const;
  // Sets the values of requests [first, last), all in window `w`.
  void read_block(const Window& w, const CellRequest* first, const CellRequest* last,
                  std::vector<double>& values);
  void read_window(const Window& w, const CellRequest* first, const CellRequest* last,
                   std::vector<double>& values);

  DemRaster& dem_;
  BandReading reading_;  // the band's rule, and whether its mask band is read too
  bool windows_are_blocks_ = false;  // windows are the blocks of the band and of its mask
  int window_columns_ = 0, window_rows_ = 0;
  uint64_t windows_per_row_ = 0;
  std::vector<double> cells_;   // the window last read, row by row
  std::vector<uint8_t> valid_;  // its validity, 0 for a void
};

// For each cell of the whole band, row by row, whether it is a void. For grids of
// segdrape's size: the band is read in one piece.
std::vector<uint8_t> void_cells(DemRaster& dem);

}  // namespace merva
