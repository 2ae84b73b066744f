/*
 * Turns what GDAL says of a raster's placement into a plain record, and derives positions and
 * ground spacings from it with the terrain functions. Those report a fault as a value, which
 * becomes an exception naming the raster here. geometry_of refuses what is unusable at any
 * latitude; signed_spacing checks again with the real units and latitude, and both the shading and
 * the unsigned spacings go through it.
 */
#include "grid_geometry.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>

#include "failure.h"
#include "terrain/row_spacings.h"

namespace merva {

namespace {

// The factor is metres per map unit, e.g. 0.3048 for a grid in international feet; degrees keep
// 1.0, as the flag marks them.
terrain::GridUnits units_of(const OGRSpatialReference& crs) {
  if (crs.IsGeographic()) return {true, 1.0};
  return {false, crs.IsProjected() ? crs.GetLinearUnits() : 1.0};
}

// The fewest digits that read back to `v`.
std::string shortest(double v) {
  // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of room;
  // it writes no terminator, hence the end pointer.
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// What a raster whose geometry is at fault can be made into.
std::string advice(terrain::GeometryFault fault) {
  switch (fault) {
    case terrain::GeometryFault::kRotated: return "; make it north-up first, e.g. with gdalwarp";
    case terrain::GeometryFault::kLatitude:
    case terrain::GeometryFault::kPolarLatitude:
      return "; give --latitude, or warp it to a projected system with gdalwarp -t_srs";
    default: return "; give it a usable one, e.g. with gdal_translate -a_ullr and -a_srs";
  }
}

}  // namespace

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
  // Copied, so the geometry does not depend on the dataset staying open.
  if (const OGRSpatialReference* crs = raster.GetSpatialRef()) grid.crs = *crs;
  // Only the cells' placement here: a latitude matters where spacings are taken.
  const terrain::SpacingResult r =
      terrain::grid_spacing(grid.transform, grid.height, {false, 1.0}, std::nullopt);
  using terrain::GeometryFault;
  // Any other fault is let through here and is met in signed_spacing.
  if (r.fault == GeometryFault::kRotated || r.fault == GeometryFault::kCellSize ||
      r.fault == GeometryFault::kOrigin) {
    throw Failure(name + ": " + terrain::describe(r.fault) + advice(r.fault));
  }
  return grid;
}

MapPoint grid_position(const GridGeometry& grid, MapPoint map) {
  const terrain::GridPoint p = terrain::grid_position(grid.transform, {map.x, map.y});
  return {p.x, p.y};
}

MapPoint map_point(const GridGeometry& grid, MapPoint position) {
  const terrain::GridPoint p = terrain::map_point(grid.transform, {position.x, position.y});
  return {p.x, p.y};
}

std::array<double, 6> interior_transform(const GridGeometry& grid) {
  // Moving the origin by the two cell sizes is enough because the grid is never rotated: origin
  // (500000, 4600000) with cells of 10 and -10 becomes (500010, 4599990).
  auto t = grid.transform;
  t[0] += t[1];
  t[3] += t[5];
  return t;
}

Spacing signed_spacing(const GridGeometry& grid, std::optional<double> latitude,
                       const std::string& name) {
  const terrain::SpacingResult r =
      terrain::grid_spacing(grid.transform, grid.height, units_of(grid.crs), latitude);
  using terrain::GeometryFault;
  if (r.fault == GeometryFault::kNone) return r.spacing;
  // Without a latitude given, the same faults come from the raster's own extent, and so fail with
  // advice instead.
  const bool option_at_fault =
      latitude && (r.fault == GeometryFault::kLatitude || r.fault == GeometryFault::kPolarLatitude);
  if (option_at_fault) {
    // A mistake on the command line, refused as CLI11 refuses one (status 2).
    throw CLI::ValidationError("--latitude", shortest(*latitude) + " cannot be used for " +
                                                 name + ": " + terrain::describe(r.fault));
  }
  throw Failure(name + ": " + terrain::describe(r.fault) + advice(r.fault));
}

terrain::Spacings shading_spacings(const GridGeometry& grid, std::optional<double> latitude,
                                   const std::string& name, std::vector<float>& rows) {
  const Spacing s = signed_spacing(grid, latitude, name);
  terrain::Spacings spacings{s.between_rows, s.along_row};
  // The result holds a bare pointer into `rows`: the caller must keep that vector alive and
  // unresized while shading. With a latitude given, `rows` is left untouched and one spacing
  // serves every row.
  if (!latitude && grid.crs.IsGeographic()) {
    rows = terrain::along_row_spacings(grid.transform, grid.height, s.along_row);
    spacings.along_rows = rows.data();
  }
  return spacings;
}

bool along_row_spacing_varies(const GridGeometry& grid) {
  return grid.crs.IsGeographic() && terrain::along_row_variation(grid.transform, grid.height) > 0.01;
}

Spacing spacing_in_metres(const GridGeometry& grid, std::optional<double> latitude,
                          const std::string& name) {
  const Spacing s = signed_spacing(grid, latitude, name);
  // The signs that tell a mirrored grid are lost here: -30 and 30 both give 30.
  return {std::fabs(s.between_rows), std::fabs(s.along_row)};
}

}  // namespace merva
