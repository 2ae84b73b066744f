// The cutting of a raster into windows relumin can shade, such that their shaded
// interiors tile the raster's interior exactly.
#pragma once

#include <vector>

#include "dem_raster.h"

namespace merva {

// relumin leaves the outermost cells of its grid unshaded, and a shaded cell depends only
// on its four neighbours. So each window is its shaded cells plus one cell of border on
// every side; the shaded cells of neighbouring windows abut, and the windows overlap by
// two cells.
struct Tile {
  int number = 0;  // from 1, row by row
  int band = 0;    // row of tiles, from 0
  Window dem;      // the cells relumin reads, raster rows and columns from 0
  // Its shaded cells are the window less one cell on each side; in the image of the
  // raster's interior they start at image row dem.row0 and column dem.column0.
};

// Windows of at most `max_size` by `max_size` cells (at least 3) covering a raster of
// `width` x `height` cells (both at least 3), as few as possible and of near-equal sizes.
// The tiles of one band share their rows; tiles come in row-major order.
std::vector<Tile> plan_tiles(int width, int height, int max_size);

// The number of bands of a plan.
int band_count(const std::vector<Tile>& tiles);

}  // namespace merva
