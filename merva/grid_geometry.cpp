/*
 * Turns a raster's geotransform into a checked grid description and derives positions and metric
 * spacings from it. geometry_of rejects rotation and zero cell sizes, so the conversions can work
 * on each axis separately and divide without checks of their own. A GridGeometry filled in any
 * other way must keep both rules.
 */
#include "grid_geometry.h"

#include <cmath>

#include "failure.h"

namespace merva {

GridGeometry geometry_of(GDALDataset& raster, const std::string& name) {
  GridGeometry grid;
  grid.width = raster.GetRasterXSize();
  grid.height = raster.GetRasterYSize();
  if (raster.GetGeoTransform(grid.transform.data()) != CE_None) {
    CPLErrorReset();
    throw Failure(name +
                  ": has no geotransform, so its cell size is unknown; give it one, e.g. "
                  "with gdal_translate -a_ullr and -a_srs");
  }
  const auto& t = grid.transform;
  if (t[2] != 0.0 || t[4] != 0.0) {
    throw Failure(name + ": its grid is rotated; make it north-up first, e.g. with gdalwarp");
  }
  // Negative sizes pass: t[5] is below zero when rows run from north to south.
  if (t[1] == 0.0 || t[5] == 0.0) throw Failure(name + ": its geotransform has a zero cell size");
  if (const OGRSpatialReference* crs = raster.GetSpatialRef()) grid.crs = *crs;
  return grid;
}

MapPoint grid_position(const GridGeometry& grid, MapPoint map) {
  const auto& t = grid.transform;
  // With t[0] = 500 and t[1] = 10, x = 525 gives 2.5 + 1 = 3.5, the middle of the third cell.
  return {(map.x - t[0]) / t[1] + 1.0, (map.y - t[3]) / t[5] + 1.0};
}

MapPoint map_point(const GridGeometry& grid, MapPoint position) {
  const auto& t = grid.transform;
  return {t[0] + (position.x - 1.0) * t[1], t[3] + (position.y - 1.0) * t[5]};
}

std::array<double, 6> interior_transform(const GridGeometry& grid) {
  auto t = grid.transform;
  t[0] += t[1];
  t[3] += t[5];
  return t;
}

Spacing spacing_in_metres(const GridGeometry& grid, std::optional<double> latitude) {
  const double column_step = std::fabs(grid.transform[1]);
  const double row_step = std::fabs(grid.transform[5]);
  if (grid.crs.IsGeographic()) {
    constexpr double kMetresPerDegree = 111200.0;
    // Half the height from the top edge: 47 degrees with 2000 rows of -0.001 gives 46.
    const double mean_latitude = grid.transform[3] + grid.transform[5] * grid.height / 2.0;
    const double lat = latitude.value_or(mean_latitude) * M_PI / 180.0;
    auto centimetres = [](double metres) { return std::round(metres * 100.0) / 100.0; };
    // Cells of 1/3600 degree at latitude 60 give 30.89 between rows and 15.44 along a row.
    return {static_cast<float>(centimetres(kMetresPerDegree * row_step)),
            static_cast<float>(centimetres(kMetresPerDegree * column_step * std::cos(lat)))};
  }
  // An empty crs is neither geographic nor projected, so it ends here with factor 1.
  const double metres_per_unit = grid.crs.IsProjected() ? grid.crs.GetLinearUnits() : 1.0;
  return {static_cast<float>(row_step * metres_per_unit),
          static_cast<float>(column_step * metres_per_unit)};
}

}  // namespace merva
