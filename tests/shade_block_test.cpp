// A block of rows shaded in one call: each interior row exactly as the row call shades it
// with its own neighbours, voids' flags taken per row.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "terrain/shade.h"
#include "terrain/shade_block.h"

namespace {

TEST(ShadeBlock, EachRowAsTheRowCallShadesItWithItsNeighbours) {
  const size_t width = 37, rows = 9;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<float> elevation(-40.0f, 40.0f);
  std::vector<float> values(width * rows);
  for (float& v : values) v = elevation(rng);
  std::vector<uint8_t> valid(width * rows, 1);
  valid[3 * width + 5] = 0;  // a void in row 3 only
  const uint8_t* no_flags = nullptr;
  for (const uint8_t* flags : {no_flags, static_cast<const uint8_t*>(valid.data())}) {
    std::vector<uint8_t> out((rows - 2) * width, 0xEE);
    const size_t undefined =
        terrain::shade_block({values.data(), flags, rows, width}, -2.5f, 3.0f, out.data());
    EXPECT_EQ(undefined, 0u);
    for (size_t r = 1; r + 1 < rows; ++r) {
      auto at = [&](const auto* base, size_t row) { return base ? base + row * width : nullptr; };
      const terrain::RasterRow row{at(values.data(), r - 1), at(values.data(), r),
                                   at(values.data(), r + 1), at(flags, r - 1), at(flags, r),
                                   at(flags, r + 1)};
      std::vector<uint8_t> expected(width);
      terrain::shade_raster_row(row, width, -2.5f, 3.0f, expected.data());
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + (r - 1) * width, out.begin() + r * width),
                expected)
          << "row " << r << (flags ? " with voids" : "");
    }
  }
  // The void reaches rows 2 to 4, columns 4 to 6, and nothing else.
  std::vector<uint8_t> out((rows - 2) * width);
  terrain::shade_block({values.data(), valid.data(), rows, width}, -2.5f, 3.0f, out.data());
  for (size_t r = 1; r + 1 < rows; ++r) {
    for (size_t c = 1; c + 1 < width; ++c) {
      const bool reached = r >= 2 && r <= 4 && c >= 4 && c <= 6;
      EXPECT_EQ(out[(r - 1) * width + c] == terrain::kNoGrey, reached) << r << ", " << c;
    }
  }
}

TEST(ShadeBlock, FewerThanThreeRowsGiveNothing) {
  const std::vector<float> values(10, 1.0f);
  uint8_t out[1] = {0xEE};
  EXPECT_EQ(terrain::shade_block({values.data(), nullptr, 2, 5}, 1.0f, 1.0f, out), 0u);
  EXPECT_EQ(out[0], 0xEE);
}

}  // namespace
