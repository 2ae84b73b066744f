// A raster's geometry as every door takes it: signed spacings in metres, or the fault that
// refuses the raster, from a table of transforms, units and latitudes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "terrain/geometry.h"

namespace {

using terrain::GeometryFault;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double. It passes a plain greater-than-zero check, yet the table expects
// it to be refused as a cell size.
constexpr double kSubnormal = std::numeric_limits<double>::denorm_min();
constexpr double kFeet = 0.3048006096012192;  // US survey foot

// Comparing bit patterns makes the match exact, tells -0.0 from 0.0, and shows a difference in the
// last bit that a short decimal print would hide.
std::string hex(float v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", std::bit_cast<uint32_t>(v));
  return text;
}

// A geographic spacing along a row: degrees at a latitude, to the centimetre.
float along_row_at(double degrees, double latitude) {
  // A degree counts as 111200 m, shrunk by the cosine of the latitude: 0.001 degrees at 60 gives
  // 111.2 * 0.5 = 55.6 m. Rounding happens in double, before the narrowing to float.
  const double metres = 111200.0 * degrees * std::cos(latitude * std::numbers::pi / 180.0);
  return static_cast<float>(std::round(metres * 100.0) / 100.0);
}

struct Case {
  const char* what;
  // Origin x, x step per column, rotation, origin y, rotation, y step per row.
  terrain::GeoTransform t;
  long long height;
  terrain::GridUnits units;
  // When empty, a raster in degrees takes the latitude of its middle row: origin 50, step -0.01
  // and height 1000 give 50 - 0.01 * 500 = 45.
  std::optional<double> latitude;
  GeometryFault fault;
  // d1 is the spacing between rows, positive when t[5] is negative; d2 is the spacing along a row
  // and has the sign of t[1].
  float d1 = 0, d2 = 0;  // expected when there is no fault
};

TEST(GridSpacing, TableOfGeometries) {
  const float ten = 10.0f, feet100 = static_cast<float>(100 * kFeet);
  const float equator = static_cast<float>(111.2);
  // Some faults depend on the arithmetic: 1e308 overflows a float, 1e-46 rounds to zero in one,
  // and 1e-8 degrees is about 0.0011 m, which is zero to the centimetre. Origin 91 with two rows
  // of -1 has its middle at exactly 90, already refused.
  const Case cases[] = {
      {"north-up metres", {500, 10, 0, 900, 0, -10}, 4, {}, {}, GeometryFault::kNone, ten, ten},
      {"south-up", {500, 10, 0, 900, 0, 10}, 4, {}, {}, GeometryFault::kNone, -ten, ten},
      {"east to west", {500, -10, 0, 900, 0, -10}, 4, {}, {}, GeometryFault::kNone, ten, -ten},
      {"US feet", {0, 100, 0, 0, 0, -100}, 4, {false, kFeet}, {}, GeometryFault::kNone, feet100,
       feet100},
      {"degrees at the equator", {0, 0.001, 0, 0.002, 0, -0.001}, 4, {true}, {},
       GeometryFault::kNone, equator, equator},
      {"degrees at a latitude given", {0, 0.001, 0, 10, 0, -0.001}, 4, {true}, 60.0,
       GeometryFault::kNone, equator, along_row_at(0.001, 60.0)},
      {"degrees at the mean latitude", {0, 0.01, 0, 50, 0, -0.01}, 1000, {true}, {},
       GeometryFault::kNone, static_cast<float>(1112.0), along_row_at(0.01, 45.0)},
      {"rotated", {0, 10, 1, 0, 0, -10}, 4, {}, {}, GeometryFault::kRotated},
      {"NaN rotation", {0, 10, kNaN, 0, 0, -10}, 4, {}, {}, GeometryFault::kRotated},
      {"NaN cell", {0, kNaN, 0, 0, 0, -10}, 4, {}, {}, GeometryFault::kCellSize},
      {"infinite cell", {0, 10, 0, 0, 0, -kInf}, 4, {}, {}, GeometryFault::kCellSize},
      {"zero cell", {0, 0, 0, 0, 0, -10}, 4, {}, {}, GeometryFault::kCellSize},
      {"subnormal cell", {0, kSubnormal, 0, 0, 0, -10}, 4, {}, {}, GeometryFault::kCellSize},
      {"NaN unit", {0, 10, 0, 0, 0, -10}, 4, {false, kNaN}, {}, GeometryFault::kCellSize},
      {"negative unit", {0, 10, 0, 0, 0, -10}, 4, {false, -1}, {}, GeometryFault::kCellSize},
      {"NaN origin", {kNaN, 10, 0, 0, 0, -10}, 4, {}, {}, GeometryFault::kOrigin},
      {"infinite origin", {0, 10, 0, -kInf, 0, -10}, 4, {}, {}, GeometryFault::kOrigin},
      {"1e308 metres", {0, 1e308, 0, 0, 0, -10}, 4, {}, {}, GeometryFault::kSpacing},
      {"1e308 degrees", {0, 1e308, 0, 0, 0, -1}, 4, {true}, 0.0, GeometryFault::kSpacing},
      {"below single precision", {0, 1e-46, 0, 0, 0, -10}, 4, {}, {}, GeometryFault::kSpacing},
      {"below a centimetre", {0, 1e-8, 0, 0, 0, -1e-8}, 4, {true}, 0.0, GeometryFault::kSpacing},
      {"mean latitude 90", {0, 1, 0, 91, 0, -1}, 2, {true}, {}, GeometryFault::kLatitude},
      {"mean latitude 119.9", {0, 0.1, 0, 120, 0, -0.1}, 2, {true}, {}, GeometryFault::kLatitude},
      {"latitude -90", {0, 1, 0, 0, 0, -1}, 2, {true}, -90.0, GeometryFault::kLatitude},
      {"latitude NaN", {0, 1, 0, 0, 0, -1}, 2, {true}, kNaN, GeometryFault::kLatitude},
      {"latitude 89.9999999999", {0, 0.001, 0, 0, 0, -0.001}, 2, {true}, 89.9999999999,
       GeometryFault::kPolarLatitude},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const terrain::SpacingResult r = terrain::grid_spacing(c.t, c.height, c.units, c.latitude);
    EXPECT_EQ(static_cast<int>(r.fault), static_cast<int>(c.fault)) << terrain::describe(r.fault);
    // A refused raster has no expected spacings; d1 and d2 are just their zero defaults.
    if (c.fault != GeometryFault::kNone) continue;
    EXPECT_EQ(hex(r.spacing.between_rows), hex(c.d1));
    EXPECT_EQ(hex(r.spacing.along_row), hex(c.d2));
  }
}

// A grid position and its map point are each other's inverse, cell k spanning k to k + 1,
// whatever the storage's orientation.
TEST(GridSpacing, GridPositionsCountFromOneInEitherOrientation) {
  // The second transform flips both axes, so a sign handled wrongly in either direction shows up.
  for (const terrain::GeoTransform& t :
       {terrain::GeoTransform{100, 10, 0, 900, 0, -5}, terrain::GeoTransform{100, -10, 0, 900, 0, 5}}) {
    const terrain::GridPoint corner = terrain::grid_position(t, {t[0], t[3]});
    EXPECT_EQ(corner.x, 1.0);
    EXPECT_EQ(corner.y, 1.0);
    // Position 3.5 lies 2.5 cells past the origin: x is 125 in the first transform and 75 in the
    // second, y is 895 and 905. These values are exact in double, so equality needs no tolerance.
    const terrain::GridPoint third = terrain::map_point(t, {3.5, 2.0});
    EXPECT_EQ(third.x, t[0] + 2.5 * t[1]);
    EXPECT_EQ(third.y, t[3] + t[5]);
    const terrain::GridPoint back = terrain::grid_position(t, third);
    EXPECT_EQ(back.x, 3.5);
    EXPECT_EQ(back.y, 2.0);
  }
}

}  // namespace
