// Where a raster's cells lie on the ground, in the terms the two programs use: grid
// positions counted from 1 (x along a row, y the row number; cell k spans positions k up
// to k + 1) and grid spacings in metres.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "terrain/geometry.h"
#include "terrain/window_driver.h"

namespace merva {

struct GridGeometry {
  int width = 0;                      // cells per row
  int height = 0;                     // rows
  std::array<double, 6> transform{};  // GDAL's geotransform, never rotated
  OGRSpatialReference crs;            // empty when the raster names none
};

struct MapPoint {
  double x = 0, y = 0;
};

// The grid spacings in metres: between two rows, and between two cells of a row. Signed
// by the raster's storage where the core shades (negative for a raster stored south-up
// or east to west); as the programs read them, unsigned.
using Spacing = terrain::GridSpacing;

// The geometry of an open raster. Fails (naming `name`) when it has no geotransform, a
// rotated one, a cell size that is not a finite, non-zero normal number, or an origin
// that is not finite: no door can place its cells.
GridGeometry geometry_of(GDALDataset& raster, const std::string& name);

// The grid position of a map point, and the map point of a grid position.
MapPoint grid_position(const GridGeometry& grid, MapPoint map);
MapPoint map_point(const GridGeometry& grid, MapPoint position);

// Reorders `cells` (`width` x `height`, row by row) between the raster's own storage and
// the programs' order, north-up and west to east: the rows reversed for a raster stored
// south-up, the columns for one stored east to west. Its own inverse. relumin takes its
// grid as north-up and its spacings as positive: given a mirrored grid, it lights the
// mirrored terrain.
template <class T>
void reorder_north_up(std::vector<T>& cells, int width, int height, const GridGeometry& grid) {
  const size_t w = static_cast<size_t>(width);
  if (grid.transform[5] > 0) {
    for (size_t top = 0, bottom = static_cast<size_t>(height); top + 1 < bottom; ++top, --bottom) {
      std::swap_ranges(cells.begin() + top * w, cells.begin() + (top + 1) * w,
                       cells.begin() + (bottom - 1) * w);
    }
  }
  if (grid.transform[1] < 0) {
    for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
      std::reverse(cells.begin() + row * w, cells.begin() + (row + 1) * w);
    }
  }
}

// The geotransform of the cells relumin shades: one cell in from the top-left corner.
std::array<double, 6> interior_transform(const GridGeometry& grid);

// Signed spacings in metres by the core's rules (terrain::grid_spacing): a projected
// grid's units converted to metres; a geographic grid's degrees at 111200 m per degree
// between rows, times the cosine of `latitude` (default: the grid's mean latitude) along
// a row, rounded to the centimetre. A grid without a coordinate system is taken to be in
// metres. Fails in one line naming `name` when the raster's own geometry gives no usable
// spacing (status 1), or as a command-line mistake (status 2) when the --latitude given
// is at fault.
Spacing signed_spacing(const GridGeometry& grid, std::optional<double> latitude,
                       const std::string& name);

// The spacings a raster is shaded with: signed_spacing's, and for a geographic grid
// without `latitude` the spacing along each row at that row's own latitude
// (terrain::along_row_spacings), held in `rows`, which the result points into.
terrain::Spacings shading_spacings(const GridGeometry& grid, std::optional<double> latitude,
                                   const std::string& name, std::vector<float>& rows);

// Whether one spacing along the rows (the programs' files hold one) is more than 1 %
// off somewhere in a geographic grid; false for a projected one.
bool along_row_spacing_varies(const GridGeometry& grid);

// The same spacings unsigned, as the programs' files hold them.
Spacing spacing_in_metres(const GridGeometry& grid, std::optional<double> latitude,
                          const std::string& name);

}  // namespace merva
