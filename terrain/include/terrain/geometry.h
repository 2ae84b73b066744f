// Where a raster's cells lie on the ground, in the terms the shading and draping rules
// use: grid spacings in metres, signed by the raster's storage, and grid positions counted
// from 1. Every front end (merva's subcommands, the Python package) takes a raster's
// geometry from here, so that one raster gives the same spacings through every door and
// a geometry that cannot be shaded is refused alike everywhere.
#pragma once

#include <array>
#include <optional>

namespace terrain {

// GDAL's affine geotransform: x = t[0] + column * t[1] + row * t[2], y = t[3] + column *
// t[4] + row * t[5], for column and row counted from 0 at the top-left corner.
using GeoTransform = std::array<double, 6>;

// What a raster's coordinate system says a transform's units are.
struct GridUnits {
  bool geographic = false;       // degrees of longitude and latitude
  double metres_per_unit = 1.0;  // for a projected or unknown system: its linear unit
};

// The spacings the shading rules take, in metres and in single precision: `between_rows`
// from one stored row to the next, positive when the rows run north to south;
// `along_row` from one cell of a row to the next, positive when they run west to east. A
// raster stored south-up or east to west gets the negated spacing, which lights the map
// exactly as the same terrain stored north-up.
struct GridSpacing {
  float between_rows = 0;
  float along_row = 0;
};

// Why a geometry cannot be shaded.
enum class GeometryFault {
  kNone,
  kRotated,        // the transform has rotation terms
  kCellSize,       // a cell size that is not finite, zero or subnormal
  kOrigin,         // a corner that is not a finite point
  kLatitude,       // a latitude that is not finite or not strictly inside (-90, 90)
  kPolarLatitude,  // a latitude so near a pole that a row has no length in metres
  kSpacing,        // spacings in metres that single precision holds as 0, a subnormal or
                   // an infinity (a cell too small or too big, a latitude too near a pole)
};

// One line saying what is wrong, for a message naming the raster or option: e.g. "its
// cell size is not a finite, non-zero number".
const char* describe(GeometryFault fault);

// Metres per degree of latitude, the approximation every front end uses.
inline constexpr double kMetresPerDegree = 111200.0;

// The latitude in the middle of a geographic raster of `height` rows.
double mean_latitude(const GeoTransform& t, long long height);

struct SpacingResult {
  GridSpacing spacing;
  GeometryFault fault = GeometryFault::kNone;
};

// The signed spacings in metres of a grid with transform `t` and `height` rows. A
// projected grid's steps times its metres per unit; a geographic grid's degrees at 111200
// m per degree between rows, times the cosine of `latitude` (default: the grid's mean
// latitude) along a row, each rounded to the centimetre as befits an approximation.
// Gives the fault, and spacings of 0, when the geometry cannot be shaded. A fault of the
// latitude (kLatitude, kPolarLatitude) is the caller's `latitude` when one was given.
SpacingResult grid_spacing(const GeoTransform& t, long long height, GridUnits units,
                           std::optional<double> latitude);

// The grid position of a map point (x along a row, y the row number, both from 1; cell k
// spans positions k up to k + 1) in double precision, and the map point of a position.
struct GridPoint {
  double x = 0, y = 0;
};
GridPoint grid_position(const GeoTransform& t, GridPoint map);
GridPoint map_point(const GeoTransform& t, GridPoint position);

}  // namespace terrain
