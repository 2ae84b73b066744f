// merva import: what relumin and segdrape read from the files it writes.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "support.h"

namespace merva_test {
namespace {

// The bundled sample, saved as a GeoTIFF at its place on the ground, imported for each
// program: the programs' outputs are those of the committed sample inputs, byte for byte.
TEST(Import, SampleGeoTiffGivesTheCommittedSampleRuns) {
  TempDir dir;
  write_geotiff(dir.file("sample.tif"), sample_dem());
  for (const char* f : {"DEM.asc", "SHADE.para", "MERVA.seg"}) {
    copy_file(std::string(kExamples) + "/" + f, dir.file(f));
  }
  ASSERT_EQ(run(kRelumin, {}, dir.path()).exit_status, 0);
  ASSERT_EQ(run(kSegdrape, {}, dir.path()).exit_status, 0);

  const std::string latitude = std::to_string(kSampleLatitude);
  for (const char* program : {"relumin", "segdrape"}) {
    SCOPED_TRACE(program);
    const std::string out = dir.file(program);
    RunResult r = run(
        kMerva, {"-q", "import", "sample.tif", "--for", program, "--latitude", latitude, "-o", out},
        dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err + r.out, "");
    if (std::string(program) == "relumin") {
      ASSERT_EQ(run(kRelumin, {}, out).exit_status, 0);
      EXPECT_EQ(dir.read(std::string(program) + "/MERVA.sh"), dir.read("MERVA.sh"));
    } else {
      copy_file(dir.file("MERVA.seg"), out + "/MERVA.seg");
      ASSERT_EQ(run(kSegdrape, {}, out).exit_status, 0);
      EXPECT_EQ(dir.read(std::string(program) + "/segdrape.dat"), dir.read("segdrape.dat"));
    }
  }
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Header order and spacings: relumin's first extent is the row count and its first
// spacing the one between rows; segdrape's are the other way round. Geographic cells are
// converted at the raster's mean latitude unless told otherwise; projected feet become
// metres.
TEST(Import, HeaderExtentsAndSpacingsPerProgram) {
  TempDir dir;
  write_geotiff(dir.file("sample.tif"), sample_dem());
  Raster feet;  // 5 cells per row, 3 rows, cells 100 x 50 US survey feet (EPSG:2264)
  feet.width = 5;
  feet.height = 3;
  feet.values.assign(15, 7.0);
  feet.transform = {2000000, 100, 0, 600000, 0, -50};
  feet.epsg = 2264;
  write_geotiff(dir.file("feet.tif"), feet);
  struct Case {
    std::vector<std::string> args;
    std::string header;
  } cases[] = {
      {{"sample.tif"}, "256 256 92.67 74.38"},
      {{"sample.tif", "--latitude", "36.58958333"}, "256 256 92.67 74.4"},
      {{"sample.tif", "--for", "segdrape"}, "256 256 74.38 92.67"},
      {{"feet.tif"}, "3 5 15.24003 30.48006"},
      {{"feet.tif", "--for", "segdrape"}, "5 3 30.48006 15.24003"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "import", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(kMerva, args, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(first_line(dir.read("out/DEM.asc")), c.header) << c.args[0];
  }
}

// relumin reads reals, segdrape whole numbers: every value reads back as the program
// will store it (the single-precision value; the nearest integer, halves away from zero).
TEST(Import, ValuesReadBackAsTheProgramStoresThem) {
  TempDir dir;
  Raster r;
  r.width = 4;
  r.height = 2;
  r.values = {0.1, -2.5, 2.5, 1e-7, 123456.789, -0.49, 8848.86, -8848.5};
  r.transform = {0, 30, 0, 0, 0, -30};
  write_geotiff(dir.file("values.tif"), r);
  ASSERT_EQ(run(kMerva, {"-q", "import", "values.tif", "-o", "rel"}, dir.path()).exit_status, 0);
  ASSERT_EQ(
      run(kMerva, {"-q", "import", "values.tif", "--for", "segdrape", "-o", "seg"}, dir.path())
          .exit_status,
      0);

  std::istringstream rel(dir.read("rel/DEM.asc"));
  std::string token;
  for (int k = 0; k < 4; ++k) rel >> token;
  for (double v : r.values) {
    rel >> token;
    const float expected = static_cast<float>(v);
    const float read = std::strtof(token.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << token << " for " << v;
  }
  std::istringstream seg(dir.read("seg/DEM.asc"));
  for (int k = 0; k < 4; ++k) seg >> token;
  std::vector<std::string> whole;
  while (seg >> token) whole.push_back(token);
  EXPECT_EQ(whole, (std::vector<std::string>{"0", "-3", "3", "0", "123457", "0", "8849", "-8849"}));
}

TEST(Import, RefusesWhatTheProgramCannotReadAndWritesNothing) {
  TempDir dir;
  auto flat = [](int w, int h) {
    Raster r;
    r.width = w;
    r.height = h;
    r.values.assign(size_t(w) * h, 100.0);
    r.transform = {0, 10, 0, 0, 0, -10};
    return r;
  };
  write_geotiff(dir.file("wide.tif"), flat(3001, 2));
  write_geotiff(dir.file("tall.tif"), flat(3, 2001));
  Raster holes = flat(4, 3);
  holes.nodata = -9999;
  holes.values[6] = holes.values[9] = -9999;
  write_geotiff(dir.file("holes.tif"), holes);
  Raster rotated = flat(3, 3);
  rotated.transform = {0, 10, 1, 0, 1, -10};
  write_geotiff(dir.file("rotated.tif"), rotated);
  Raster huge = flat(3, 3);
  huge.values[4] = 3e9;
  write_geotiff(dir.file("huge.tif"), huge);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"wide.tif"},
       "merva import: wide.tif: 3001 x 2 cells is more than relumin takes (3000 x 3000); "
       "'merva shade' shades a raster of any size, or cut a window with gdal_translate -srcwin"},
      {{"tall.tif", "--for", "segdrape"},
       "merva import: tall.tif: 3 x 2001 cells is more than segdrape takes (2000 x 2000); "
       "cut a window with gdal_translate -srcwin"},
      {{"holes.tif"},
       "merva import: holes.tif: 2 cell(s) have no data, the first at row 2, column 3; fill "
       "them with --fill VALUE, or beforehand with gdal_fillnodata.py"},
      {{"rotated.tif"},
       "merva import: rotated.tif: its grid is rotated; make it north-up first, e.g. with "
       "gdalwarp"},
      {{"huge.tif", "--for", "segdrape"},
       "merva import: huge.tif: the elevation at row 2, column 2 does not fit the whole "
       "numbers segdrape reads"},
      {{"missing.tif"},
       "merva import: cannot open raster missing.tif: missing.tif: No such "
       "file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"import", "-q", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(kMerva, args, dir.path());
    EXPECT_EQ(r.exit_status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << c.args[0];
  }
  // --fill gives the holes a value instead.
  ASSERT_EQ(run(kMerva, {"-q", "import", "holes.tif", "--fill", "55.5", "-o", "out"}, dir.path())
                .exit_status,
            0);
  EXPECT_EQ(dir.read("out/DEM.asc"),
            "3 4 10 10\n100 100 100 100\n100 100 55.5 100\n100 55.5 100 100\n");
  EXPECT_EQ(dir.read("out/SHADE.para"), "3 4 10 10 45\n");
}

}  // namespace
}  // namespace merva_test
