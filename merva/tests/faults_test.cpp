// Input that no door may take as valid: a geometry without usable spacings, values the
// programs cannot read, a corrupt vector, a raster whose header claims 2^31 - 1 columns,
// threads that cannot start, memory that runs out. Each ends the run in one line with
// its status, and leaves nothing behind.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dem_raster.h"
#include "failure.h"
#include "strip_driver.h"
#include "support.h"

namespace merva_test {
namespace {

// A raster of `width` x `height` cells read from a 4 x 4 GeoTIFF, with the geotransform
// and coordinate system written as given.
std::string vrt(const std::string& transform, const std::string& srs, int width = 4,
                int height = 4) {
  return "<VRTDataset rasterXSize=\"" + std::to_string(width) + "\" rasterYSize=\"" +
         std::to_string(height) + "\">\n" + (srs.empty() ? "" : "  <SRS>" + srs + "</SRS>\n") +
         "  <GeoTransform>" + transform + "</GeoTransform>\n"
         "  <VRTRasterBand dataType=\"Float32\" band=\"1\"><SimpleSource>\n"
         "    <SourceFilename relativeToVRT=\"1\">small.tif</SourceFilename>\n"
         "    <SourceBand>1</SourceBand>\n"
         "    <SrcRect xOff=\"0\" yOff=\"0\" xSize=\"4\" ySize=\"4\"/>\n"
         "    <DstRect xOff=\"0\" yOff=\"0\" xSize=\"" + std::to_string(width) + "\" ySize=\"" +
         std::to_string(height) + "\"/>\n"
         "  </SimpleSource></VRTRasterBand>\n</VRTDataset>\n";
}

void write_small(TempDir& dir) {
  Raster small;
  small.width = small.height = 4;
  small.values = {10, 11, 13, 12, 14, 15, 17, 16, 19, 18, 20, 21, 22, 24, 23, 25};
  write_geotiff(dir.file("small.tif"), small);
}

bool one_line(const std::string& text) {
  return !text.empty() && text.find('\n') == text.size() - 1;
}

// A clean failure: the run ended by itself with `status` and one line that holds `text`.
void expect_one_line_failure(const RunResult& r, int status, const std::string& text) {
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, status);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
}

// The raster's own geometry is refused with status 1, a --latitude at fault with 2, in
// one line, before any output exists.
TEST(Faults, GeometryWithoutUsableSpacingsIsRefused) {
  TempDir dir;
  write_small(dir);
  const std::string wgs84 = "EPSG:4326";
  struct Case {
    const char* what;
    std::string raster;
    std::vector<std::string> options;
    int status;
    std::string message;
  } cases[] = {
      {"NaN cell", vrt("0, nan, 0, 0, 0, -1", ""), {}, 1,
       "its cell size is not a finite, non-zero number"},
      {"infinite cell", vrt("0, 1, 0, 0, 0, -inf", ""), {}, 1,
       "its cell size is not a finite, non-zero number"},
      {"subnormal cell", vrt("0, 4.9406564584124654e-324, 0, 0, 0, -1", ""), {}, 1,
       "its cell size is not a finite, non-zero number"},
      {"1e308 cell", vrt("0, 1e308, 0, 0, 0, -1", ""), {}, 1,
       "its cells' size in metres is out of single precision's range"},
      {"mean latitude 90", vrt("0, 1, 0, 92, 0, -1", wgs84), {}, 1,
       "its latitude is not a number strictly between -90 and 90"},
      {"mean latitude 119.9", vrt("0, 0.05, 0, 120, 0, -0.05", wgs84), {}, 1,
       "its latitude is not a number strictly between -90 and 90"},
      {"--latitude 89.9999999999", vrt("0, 0.001, 0, 0, 0, -0.001", wgs84),
       {"--latitude", "89.9999999999"}, 2,
       "merva: --latitude: 89.9999999999 cannot be used for dem.vrt: its latitude is so near "
       "a pole that a row has no length in metres (see --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("dem.vrt", c.raster);
    for (const char* subcommand : {"shade", "import"}) {
      std::vector<std::string> args = {"-q", subcommand, "dem.vrt", "-o", "out"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const RunResult r = run(kMerva, args, dir.path());
      EXPECT_EQ(r.exit_status, c.status) << subcommand;
      EXPECT_TRUE(one_line(r.err)) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << subcommand;
    }
  }
}

// Values relumin and segdrape would refuse to read are refused before anything is
// written.
TEST(Faults, ValuesTheProgramsCannotReadAreRefused) {
  TempDir dir;
  write_small(dir);
  const std::vector<std::vector<std::string>> cases = {
      {"--fill", "nan"},         {"--fill", "inf"},       {"--fill", "1e39"},
      {"--fill", "1e308"},       {"--sun", "nan"},        {"--sun", "inf"},
      {"--sun", "1e39"},         {"--sun", "-1e308"},     {"--fill", "3e9", "--for", "segdrape"},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    std::vector<std::string> args = {"-q", "import", "small.tif", "-o", "out"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = run(kMerva, args, dir.path());
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }
  // An elevation beyond single precision, in a raster of doubles.
  GDALAllRegister();
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  {
    GDALDatasetUniquePtr ds(gtiff->Create(dir.file("wide.tif").c_str(), 3, 3, 1, GDT_Float64, nullptr));
    double t[6] = {0, 1, 0, 3, 0, -1};
    ds->SetGeoTransform(t);
    double values[9] = {1, 2, 3, 4, 1e39, 6, 7, 8, 9};
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 3, values, 3, 3, GDT_Float64, 0, 0),
              CE_None);
  }
  const RunResult r = run(kMerva, {"-q", "import", "wide.tif", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "merva import: wide.tif: the elevation at row 2, column 2 (1e+39) is beyond the "
            "single-precision reals relumin reads\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

// 400 lines with long attributes over a few dozen pages of a GeoPackage, and the byte of
// one page that makes OGR itself fail there after reading some features: the first page
// whose b-tree page type, flipped, does so.
bool corrupt_geopackage(TempDir& dir, const std::string& name) {
  GDALAllRegister();
  {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDatasetUniquePtr ds(driver->Create(dir.file(name).c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = ds->CreateLayer("lines", nullptr, wkbLineString, nullptr);
    OGRFieldDefn note("note", OFTString);
    layer->CreateField(&note);
    for (int k = 0; k < 400; ++k) {
      OGRFeature f(layer->GetLayerDefn());
      f.SetField("note", std::string(200, char('a' + k % 26)).c_str());
      OGRLineString line;
      line.addPoint(0.5 + k % 3, 0.5);
      line.addPoint(1.5 + k % 2, 2.5);
      f.SetGeometry(&line);
      if (layer->CreateFeature(&f) != OGRERR_NONE) return false;
    }
  }
  std::ifstream in(dir.file(name), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t page = 4096;
  for (size_t p = good.size() / page / 2; p < good.size() / page; ++p) {
    std::string bad = good;
    bad[p * page] = static_cast<char>(bad[p * page] ^ 0x55);
    dir.write(name, bad);
    GDALDatasetUniquePtr ds(GDALDataset::Open(dir.file(name).c_str(), GDAL_OF_VECTOR));
    if (!ds || ds->GetLayer(0) == nullptr) continue;
    OGRLayer* layer = ds->GetLayer(0);
    int read = 0;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    while (std::unique_ptr<OGRFeature>(layer->GetNextFeature())) ++read;
    const bool failed = CPLGetLastErrorType() == CE_Failure;
    CPLPopErrorHandler();
    if (failed && read > 0 && read < 400) return true;
  }
  return false;
}

// A corrupt feature ends the run; the layer does not just end there.
TEST(Faults, CorruptGeoPackageIsAFailureNotAnEnd) {
  TempDir dir;
  Raster dem;
  dem.width = dem.height = 4;
  dem.values.assign(16, 5.0);
  dem.transform = {0, 1, 0, 4, 0, -1};
  write_geotiff(dir.file("dem.tif"), dem);
  if (!corrupt_geopackage(dir, "lines.gpkg")) {
    GTEST_SKIP() << "no flipped byte made this GDAL fail in the middle of the layer";
  }
  const std::vector<std::vector<std::string>> commands = {
      {"-q", "drape", "lines.gpkg", "--dem", "dem.tif", "-o", "out.gpkg"},
      {"-q", "segments", "lines.gpkg", "--dem", "dem.tif", "-o", "out"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[1]);
    expect_one_line_failure(run(kMerva, args, dir.path()), 1, "cannot read lines.gpkg");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"dem.tif", "lines.gpkg"}));
  }
}

// A striped Int16 GeoTIFF whose header says it is 2147483647 cells wide: its strips are
// more than any read may decode, and the run ends before GDAL tries.
TEST(Faults, RasterClaimingTwoToTheThirtyOneColumnsFailsCleanly) {
  TempDir dir;
  Raster dem;
  dem.width = dem.height = 4;
  dem.values.assign(16, 5.0);
  dem.transform = {0, 1, 0, 4, 0, -1};
  dem.integers = true;
  write_geotiff(dir.file("dem.tif"), dem);
  // Patch the first directory's ImageWidth (tag 256) to a LONG of 2147483647.
  std::string tiff = dir.read("dem.tif");
  ASSERT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
  uint32_t ifd = 0;
  std::memcpy(&ifd, &tiff[4], 4);
  uint16_t entries = 0;
  std::memcpy(&entries, &tiff[ifd], 2);
  bool patched = false;
  for (uint16_t k = 0; k < entries; ++k) {
    char* entry = &tiff[ifd + 2 + 12 * k];
    uint16_t tag = 0;
    std::memcpy(&tag, entry, 2);
    if (tag != 256) continue;
    const uint16_t type = 4;
    const uint32_t count = 1, width = 2147483647;
    std::memcpy(entry + 2, &type, 2);
    std::memcpy(entry + 4, &count, 4);
    std::memcpy(entry + 8, &width, 4);
    patched = true;
  }
  ASSERT_TRUE(patched);
  dir.write("dem.tif", tiff);
  {
    GDALDatasetUniquePtr check(GDALDataset::Open(dir.file("dem.tif").c_str(), GDAL_OF_RASTER));
    if (!check || check->GetRasterXSize() != 2147483647) {
      GTEST_SKIP() << "this GDAL does not open the patched GeoTIFF";
    }
  }
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  {
    GDALDatasetUniquePtr ds(driver->Create(dir.file("lines.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = ds->CreateLayer("lines", nullptr, wkbLineString, nullptr);
    OGRFeature f(layer->GetLayerDefn());
    OGRLineString line;
    line.addPoint(0.5, 3.5);
    line.addPoint(2.5, 1.5);
    f.SetGeometry(&line);
    ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
  }
  const RunResult r =
      run(kMerva, {"-q", "drape", "lines.gpkg", "--dem", "dem.tif", "-o", "z.gpkg"}, dir.path());
  expect_one_line_failure(r, 1, "more than the 1024 MiB merva reads at once");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"dem.tif", "lines.gpkg"}));
}

// A GeoTIFF of 40000 bands stored pixel by pixel: GDAL decodes a strip of every band to
// read one band's, 1.3 GB for strips of 4 rows, which the run refuses before it tries.
TEST(Faults, PixelInterleavedBandsCountInTheBlockMervaReads) {
  TempDir dir;
  GDALAllRegister();
  const char* const options[] = {"SPARSE_OK=TRUE", "INTERLEAVE=PIXEL", "BLOCKYSIZE=4", nullptr};
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  {
    GDALDatasetUniquePtr ds(gtiff->Create(dir.file("dem.tif").c_str(), 4100, 8, 40000, GDT_Int16,
                                          const_cast<char**>(options)));
    ASSERT_TRUE(ds);
    double transform[6] = {500000, 30, 0, 4500000, 0, -30};
    ds->SetGeoTransform(transform);
  }
  const RunResult r = run(kMerva, {"-q", "shade", "dem.tif", "-o", "r.tif"}, dir.path());
  expect_one_line_failure(r, 1, "more than the 1024 MiB merva reads at once");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"dem.tif"}));
}

// Threads beyond the user's process limit, and rows that no memory holds: one line,
// status 1, no output.
TEST(Faults, ThreadsAndMemoryThatRunOutEndTheRunCleanly) {
  TempDir dir;
  write_small(dir);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  // 20 strips of 2000 x 1000 cells.
  dir.write("tall.vrt", vrt("0, 1, 0, 0, 0, -1", "", 2000, 20000));
  const RunResult threads =
      run("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "prlimit",
                               "--nproc=3", kMerva, "-q", "shade", "tall.vrt", "-j", "8", "-o",
                               dir.file("r.tif")},
          dir.path());
  if (threads.err.find("prlimit") != std::string::npos) GTEST_SKIP() << threads.err;
  EXPECT_EQ(threads.signal, 0);
  expect_one_line_failure(threads, 1, "merva shade: cannot start thread");
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.tif")));

  if (const char* reason = testing_support::cannot(testing_support::Need::address_space_limit)) {
    GTEST_SKIP() << reason;
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "merva built with AddressSanitizer reserves its shadow memory beyond any "
                  "address-space limit";
#endif
  dir.write("wide.vrt", vrt("0, 1, 0, 0, 0, -1", "", 2147483647, 3));
  testing_support::RunOptions options;
  options.args = {"-q", "shade", "wide.vrt", "-o", "r.tif"};
  options.address_space_limit = uint64_t{2} << 30;
  const RunResult memory = testing_support::run_program(kMerva, dir.path(), options);
  expect_one_line_failure(memory, 1, "not enough memory");
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.tif")));
}

// A raster 2^31 - 1 rows high: its strips are counted in 64 bits, and the first strip
// reaches the sink whole before the run is stopped.
TEST(Faults, StripsOfARasterTwoToTheThirtyOneRowsHigh) {
  TempDir dir;
  write_small(dir);
  dir.write("high.vrt", vrt("0, 1, 0, 0, 0, -1", "", 3, 2147483647));
  GDALAllRegister();
  merva::DemRaster dem = merva::open_dem(dir.file("high.vrt"), 1);
  int64_t first_row = -1, rows = 0;
  const terrain::ReliefAlgorithm relief;
  const merva::RowSink sink = [&](int64_t row0, int64_t count, const uint8_t*) {
    first_row = row0, rows = count;
  };
  const GDALProgressFunc stop_after_one = [](double, const char*, void*) { return 0; };
  const merva::StripReading one_job{1, std::nullopt, terrain::EdgePolicy::kNoValue};
  EXPECT_THROW(merva::run_by_strips(dem, one_job, relief, {1.0f, 1.0f}, sink, stop_after_one, nullptr),
               merva::Failure);
  EXPECT_EQ(first_row, 0);
  EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace merva_test
