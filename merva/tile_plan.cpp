#include "tile_plan.h"

namespace merva {

namespace {

// Splits `interior` shaded cells into the fewest runs of at most `max_interior` cells,
// of near-equal lengths; returns their starts and the end.
std::vector<int> split(int interior, int max_interior) {
  const int runs = (interior + max_interior - 1) / max_interior;
  std::vector<int> bounds;
  for (int k = 0; k <= runs; ++k) {
    bounds.push_back(static_cast<int>(static_cast<long long>(interior) * k / runs));
  }
  return bounds;
}

}  // namespace

std::vector<Tile> plan_tiles(int width, int height, int max_size) {
  const std::vector<int> rows = split(height - 2, max_size - 2);
  const std::vector<int> columns = split(width - 2, max_size - 2);
  std::vector<Tile> tiles;
  for (size_t b = 0; b + 1 < rows.size(); ++b) {
    for (size_t c = 0; c + 1 < columns.size(); ++c) {
      Tile t;
      t.number = static_cast<int>(tiles.size()) + 1;
      t.band = static_cast<int>(b);
      // Interior image row i is raster row i + 1; the window starts one row above it.
      t.dem = {columns[c], rows[b], columns[c + 1] - columns[c] + 2, rows[b + 1] - rows[b] + 2};
      tiles.push_back(t);
    }
  }
  return tiles;
}

int band_count(const std::vector<Tile>& tiles) { return tiles.empty() ? 0 : tiles.back().band + 1; }

}  // namespace merva
