// merva shade: every cell gets the grey level relumin gives it, the output covers the
// raster as a GIS tool's would, and neither voids, storage orientation nor the output
// format changes a grey level.
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "program_files.h"
#include "support.h"

namespace merva_test {
namespace {

// width x height cells of real terrain: the sample mirrored at its edges, on a gentle tilt
// so that no two mirrored copies are alike, 30 m along a row and 20 m between rows.
Raster terrain(int width, int height) {
  const Raster sample = sample_dem();
  auto mirror = [](int k, int n) {
    const int period = 2 * (n - 1);
    k %= period;
    return k < n ? k : period - k;
  };
  Raster r;
  r.width = width;
  r.height = height;
  r.values.resize(size_t(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      r.values[size_t(row) * width + col] =
          sample.at(mirror(row, sample.height), mirror(col, sample.width)) + 0.013 * row +
          0.007 * col;
    }
  }
  r.transform = {500000, 30, 0, 4100000, 0, -20};
  r.epsg = 32616;
  return r;
}

// merva shade on `input` in `dir` with the extra arguments; fails the test unless it
// succeeds in silence.
Raster shade(const TempDir& dir, const std::string& input, const std::string& output,
             const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"-q", "shade", input, "-o", output};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult r = run(kMerva, args, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err + r.out, "");
  return read_raster(dir.file(output));
}

// relumin itself on the window of `dem` from (row0, col0): its grey levels, row by row,
// with relumin's files written and read as merva writes and reads them.
merva::ShadeGrid relumin_on_window(const Raster& dem, int row0, int col0, int rows, int cols,
                                   const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::vector<double> values;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) values.push_back(dem.at(row0 + r, col0 + c));
  }
  const merva::Spacing spacing{static_cast<float>(-dem.transform[5]),
                               static_cast<float>(dem.transform[1])};
  merva::write_relumin_dem(dir + "/DEM.asc", values, cols, rows, spacing);
  merva::write_shade_parameters(dir + "/SHADE.para", cols, rows, spacing, 45.0f);
  EXPECT_EQ(run(kRelumin, {}, dir).exit_status, 0);
  merva::ShadeGrid grid = merva::read_shade_grid(dir + "/MERVA.sh");
  std::filesystem::remove_all(dir);
  return grid;
}

// Larger than one strip, so that strips meet inside each window; full-height windows
// cover every strip boundary whatever the strips' height.
TEST(Shade, EveryCellHasReluminsGreyLevelWithOneOrTwoJobs) {
  TempDir dir;
  const Raster dem = terrain(3000, 1500);
  write_geotiff(dir.file("dem.tif"), dem);
  const Raster relief = shade(dir, "dem.tif", "relief-j1.tif", {"-j", "1"});
  shade(dir, "dem.tif", "relief-j2.tif", {"-j", "2"});
  EXPECT_EQ(dir.read("relief-j1.tif"), dir.read("relief-j2.tif"));

  ASSERT_EQ(relief.width, dem.width);
  ASSERT_EQ(relief.height, dem.height);
  EXPECT_EQ(relief.transform, dem.transform);
  EXPECT_EQ(relief.epsg, dem.epsg);
  EXPECT_EQ(relief.nodata, 0.0);
  size_t ring = 0;
  for (int r = 0; r < relief.height; ++r) {
    for (int c = 0; c < relief.width; ++c) {
      if (r == 0 || c == 0 || r == relief.height - 1 || c == relief.width - 1) {
        ring += relief.at(r, c) != 0;
      }
    }
  }
  EXPECT_EQ(ring, 0u) << "cells of the outer ring with a grey level";

  for (int col0 : {0, 1350, 2700}) {
    const merva::ShadeGrid window = relumin_on_window(dem, 0, col0, dem.height, 300, dir.file("w"));
    ASSERT_EQ(window.width, 298);
    ASSERT_EQ(window.height, dem.height - 2);
    size_t mismatches = 0;
    for (int r = 0; r < window.height; ++r) {
      for (int c = 0; c < window.width; ++c) {
        mismatches += relief.at(r + 1, col0 + c + 1) != window.levels[size_t(r) * window.width + c];
      }
    }
    EXPECT_EQ(mismatches, 0u) << "window from column " << col0;
  }
}

// A cell has a grey level unless its 3 x 3 neighbourhood touches a void, however the void
// is marked; with --fill the voids are terrain of that elevation.
TEST(Shade, VoidsTakeTheirNeighbourhoodsGreyLevels) {
  TempDir dir;
  const Raster dem = terrain(40, 30);
  const std::vector<std::pair<int, int>> voids = {{10, 12}, {0, 5}, {29, 39}, {11, 30}};
  write_geotiff(dir.file("dem.tif"), dem);
  const Raster plain = shade(dir, "dem.tif", "plain.tif");
  Raster filled_dem = dem;
  for (auto [r, c] : voids) filled_dem.values[size_t(r) * dem.width + c] = 321.5;
  write_geotiff(dir.file("filled.tif"), filled_dem);
  const Raster filled = shade(dir, "filled.tif", "filled-relief.tif");

  enum Marking { kNodataValue, kNanBesideOtherNodata, kMaskBand };
  for (Marking marking : {kNodataValue, kNanBesideOtherNodata, kMaskBand}) {
    Raster holes = dem;
    if (marking == kMaskBand) holes.mask.assign(holes.values.size(), 255);
    holes.nodata = marking == kNodataValue ? -9999.0 : -3.4e38;
    for (auto [r, c] : voids) {
      const size_t k = size_t(r) * dem.width + c;
      if (marking == kNodataValue) holes.values[k] = -9999;
      if (marking == kNanBesideOtherNodata) holes.values[k] = std::nan("");
      if (marking == kMaskBand) holes.mask[k] = 0;
    }
    write_geotiff(dir.file("holes.tif"), holes);
    const Raster relief = shade(dir, "holes.tif", "relief.tif");
    for (int r = 0; r < dem.height; ++r) {
      for (int c = 0; c < dem.width; ++c) {
        const bool near = std::any_of(voids.begin(), voids.end(), [&](auto v) {
          return std::abs(v.first - r) <= 1 && std::abs(v.second - c) <= 1;
        });
        EXPECT_EQ(relief.at(r, c), near ? 0 : plain.at(r, c))
            << "marking " << marking << ", row " << r << ", column " << c;
      }
    }
    const Raster with_fill = shade(dir, "holes.tif", "relief.tif", {"--fill", "321.5"});
    EXPECT_EQ(with_fill.values, filled.values) << "marking " << marking;
  }
}

// The same terrain stored north-up, south-up, east-to-west or both gives, on the map,
// the same grey levels; the output keeps the input's own storage.
TEST(Shade, StorageOrientationLeavesTheMapAlone) {
  TempDir dir;
  const Raster dem = terrain(23, 17);
  write_geotiff(dir.file("north-up.tif"), dem);
  const Raster north_up = shade(dir, "north-up.tif", "north-up-relief.tif");
  struct Storage {
    const char* name;
    bool flip_rows, flip_columns;
  } storages[] = {{"south-up", true, false}, {"east-to-west", false, true}, {"both", true, true}};
  for (const Storage& s : storages) {
    Raster stored = dem;
    auto source = [&](int r, int c) {
      return size_t(s.flip_rows ? dem.height - 1 - r : r) * dem.width +
             (s.flip_columns ? dem.width - 1 - c : c);
    };
    for (int r = 0; r < dem.height; ++r) {
      for (int c = 0; c < dem.width; ++c) stored.values[size_t(r) * dem.width + c] = dem.values[source(r, c)];
    }
    if (s.flip_rows) {
      stored.transform[3] += dem.transform[5] * dem.height;
      stored.transform[5] = -dem.transform[5];
    }
    if (s.flip_columns) {
      stored.transform[0] += dem.transform[1] * dem.width;
      stored.transform[1] = -dem.transform[1];
    }
    write_geotiff(dir.file("stored.tif"), stored);
    const Raster relief = shade(dir, "stored.tif", "relief.tif");
    EXPECT_EQ(relief.transform, stored.transform) << s.name;
    for (int r = 0; r < dem.height; ++r) {
      for (int c = 0; c < dem.width; ++c) {
        ASSERT_EQ(relief.at(r, c), north_up.values[source(r, c)])
            << s.name << ", row " << r << ", column " << c;
      }
    }
  }
}

// `from` rewritten by gdal_translate with `args` into `to`.
void translate(const std::string& from, const std::string& to, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.data(), nullptr);
  GDALDatasetH source = GDALOpen(from.c_str(), GA_ReadOnly);
  ASSERT_NE(source, nullptr);
  GDALDatasetH copy = GDALTranslate(to.c_str(), source, options, nullptr);
  ASSERT_NE(copy, nullptr) << to;
  GDALClose(copy);
  GDALClose(source);
  GDALTranslateOptionsFree(options);
}

// An uncompressed GeoTIFF is read straight from the file, past GDAL's cache: every way
// of storing it gives the grey levels GDAL's usual reading gives, the workers' own
// openings of it add no message, and a file cut short fails with GDAL's own account of
// it, as the usual reading does.
TEST(Shade, GeoTiffsReadDirectlyGiveTheSameGreyLevels) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), terrain(700, 300));
  const std::vector<std::string> usual = {"--config", "GTIFF_DIRECT_IO", "NO"};
  struct Case {
    const char* name;
    std::vector<std::string> translate, shade;
  } cases[] = {
      {"big-endian", {"-co", "ENDIANNESS=BIG"}, {}},
      {"two bands by pixel", {"-b", "1", "-b", "1", "-co", "INTERLEAVE=PIXEL"}, {"-b", "2"}},
      {"two bands by band", {"-b", "1", "-b", "1", "-co", "INTERLEAVE=BAND"}, {"-b", "2"}},
      {"tiled", {"-co", "TILED=YES", "-co", "BLOCKXSIZE=128", "-co", "BLOCKYSIZE=64"}, {}},
      {"Int16", {"-ot", "Int16"}, {}},
      {"12 bits", {"-ot", "UInt16", "-co", "NBITS=12"}, {}},
      {"Float64", {"-ot", "Float64"}, {"-z", "2.5"}},
  };
  for (const Case& c : cases) {
    translate(dir.file("dem.tif"), dir.file("stored.tif"), c.translate);
    std::vector<std::string> usual_args = c.shade;
    usual_args.insert(usual_args.end(), usual.begin(), usual.end());
    const Raster expected = shade(dir, "stored.tif", "usual.tif", usual_args);
    const Raster relief = shade(dir, "stored.tif", "relief.tif", c.shade);
    EXPECT_EQ(relief.values, expected.values) << c.name;
  }

  // Each worker opens the raster again, with the -oo options: what GDAL says of them is
  // shown once, as the first opening gives it.
  const RunResult oo = run(kMerva, {"shade", "-j", "2", "dem.tif", "-o", "oo.tif", "-oo", "NO_SUCH=1"},
                           dir.path());
  EXPECT_EQ(oo.exit_status, 0) << oo.err;
  EXPECT_EQ(oo.err, "merva: GDAL: driver GTiff does not support open option NO_SUCH\n" +
                        std::string(kProgressBar) + "merva: wrote oo.tif: 700 x 300 cells\n");

  std::filesystem::resize_file(dir.file("dem.tif"), std::filesystem::file_size(dir.file("dem.tif")) / 2);
  for (bool direct : {true, false}) {
    std::vector<std::string> args = {"-q", "shade", "dem.tif", "-o", "cut.tif"};
    if (!direct) args.insert(args.end(), usual.begin(), usual.end());
    const RunResult r = run(kMerva, args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.find("merva shade: cannot read dem.tif: "), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut.tif")));
  }
}

std::string metadata(const std::string& path, const char* item, const char* domain) {
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
  const char* value = ds ? ds->GetMetadataItem(item, domain) : nullptr;
  return value ? value : "";
}

// -of and -co reach GDAL; a driver that only copies (COG, PNG) gets the same grey levels
// through a temporary GeoTIFF, and nothing temporary is left beside the output.
TEST(Shade, WritesAnyFormatWithItsCreationOptions) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), terrain(300, 200));
  const Raster reference = shade(dir, "dem.tif", "plain.tif");
  struct Case {
    std::vector<std::string> args;
    std::string output, layout, compression;
    std::vector<std::string> files;
  } cases[] = {
      {{"-of", "COG", "-co", "COMPRESS=DEFLATE"}, "relief.cog", "COG", "DEFLATE", {"relief.cog"}},
      {{"-co", "TILED=YES", "-co", "COMPRESS=LZW"}, "relief.tif", "", "LZW", {"relief.tif"}},
      {{"-of", "PNG"}, "relief.png", "", "", {"relief.png", "relief.png.aux.xml"}},
  };
  for (const Case& c : cases) {
    const Raster relief = shade(dir, "dem.tif", c.output, c.args);
    EXPECT_EQ(relief.values, reference.values) << c.output;
    EXPECT_EQ(relief.transform, reference.transform) << c.output;
    EXPECT_EQ(metadata(dir.file(c.output), "LAYOUT", "IMAGE_STRUCTURE"), c.layout);
    EXPECT_EQ(metadata(dir.file(c.output), "COMPRESSION", "IMAGE_STRUCTURE"), c.compression);
    std::vector<std::string> expected = {"dem.tif", "plain.tif"};
    expected.insert(expected.end(), c.files.begin(), c.files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(dir.path()), expected) << c.output;
    for (const std::string& file : c.files) std::filesystem::remove(dir.file(file));
  }
}

// A mistake is refused before anything is written: an older output stays as it was.
TEST(Shade, RefusesMistakesAndRotatedGrids) {
  TempDir dir;
  write_geotiff(dir.file("sample.tif"), sample_dem());
  Raster rotated = terrain(3, 3);
  rotated.transform = {0, 10, 1, 0, 1, -10};
  write_geotiff(dir.file("rotated.tif"), rotated);
  dir.write("relief.tif", "older relief");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"sample.tif", "--latitude", "95"}, 2,
       "merva: --latitude: Value 95 is not a latitude strictly between -90 and 90 (see --help)"},
      {{"sample.tif", "--latitude", "90"}, 2,
       "merva: --latitude: Value 90 is not a latitude strictly between -90 and 90 (see --help)"},
      {{"sample.tif", "-z", "inf"}, 2,
       "merva: --z-factor: Value inf is not a finite number above 0 (see --help)"},
      {{"sample.tif", "-co", "TILED"}, 2, "merva: -co: Value TILED is not NAME=VALUE (see --help)"},
      {{"rotated.tif"}, 1,
       "merva shade: rotated.tif: its grid is rotated; make it north-up first, e.g. with "
       "gdalwarp"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"shade", "-o", "relief.tif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(kMerva, args, dir.path());
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(dir.read("relief.tif"), "older relief");
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"relief.tif", "rotated.tif", "sample.tif"}));
  }
}

// -z scales each elevation in double precision, rounded to single once; --contrast
// stretches the grey levels as merva render does.
TEST(Shade, ScalesElevationsAndStretchesGreyLevels) {
  TempDir dir;
  Raster dem = terrain(23, 17);
  for (double& v : dem.values) v = static_cast<float>(v);
  write_geotiff(dir.file("dem.tif"), dem);
  Raster scaled = dem;
  for (double& v : scaled.values) v = static_cast<float>(v * 2.5);
  write_geotiff(dir.file("scaled.tif"), scaled);
  EXPECT_EQ(shade(dir, "dem.tif", "relief.tif", {"-z", "2.5"}).values,
            shade(dir, "scaled.tif", "reference.tif").values);

  const Raster plain = shade(dir, "dem.tif", "plain.tif");
  const Raster stretched = shade(dir, "dem.tif", "stretched.tif", {"--contrast"});
  for (size_t k = 0; k < plain.values.size(); ++k) {
    const double level = plain.values[k];
    EXPECT_EQ(stretched.values[k], level == 0 ? 0 : 1 + std::floor(((level - 1) * 254 + 45) / 90));
  }
}

// Two infinite neighbours of the same sign leave a cell's normal undefined, where relumin
// would stop: the cell gets no grey level, the run goes on and says so once at the end.
TEST(Shade, UndefinedNormalsAreLeftOutWithOneWarning) {
  TempDir dir;
  Raster dem = terrain(7, 5);
  // An infinite elevation in the raster is a void; one that -z makes infinite is not.
  // Cell (2, 2) between (2, 1) and (2, 3); cell (2, 4) below (1, 4) and above (3, 4).
  for (auto [r, c] : {std::pair{2, 1}, {2, 3}, {1, 4}, {3, 4}}) dem.values[size_t(r) * 7 + c] = 1e30;
  write_geotiff(dir.file("dem.tif"), dem);
  const RunResult r =
      run(kMerva, {"-q", "shade", "dem.tif", "-z", "1e10", "-o", "relief.tif"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err,
            "merva shade: warning: 2 cell(s) given no grey level: the length of their normal is "
            "undefined (relumin stops there), e.g. between two infinite elevations\n");
  const Raster relief = read_raster(dir.file("relief.tif"));
  EXPECT_EQ(relief.at(2, 2), 0);
  EXPECT_EQ(relief.at(2, 4), 0);
  EXPECT_NE(relief.at(1, 2), 0);
  EXPECT_NE(relief.at(3, 2), 0);
}

// With -compute_edges every cell gdaldem -compute_edges gives a value gets one, the outer
// ring and the cells next to a void among them, and no void does; every other cell keeps
// its grey level. The grey levels of the two differ (other rules), where they have one does not.
TEST(Shade, ComputedEdgesGiveAValueWhereGdaldemDoes) {
  const std::string gdaldem = "/usr/bin/gdaldem";
  if (!std::filesystem::exists(gdaldem)) GTEST_SKIP() << gdaldem << " is not installed";
  TempDir dir;
  Raster dem = terrain(40, 30);
  dem.nodata = -9999.0;
  // Voids inside, on an edge, in a corner and two side by side.
  for (auto [r, c] : {std::pair{10, 12}, {0, 5}, {29, 39}, {15, 20}, {15, 21}, {1, 1}}) {
    dem.values[size_t(r) * dem.width + c] = -9999;
  }
  write_geotiff(dir.file("dem.tif"), dem);
  const Raster plain = shade(dir, "dem.tif", "plain.tif");
  const RunResult g = run(gdaldem, {"hillshade", "-q", "-compute_edges", "dem.tif", "gd.tif"},
                          dir.path());
  ASSERT_EQ(g.exit_status, 0) << g.err;
  const Raster theirs = read_raster(dir.file("gd.tif"));
  for (const std::string jobs : {"1", "3"}) {
    const Raster edged = shade(dir, "dem.tif", "edged.tif", {"-compute_edges", "-j", jobs});
    size_t gained = 0;
    for (size_t k = 0; k < dem.values.size(); ++k) {
      const bool has = edged.values[k] != 0, gdal_has = theirs.values[k] != 0;
      EXPECT_EQ(has, gdal_has) << "-j " << jobs << ", cell " << k;
      if (plain.values[k] != 0) {
        EXPECT_EQ(edged.values[k], plain.values[k]) << "cell " << k;
      }
      gained += has && plain.values[k] == 0;
    }
    // The ring (136 cells) and the voids' neighbours, less the 6 voids themselves.
    EXPECT_GT(gained, 136u + 20u) << "-j " << jobs;
  }
}

}  // namespace
}  // namespace merva_test
