// Where a raster's cells lie on the ground, in the terms the two programs use: grid
// positions counted from 1 (x along a row, y the row number; cell k spans positions k up
// to k + 1) and grid spacings in metres.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <array>
#include <optional>
#include <string>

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

// The grid spacings as the programs read them: between two rows, and between two cells
// of a row.
struct Spacing {
  float between_rows = 0;
  float along_row = 0;
};

// The geometry of an open raster. Fails (naming `name`) when it has no geotransform or a
// rotated one, since a grid of the programs has neither.
GridGeometry geometry_of(GDALDataset& raster, const std::string& name);

// The grid position of a map point, and the map point of a grid position.
MapPoint grid_position(const GridGeometry& grid, MapPoint map);
MapPoint map_point(const GridGeometry& grid, MapPoint position);

// The geotransform of the cells relumin shades: one cell in from the top-left corner.
std::array<double, 6> interior_transform(const GridGeometry& grid);

// Spacings in metres. A projected grid's units are converted to metres. A geographic
// grid's degrees become metres at 111200 m per degree between rows, times the cosine of
// `latitude` along a row (default: the grid's mean latitude); as that is itself an
// approximation, the results are rounded to the centimetre. A grid without a coordinate
// system is taken to be in metres.
Spacing spacing_in_metres(const GridGeometry& grid, std::optional<double> latitude);

}  // namespace merva
