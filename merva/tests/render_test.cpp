// merva render: every grey level relumin writes comes back as the pixel value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "support.h"

namespace merva_test {
namespace {

// Runs the merva render command on hand-made grey level files and checks the rasters or the
// refusals that come back. shade_file builds the text, a TempDir holds it beside a GeoTIFF DEM,
// and run starts the program in that directory. The first test reads each output back and compares
// it cell by cell with the levels written; the second expects an exact message, exit status 1 and
// an unchanged directory.
constexpr int64_t kNotANumber = INT32_MIN;

// A "MERVA.sh" in relumin's layout: integers in 12 columns, six to a line, CR LF.
std::string shade_file(int width, int height, const std::vector<int64_t>& levels) {
  // Each call starts on a fresh line, so a row of 12 levels takes two full lines and the four
  // header values one short line.
  auto statement = [](const std::vector<int64_t>& values) {
    std::string text;
    for (size_t k = 0; k < values.size(); ++k) {
      char field[16];
      // The marker, -2147483648, has 11 characters, so a blank still separates it from its
      // neighbour.
      std::snprintf(field, sizeof field, "%12lld", static_cast<long long>(values[k]));
      text += field;
      // At the twelfth value both conditions hold, yet only one line end is written.
      if (k % 6 == 5 || k + 1 == values.size()) text += "\r\n";
    }
    return text;
  };
  std::string text = statement({width, height, 30, 30});
  for (int r = 0; r < height; ++r) {
    text += statement({levels.begin() + r * width, levels.begin() + (r + 1) * width});
  }
  return text;
}

// Levels 1 to 91 and the not-a-number marker, over 8 rows of 12 (rows longer than a line).
TEST(Render, EveryGreyLevelRoundTrips) {
  TempDir dir;
  const int width = 12, height = 8;
  std::vector<int64_t> levels;
  // The 96 cells hold levels 1 to 91 at indices 0 to 90, then five markers at 91 to 95.
  for (int k = 0; k < width * height; ++k) levels.push_back(k < 91 ? k + 1 : kNotANumber);
  dir.write("MERVA.sh", shade_file(width, height, levels));
  Raster dem;
  // The DEM needs a border cell on each side, so 14 x 10 cells match 12 x 8 levels.
  dem.width = width + 2;
  dem.height = height + 2;
  dem.values.assign(size_t(dem.width) * dem.height, 0.0);
  dem.transform = {500000, 30, 0, 4100000, 0, -30};
  dem.epsg = 32616;
  write_geotiff(dir.file("dem.tif"), dem);

  // A GeoTIFF and a COG (-of) overlay the DEM; a PNG cannot.
  for (const char* out : {"relief.tif", "relief.png", "relief.cog"}) {
    std::vector<std::string> args = {"-q", "render", "-o", out};
    if (std::string(out) != "relief.png") args.insert(args.end(), {"--dem", "dem.tif"});
    if (std::string(out) == "relief.cog") args.insert(args.end(), {"-of", "COG"});
    RunResult r = run(kMerva, args, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Raster image = read_raster(dir.file(out));
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_EQ(image.nodata, 0.0);
    for (size_t k = 0; k < levels.size(); ++k) {
      // A marker cell must read as 0, the nodata value checked above.
      EXPECT_EQ(image.values[k], levels[k] == kNotANumber ? 0 : levels[k]) << out << " " << k;
    }
    if (std::string(out) != "relief.png") {
      // The interior cells: one cell in from the DEM's corner.
      EXPECT_EQ(image.transform, (std::array<double, 6>{500030, 30, 0, 4099970, 0, -30}));
    }
  }

  // --contrast spreads the levels over 1 to 255, keeping every level apart.
  ASSERT_EQ(run(kMerva, {"-q", "render", "--contrast", "-o", "c.tif"}, dir.path()).exit_status, 0);
  const Raster stretched = read_raster(dir.file("c.tif"));
  EXPECT_EQ(stretched.values[0], 1);
  EXPECT_EQ(stretched.values[90], 255);
  // Strictly greater, so no two neighbouring levels may merge: 90 steps share a range of 254.
  for (int k = 1; k < 91; ++k) EXPECT_GT(stretched.values[k], stretched.values[k - 1]);
  EXPECT_EQ(stretched.values[91], 0);
}

TEST(Render, RefusesAMismatchedDemAndWritesNothing) {
  TempDir dir;
  dir.write("MERVA.sh", shade_file(2, 1, {5, 6}));
  Raster dem;
  // A 3 x 3 DEM has one interior cell, against two levels in the file.
  dem.width = dem.height = 3;
  dem.values.assign(9, 0.0);
  write_geotiff(dir.file("dem.tif"), dem);
  dir.write("bad.sh", shade_file(2, 1, {5, 92}));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--dem", "dem.tif", "-o", "out.tif"},
       "merva render: MERVA.sh holds 2 x 1 grey levels, but relumin shades 1 x 1 cells of "
       "dem.tif (all but its border): not the DEM it was shaded from"},
      {{"bad.sh", "-o", "out.tif"},
       "merva render: grey level 92 at row 1, column 2 is not one relumin writes (1 to 91)"},
      {{"-o", "out.unknown"},
       "merva render: out.unknown: no raster format has the extension .unknown; give one with "
       "-of FORMAT"},
      {{"-o", "out.jpg", "-of", "NoSuchFormat"}, "merva render: this GDAL has no NoSuchFormat driver"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(kMerva, args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    // The cases share one directory, so a file left by one would fail the later ones too.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"MERVA.sh", "bad.sh", "dem.tif"}));
  }
}

}  // namespace
}  // namespace merva_test
