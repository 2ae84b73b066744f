// merva shade on a raster larger than relumin's grid: the tiles put together are the
// shading the same cells get from relumin without tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "support.h"

namespace merva_test {
namespace {

#ifdef MERVA_SMALL_SHADE_TEST
// Under the sanitizers every step runs many times slower: a smaller raster cut into
// smaller tiles takes the same paths.
constexpr int kWidth = 1400, kHeight = 1000, kWindow = 520;
constexpr const char* kTileSize = "600";
#else
constexpr int kWidth = 7000, kHeight = 5000, kWindow = 2600;
constexpr const char* kTileSize = "3000";
#endif

// kWidth x kHeight cells of real terrain: the sample mirrored at its edges, on a gentle tilt
// so that no two mirrored copies are alike, 30 m cells.
Raster large_terrain() {
  const Raster sample = sample_dem();
  auto mirror = [](int k, int n) {
    const int period = 2 * (n - 1);
    k %= period;
    return k < n ? k : period - k;
  };
  Raster r;
  r.width = kWidth;
  r.height = kHeight;
  r.values.resize(size_t(r.width) * r.height);
  for (int row = 0; row < r.height; ++row) {
    for (int col = 0; col < r.width; ++col) {
      r.values[size_t(row) * r.width + col] =
          sample.at(mirror(row, sample.height), mirror(col, sample.width)) + 0.013 * row +
          0.007 * col;
    }
  }
  r.transform = {500000, 30, 0, 4100000, 0, -30};
  r.epsg = 32616;
  return r;
}

// relumin itself on the window of `dem` whose top-left cell is (row0, col0): its grey
// levels, row by row.
std::vector<int64_t> relumin_on_window(const Raster& dem, int row0, int col0, int rows, int cols,
                                       const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::string text = std::to_string(rows) + " " + std::to_string(cols) + " 30 30\n";
  char digits[32];
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const float v = static_cast<float>(dem.at(row0 + r, col0 + c));
      text.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
      text += c + 1 < cols ? ' ' : '\n';
    }
  }
  write_file(dir + "/DEM.asc", text);
  write_file(dir + "/SHADE.para", "1 1 30 30 45\n");
  EXPECT_EQ(run(kRelumin, {}, dir).status, 0);
  std::vector<int64_t> levels = shade_levels(dir + "/MERVA.sh");
  std::filesystem::remove_all(dir);
  return levels;
}

TEST(Shade, TilesEqualTileFreeShadingWithOneOrTwoJobs) {
  ScratchDir dir;
  const Raster dem = large_terrain();
  write_geotiff(dir / "large.tif", dem);
  for (const char* jobs : {"1", "2"}) {
    Outcome r = run(kMerva,
                    {"-q", "shade", "large.tif", "-o", std::string("relief-j") + jobs + ".tif",
                     "-j", jobs, "--relumin", kRelumin},
                    dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err + r.out, "");
  }
  EXPECT_EQ(read_file(dir / "relief-j1.tif"), read_file(dir / "relief-j2.tif"));

  const Raster relief = read_raster(dir / "relief-j1.tif");
  ASSERT_EQ(relief.width, dem.width - 2);
  ASSERT_EQ(relief.height, dem.height - 2);
  EXPECT_EQ(relief.transform, (std::array<double, 6>{500030, 30, 0, 4099970, 0, -30}));
  // Windows smaller than merva's tiles, so placed unlike them, cover every interior cell.
  const int step = kWindow - 2;
  for (int row0 = 0; row0 < dem.height - 2; row0 += step) {
    for (int col0 = 0; col0 < dem.width - 2; col0 += step) {
      const int rows = std::min(kWindow, dem.height - row0);
      const int cols = std::min(kWindow, dem.width - col0);
      const auto levels = relumin_on_window(dem, row0, col0, rows, cols, dir / "window");
      ASSERT_EQ(levels.size(), size_t(rows - 2) * (cols - 2));
      size_t mismatches = 0;
      for (int r = 0; r < rows - 2; ++r) {
        for (int c = 0; c < cols - 2; ++c) {
          mismatches += relief.at(row0 + r, col0 + c) != levels[size_t(r) * (cols - 2) + c];
        }
      }
      EXPECT_EQ(mismatches, 0u) << "window at row " << row0 << ", column " << col0;
    }
  }
}

// With no spacing along a row (the sample at latitude 90) relumin stops at the first pair
// of equal neighbours: the run stops at the first tile with relumin's message, and the
// older output stays as it was.
TEST(Shade, FailingTileStopsTheRunAndLeavesOutputUntouched) {
  ScratchDir dir;
  write_geotiff(dir / "sample.tif", sample_dem());
  write_file(dir / "relief.tif", "older relief");
  Outcome r = run(kMerva,
                  {"-q", "shade", "sample.tif", "-o", "relief.tif", "-j", "1", "--tile-size", "100",
                   "--latitude", "90", "--relumin", kRelumin},
                  dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "merva shade: tile 1 of 9 (rows 1 to 86, columns 1 to 86): relumin ended with "
            "status 3: run-time error M6201: MATH - sqrt: DOMAIN error\n");
  EXPECT_EQ(read_file(dir / "relief.tif"), "older relief");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"relief.tif", "sample.tif"}));
}

}  // namespace
}  // namespace merva_test
