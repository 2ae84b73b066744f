#include "terrain/geometry.h"

#include <cmath>
#include <numbers>

namespace terrain {

namespace {

// A cell size a grid can have: finite, non-zero and normal. A subnormal one passes every
// other test but makes spacings of 0 or gradients of infinity further on.
bool usable(double step) { return std::isfinite(step) && std::isnormal(step); }

// Single precision's rounding of a spacing in metres, or nothing when that is 0, a
// subnormal or an infinity: the shading rules divide by twice the spacing.
std::optional<float> single_spacing(double metres) {
  const float single = static_cast<float>(metres);
  if (!std::isnormal(single) || !std::isfinite(single)) return std::nullopt;
  return single;
}

double centimetres(double metres) { return std::round(metres * 100.0) / 100.0; }

}  // namespace

const char* describe(GeometryFault fault) {
  switch (fault) {
    case GeometryFault::kNone: return "it is a usable grid";
    case GeometryFault::kRotated: return "its grid is rotated";
    case GeometryFault::kCellSize: return "its cell size is not a finite, non-zero number";
    case GeometryFault::kOrigin: return "its origin is not a finite point";
    case GeometryFault::kLatitude: return "its latitude is not a number strictly between -90 and 90";
    case GeometryFault::kPolarLatitude:
      return "its latitude is so near a pole that a row has no length in metres";
    case GeometryFault::kSpacing:
      return "its cells' size in metres is out of single precision's range (0 or infinite)";
  }
  return "its geometry cannot be shaded";
}

double mean_latitude(const GeoTransform& t, long long height) {
  return t[3] + t[5] * static_cast<double>(height) / 2.0;
}

SpacingResult grid_spacing(const GeoTransform& t, long long height, GridUnits units,
                           std::optional<double> latitude) {
  if (t[2] != 0.0 || t[4] != 0.0) return {{}, GeometryFault::kRotated};
  if (!usable(t[1]) || !usable(t[5])) return {{}, GeometryFault::kCellSize};
  // Cells must lie somewhere: a drape finds them from the origin.
  if (!std::isfinite(t[0]) || !std::isfinite(t[3])) return {{}, GeometryFault::kOrigin};
  const double column_step = std::fabs(t[1]);
  const double row_step = std::fabs(t[5]);
  std::optional<float> between_rows, along_row;
  if (units.geographic) {
    const double lat = latitude.value_or(mean_latitude(t, height));
    if (!(lat > -90.0 && lat < 90.0)) return {{}, GeometryFault::kLatitude};
    const double along_metres = kMetresPerDegree * column_step * std::cos(lat * std::numbers::pi / 180.0);
    between_rows = single_spacing(centimetres(kMetresPerDegree * row_step));
    along_row = single_spacing(centimetres(along_metres));
    // A row that would have a length at the equator lost it to the latitude.
    if (between_rows && !along_row &&
        single_spacing(centimetres(kMetresPerDegree * column_step))) {
      return {{}, GeometryFault::kPolarLatitude};
    }
  } else {
    if (!usable(units.metres_per_unit) || units.metres_per_unit < 0.0)
      return {{}, GeometryFault::kCellSize};
    between_rows = single_spacing(row_step * units.metres_per_unit);
    along_row = single_spacing(column_step * units.metres_per_unit);
  }
  if (!between_rows || !along_row) return {{}, GeometryFault::kSpacing};
  return {{t[5] < 0 ? *between_rows : -*between_rows, t[1] > 0 ? *along_row : -*along_row},
          GeometryFault::kNone};
}

GridPoint grid_position(const GeoTransform& t, GridPoint map) {
  return {(map.x - t[0]) / t[1] + 1.0, (map.y - t[3]) / t[5] + 1.0};
}

GridPoint map_point(const GeoTransform& t, GridPoint position) {
  return {t[0] + (position.x - 1.0) * t[1], t[3] + (position.y - 1.0) * t[5]};
}

}  // namespace terrain
