// What stored values mean: GDAL's no-data comparison for each stored type, and the
// elevations and flags of the one conversion every door calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "terrain/values.h"

namespace {

using terrain::StoredType;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Values, NoDataComparedAsGdalComparesItForTheType) {
  struct Row {
    double stored, nodata;
    StoredType type;
    bool equal;
  };
  const double single_tenth = static_cast<float>(0.1);
  const Row rows[] = {
      {-9999, -9999, StoredType::kFloat32, true},
      {static_cast<float>(-9998.999), -9999, StoredType::kFloat32, true},
      {static_cast<float>(-9998.99), -9999, StoredType::kFloat32, false},
      {single_tenth, 0.1, StoredType::kFloat64, true},
      {single_tenth + 1e-7, 0.1, StoredType::kFloat64, false},
      {single_tenth, 0.1, StoredType::kFloat32, true},
      {-1e300, -1e300, StoredType::kFloat64, true},
      {kNaN, kNaN, StoredType::kFloat32, true},
      {kNaN, -9999, StoredType::kFloat64, false},
      {1.0, kNaN, StoredType::kFloat64, false},
      {-32768, -32768, StoredType::kInt16, true},
      {-32767, -32768, StoredType::kInt16, false},
      {4000001, 4000000, StoredType::kInt32, false},  // within the real tolerance: whole
  };
  for (const Row& r : rows) {
    EXPECT_EQ(terrain::equals_nodata(r.stored, r.nodata, r.type), r.equal)
        << r.stored << " under " << r.nodata << " as type " << static_cast<int>(r.type);
  }
}

TEST(Values, AnIntegerTypeHasNoNoDataItCannotHold) {
  EXPECT_TRUE(terrain::nodata_holds(StoredType::kByte, 255));
  EXPECT_FALSE(terrain::nodata_holds(StoredType::kByte, 256));
  EXPECT_FALSE(terrain::nodata_holds(StoredType::kByte, -1));
  EXPECT_FALSE(terrain::nodata_holds(StoredType::kInt16, 1.5));
  EXPECT_TRUE(terrain::nodata_holds(StoredType::kInt8, -128));
  EXPECT_FALSE(terrain::nodata_holds(StoredType::kUInt16, kNaN));
  EXPECT_TRUE(terrain::nodata_holds(StoredType::kFloat32, kNaN));
  EXPECT_FALSE(terrain::value_rule(StoredType::kByte, -9999).nodata.has_value());
}

// In place, as merva reads single-precision bands: the flags follow the stored values,
// not the elevations z made of them.
TEST(Values, FlagsFollowTheStoredValuesWhateverZMakesOfThem) {
  terrain::ValueRule rule = terrain::value_rule(StoredType::kFloat32, -9999);
  rule.z = 2;
  std::vector<float> cells = {-4999.5f, -9999.0f, 2e38f, 7.0f, INFINITY};
  std::vector<uint8_t> valid;
  const size_t voids =
      terrain::to_elevations(rule, cells.data(), nullptr, cells.size(), cells.data(), valid);
  EXPECT_EQ(voids, 2u);
  EXPECT_EQ(valid, (std::vector<uint8_t>{1, 0, 1, 1, 0}));
  EXPECT_EQ(cells[0], -9999.0f);
  EXPECT_TRUE(std::isinf(cells[2]));  // terrain whose normal is undefined, not a void
  EXPECT_EQ(cells[3], 14.0f);
}

TEST(Values, ScaleOffsetZAndFillRoundOnceToSingle) {
  terrain::ValueRule rule = terrain::value_rule(StoredType::kInt16, -32768, 0.1, 100);
  rule.z = 3;
  rule.fill = 5;
  const int16_t stored[] = {517, -32768, 1};
  const uint8_t mask[] = {1, 1, 0};
  float out[3];
  std::vector<uint8_t> valid;
  EXPECT_EQ(terrain::to_elevations(rule, stored, mask, 3, out, valid), 2u);
  EXPECT_TRUE(valid.empty());  // a fill leaves no voids
  EXPECT_EQ(out[0], static_cast<float>((517 * 0.1 + 100) * 3));
  EXPECT_EQ(out[1], 15.0f);
  EXPECT_EQ(out[2], 15.0f);
  // In double precision a value beyond single precision is an elevation, in single a void.
  const terrain::ValueRule wide = terrain::value_rule(StoredType::kFloat64, std::nullopt);
  EXPECT_EQ(wide.elevation_or_void(1e39, false), 1e39);
  EXPECT_TRUE(wide.is_single_void(1e39, false));
}

}  // namespace
