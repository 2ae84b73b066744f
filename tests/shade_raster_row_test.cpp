// A raster row shaded for the front ends: every cell that relumin shades gets the grey
// level of the cell functions, the end cells and the reach of each void get none, and a
// length that is undefined is counted once, outside the voids' reach only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "terrain/legacy_files.h"
#include "terrain/shade.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Rows {
  std::vector<float> above, here, below;
};

Rows random_rows(size_t width, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> elevation(-50.0f, 50.0f);
  Rows r{std::vector<float>(width), std::vector<float>(width), std::vector<float>(width)};
  for (size_t c = 0; c < width; ++c) {
    r.above[c] = elevation(rng), r.here[c] = elevation(rng), r.below[c] = elevation(rng);
  }
  return r;
}

// The grey byte of column c by the cell functions, one cell at a time.
uint8_t cell_by_cell(const Rows& r, size_t c, float d1, float d2) {
  using terrain::gradient_component, terrain::gradient_divisor;
  float x = gradient_component(r.below[c], r.above[c], gradient_divisor(d1));
  float y = gradient_component(r.here[c + 1], r.here[c - 1], gradient_divisor(d2));
  int32_t grey = terrain::grey_level(terrain::normal_of(x, y));
  return grey == terrain::kNotANumber ? terrain::kNoGrey : static_cast<uint8_t>(grey);
}

std::vector<uint8_t> shade(const Rows& r, float d1, float d2, const std::vector<uint8_t>* valid,
                           size_t* undefined = nullptr) {
  std::vector<uint8_t> out(r.here.size(), 0xEE);
  terrain::RasterRow row{r.above.data(), r.here.data(), r.below.data()};
  if (valid != nullptr) row.valid_above = row.valid_here = row.valid_below = valid->data();
  size_t n = terrain::shade_raster_row(row, out.size(), d1, d2, out.data());
  if (undefined != nullptr) *undefined = n;
  return out;
}

TEST(ShadeRasterRow, EveryInteriorCellHasItsOwnGreyLevelAndTheEndsNone) {
  // Wider than one stretch of the row buffers, so that stretches meet in the middle.
  for (size_t width : {3u, 4u, 11u, 1030u, 2500u}) {
    Rows r = random_rows(width, width);
    std::vector<uint8_t> out = shade(r, 1.5f, 2.5f, nullptr);
    EXPECT_EQ(out.front(), terrain::kNoGrey);
    EXPECT_EQ(out.back(), terrain::kNoGrey);
    for (size_t c = 1; c + 1 < width; ++c) {
      ASSERT_EQ(out[c], cell_by_cell(r, c, 1.5f, 2.5f)) << "width " << width << ", column " << c;
      ASSERT_GE(out[c], 1);
      ASSERT_LE(out[c], 91);
    }
  }
}

TEST(ShadeRasterRow, ACellWhoseLightIsNotANumberHasNoGreyLevel) {
  // An infinite elevation (not a void) gives its neighbours along the row an infinite
  // gradient, and so a light that is not a number; across the row, an infinite one.
  const size_t width = 60;
  Rows r = random_rows(width, 3);
  r.here[20] = std::numeric_limits<float>::infinity();
  r.above[41] = -std::numeric_limits<float>::infinity();
  const std::vector<uint8_t> out = shade(r, 1.0f, 1.0f, nullptr);
  for (size_t c = 1; c + 1 < width; ++c) {
    ASSERT_EQ(out[c], cell_by_cell(r, c, 1.0f, 1.0f)) << "column " << c;
  }
  EXPECT_EQ(out[19], terrain::kNoGrey);
  EXPECT_EQ(out[21], terrain::kNoGrey);
  EXPECT_NE(out[22], terrain::kNoGrey);
}

TEST(ShadeRasterRow, AVoidTakesTheGreyLevelsOfItsNeighbourhoodOnly) {
  const size_t width = 40;
  Rows r = random_rows(width, 7);
  const std::vector<uint8_t> whole = shade(r, 1.0f, 1.0f, nullptr);
  struct Case {
    int row;  // 0 above, 1 here, 2 below
    size_t column;
  };
  for (Case v : {Case{0, 20}, Case{1, 20}, Case{2, 20}, Case{1, 0}, Case{2, 39}, Case{0, 1}}) {
    SCOPED_TRACE(testing::Message() << "void in row " << v.row << ", column " << v.column);
    Rows holed = r;
    std::vector<float>* rows[] = {&holed.above, &holed.here, &holed.below};
    (*rows[v.row])[v.column] = kNaN;  // what a void holds should not matter
    std::vector<uint8_t> valid_above(width, 1), valid_here(width, 1), valid_below(width, 1);
    std::vector<uint8_t>* flags[] = {&valid_above, &valid_here, &valid_below};
    (*flags[v.row])[v.column] = 0;
    std::vector<uint8_t> out(width);
    terrain::RasterRow row{holed.above.data(), holed.here.data(), holed.below.data(),
                           valid_above.data(), valid_here.data(), valid_below.data()};
    EXPECT_EQ(terrain::shade_raster_row(row, width, 1.0f, 1.0f, out.data()), 0u);
    for (size_t c = 0; c < width; ++c) {
      bool reached = c + 1 >= v.column && c <= v.column + 1;
      EXPECT_EQ(out[c], reached ? terrain::kNoGrey : whole[c]) << "column " << c;
    }
  }
}

TEST(ShadeRasterRow, UndefinedLengthsAreCountedOutsideTheVoidsReach) {
  // A zero spacing between rows makes 0 / 0 wherever above equals below.
  const size_t width = 30;
  Rows r = random_rows(width, 11);
  for (size_t c : {3u, 4u, 17u, 25u}) r.below[c] = r.above[c];
  std::vector<uint8_t> valid(width, 1);
  valid[26] = 0;  // reaches column 25
  size_t undefined = 0;
  std::vector<uint8_t> out = shade(r, 0.0f, 1.0f, &valid, &undefined);
  EXPECT_EQ(undefined, 3u);
  for (size_t c : {3u, 4u, 17u, 25u}) EXPECT_EQ(out[c], terrain::kNoGrey) << "column " << c;
}

TEST(ShadeCells, TheVectorKernelGoesOnAfterACellItCannotShade) {
  // Undefined lengths scattered along a long row: every other cell must still get the
  // grey level of the cell functions, whichever kernel shades it.
  const size_t width = 700;
  Rows r = random_rows(width, 3);
  size_t planted = 0;
  for (size_t c = 5; c + 1 < width; c += 97, ++planted) r.below[c] = r.above[c] = kNaN;
  std::vector<int32_t> grey(width - 2);
  terrain::RowCells cells{r.above.data(), r.here.data(), r.below.data(),
                          terrain::gradient_divisor(1.0f), terrain::gradient_divisor(1.0f)};
  EXPECT_EQ(terrain::shade_cells(cells, width - 2, grey.data()), planted);
  for (size_t k = 0; k < width - 2; ++k) {
    uint8_t expected = cell_by_cell(r, k + 1, 1.0f, 1.0f);
    ASSERT_EQ(grey[k] == terrain::kNotANumber ? terrain::kNoGrey : grey[k], expected) << "cell " << k;
  }
}

}  // namespace
