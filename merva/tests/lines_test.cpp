// merva segments and merva export around the real segdrape: lines go in as map
// coordinates and come back at the same places with the elevations of their cells.
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>

#include "support.h"

namespace merva_test {
namespace {

// The sample cut to 200 rows of 256, so that mixing up rows and columns shows.
Raster oblong_sample() {
  Raster r = sample_dem();
  // The geotransform stays valid because the rows are stored from the top: cutting 256 rows to 200
  // drops only the last 56, and the origin is the top-left corner.
  r.height = 200;
  r.values.resize(size_t(r.width) * r.height);
  return r;
}

struct Vertex {
  double column, row;  // grid positions, from 1
};

// Map coordinates of a grid position of `dem`.
std::array<double, 2> map_of(const Raster& dem, Vertex v) {
  // The rotation terms are left out, so this holds for north-up grids only. Column 256.75 lies
  // 255.75 cell widths from the left edge.
  return {dem.transform[0] + (v.column - 1) * dem.transform[1],
          dem.transform[3] + (v.row - 1) * dem.transform[5]};
}

// A GeoPackage layer of lines (features 1, 2, ... in order), in the DEM's coordinates.
void write_lines(const std::string& path, const Raster& dem,
                 const std::vector<std::vector<std::vector<Vertex>>>& features) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  // The dataset must close at the end of this function, so that the file is complete before merva
  // opens it.
  GDALDatasetUniquePtr ds(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  OGRSpatialReference crs;
  crs.importFromEPSG(4326);
  // EPSG:4326 puts latitude first by definition; this mapping makes x the longitude, which is what
  // map_of returns first.
  crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = ds->CreateLayer("lines", &crs, wkbMultiLineString, nullptr);
  for (const auto& parts : features) {
    OGRFeature feature(layer->GetLayerDefn());
    OGRMultiLineString multi;
    for (const auto& part : parts) {
      OGRLineString line;
      for (Vertex v : part) {
        auto p = map_of(dem, v);
        line.addPoint(p[0], p[1]);
      }
      // addGeometry stores a copy, so the line may go out of scope here.
      multi.addGeometry(&line);
    }
    feature.SetGeometry(&multi);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

// One segment with its two ends. has_z is needed because OGR gives z as 0 for a 2-D line, which
// would look like a real elevation.
struct Line3 {
  double x1, y1, z1, x2, y2, z2;
  bool has_z;
};

std::vector<Line3> read_lines(const std::string& path) {
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
  EXPECT_TRUE(ds);
  std::vector<Line3> lines;
  // ASSERT cannot be used in a function that returns a value, so a file that fails to open is
  // recorded above and yields no lines.
  if (!ds) return lines;
  for (const auto& feature : *ds->GetLayer(0)) {
    // Each feature must hold a simple line of at least two points; points after the second are
    // ignored.
    const OGRLineString* l = feature->GetGeometryRef()->toLineString();
    lines.push_back({l->getX(0), l->getY(0), l->getZ(0), l->getX(1), l->getY(1), l->getZ(1),
                     static_cast<bool>(l->Is3D())});
  }
  return lines;
}

TEST(Lines, SegmentsThroughSegdrapeAndExportKeepTheirPlaces) {
  TempDir dir;
  const Raster dem = oblong_sample();
  write_geotiff(dir.file("dem.tif"), dem);
  // Vertices on quarter cells, which the two-decimal positions of segdrape.dat hold
  // exactly; the extreme cells of both axes; a two-part feature.
  const std::vector<std::vector<std::vector<Vertex>>> features = {
      {{{1.0, 1.0}, {256.75, 200.75}, {30.25, 199.5}}},
      {{{128.5, 3.25}, {2.0, 150.0}}, {{255.5, 1.5}, {100.25, 100.75}}},
  };
  write_lines(dir.file("lines.gpkg"), dem, features);

  // segments writes segdrape's DEM.asc beside MERVA.seg.
  RunResult r = run(kMerva, {"-q", "segments", "lines.gpkg", "--dem", "dem.tif"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(run(kSegdrape, {}, dir.path()).exit_status, 0);

  std::vector<std::pair<Vertex, Vertex>> expected;
  for (const auto& parts : features) {
    for (const auto& part : parts) {
      for (size_t k = 0; k + 1 < part.size(); ++k) expected.emplace_back(part[k], part[k + 1]);
    }
  }
  auto elevation = [&](Vertex v) { return dem.at(int(v.row) - 1, int(v.column) - 1); };
  for (const char* out : {"draped.gpkg", "draped.geojson"}) {
    SCOPED_TRACE(out);
    r = run(kMerva, {"-q", "export", "--dem", "dem.tif", "-o", out}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<Line3> lines = read_lines(dir.file(out));
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t k = 0; k < lines.size(); ++k) {
      const auto a = map_of(dem, expected[k].first), b = map_of(dem, expected[k].second);
      const double tolerance = 1e-9;
      EXPECT_NEAR(lines[k].x1, a[0], tolerance);
      EXPECT_NEAR(lines[k].y1, a[1], tolerance);
      EXPECT_NEAR(lines[k].x2, b[0], tolerance);
      EXPECT_NEAR(lines[k].y2, b[1], tolerance);
      EXPECT_TRUE(lines[k].has_z);
      EXPECT_EQ(lines[k].z1, elevation(expected[k].first));
      EXPECT_EQ(lines[k].z2, elevation(expected[k].second));
    }
  }
  // export takes GDAL's layer and dataset creation options, as drape does.
  r = run(kMerva, {"-q", "export", "--dem", "dem.tif", "-o", "named.gpkg", "-lco",
                   "GEOMETRY_NAME=shape", "-dsco", "VERSION=1.2"},
          dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  GDALDatasetUniquePtr named(GDALDataset::Open(dir.file("named.gpkg").c_str(), GDAL_OF_VECTOR));
  ASSERT_TRUE(named);
  EXPECT_STREQ(named->GetLayer(0)->GetGeometryColumn(), "shape");
  named.reset();
  // A GeoPackage's version is SQLite's user_version, big-endian at byte 60: 10200 for 1.2.
  const std::string header = dir.read("named.gpkg").substr(60, 4);
  EXPECT_EQ(header, std::string("\0\0\x27\xd8", 4));
}

TEST(Lines, FeaturesOutsideTheGridAreNamedAndSkippedOnlyOnRequest) {
  TempDir dir;
  const Raster dem = oblong_sample();
  write_geotiff(dir.file("dem.tif"), dem);
  write_lines(
      dir.file("lines.gpkg"), dem,
      {{{{2, 2}, {3, 3}}}, {{{2, 2}, {257.0, 3}}}, {{{5, 5}, {6, 6}}}, {{{5, 0.99}, {6, 6}}}});
  RunResult r = run(kMerva, {"segments", "lines.gpkg", "--dem", "dem.tif"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, kProgressBar +
                       std::string(
                           "merva segments: 2 feature(s) reaching outside the grid of dem.tif (ids "
                           "2, 4); --skip-outside leaves them out\n"));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"dem.tif", "lines.gpkg"}));

  r = run(kMerva, {"segments", "lines.gpkg", "--dem", "dem.tif", "--skip-outside"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(dir.read("MERVA.seg"), "2\n2 2 3 3\n5 5 6 6\n");
}

// An elevation that overflowed segdrape's five columns is missing, not a number.
TEST(Lines, OverflowedElevationIsMissing) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), oblong_sample());
  // The two records differ only in their first elevation, so any difference in the result comes
  // from the asterisks.
  dir.write("segdrape.dat",
            "           2\r\n"
            "    1.00     2.00   345    11.00    21.00   -12\r\n"
            "    1.00     2.00 *****    11.00    21.00   -12\r\n");
  ASSERT_EQ(
      run(kMerva, {"-q", "export", "--dem", "dem.tif", "-o", "d.geojson"}, dir.path()).exit_status,
      0);
  const std::vector<Line3> lines = read_lines(dir.file("d.geojson"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].has_z);
  EXPECT_FALSE(lines[1].has_z);
  const std::string text = dir.read("d.geojson");
  EXPECT_NE(text.find("\"z1\": 345"), std::string::npos) << text;
  // The attribute is null rather than 0, which would pass for an elevation at sea level.
  EXPECT_NE(text.find("\"z1\": null"), std::string::npos) << text;
}

// Any error GDAL raises while reading the lines ends the run, in one line with GDAL's
// reason and nothing written: a cut Shapefile gives its features without geometry, and
// a GeoJSON coordinate GDAL cannot parse leaves its feature without one.
TEST(Lines, AnErrorReadingTheLinesEndsTheRun) {
  TempDir dir;
  const Raster dem = oblong_sample();
  write_geotiff(dir.file("dem.tif"), dem);
  write_lines(dir.file("lines.gpkg"), dem, {{{{2, 2}, {3, 3}}}, {{{5, 5}, {6, 6}, {7, 5}}}});
  GDALDatasetH source =
      GDALOpenEx(dir.file("lines.gpkg").c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  const char* const to_shapefile[] = {"-f", "ESRI Shapefile", nullptr};
  GDALVectorTranslateOptions* options =
      GDALVectorTranslateOptionsNew(const_cast<char**>(to_shapefile), nullptr);
  GDALClose(
      GDALVectorTranslate(dir.file("cut.shp").c_str(), nullptr, 1, &source, options, nullptr));
  GDALVectorTranslateOptionsFree(options);
  GDALClose(source);
  std::filesystem::resize_file(dir.file("cut.shp"), 150);  // the header and half a line
  const std::array<double, 2> a = map_of(dem, {2, 2}), b = map_of(dem, {3, 3});
  dir.write("bad.geojson",
            "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
            "\"properties\":{},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[" +
                std::to_string(a[0]) + "," + std::to_string(a[1]) + "],[" + std::to_string(b[0]) +
                ",\"abc\"]]}}]}\n");
  const std::vector<std::string> inputs = list_dir(dir.path());
  struct Case {
    std::string lines, reason;
  } cases[] = {{"cut.shp", "Error in fread()"}, {"bad.geojson", "Invalid 'y' coordinate"}};
  for (const Case& c : cases) {
    for (const std::string sub : {"segments", "drape"}) {
      std::vector<std::string> args = {sub, "-q", c.lines, "--dem", "dem.tif"};
      if (sub == "drape") args.insert(args.end(), {"-o", "out.gpkg"});
      const RunResult r = run(kMerva, args, dir.path());
      EXPECT_EQ(r.exit_status, 1) << sub << " " << c.lines << ": " << r.err;
      EXPECT_EQ(r.err.rfind("merva " + sub + ": cannot read " + c.lines + ": ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(list_dir(dir.path()), inputs) << sub << " " << c.lines;
    }
  }
  // A layer the lines lack is a mistake in the command, as a band the DEM lacks is.
  const RunResult missing =
      run(kMerva, {"drape", "lines.gpkg", "-l", "roads", "--dem", "dem.tif", "-o", "out.gpkg"},
          dir.path());
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.err, "merva drape: lines.gpkg: has no layer roads\n");
}

// drape names the real cause of a refusal: the option the driver refuses, a driver
// GDAL cannot read back, KML's literal "nan"; a format that keeps lines as multi lines
// (OpenFileGDB) keeps their z.
TEST(Lines, DrapeRefusalsNameTheRealCause) {
  TempDir dir;
  const Raster dem = oblong_sample();
  write_geotiff(dir.file("dem.tif"), dem);
  write_lines(dir.file("lines.gpkg"), dem, {{{{2, 2}, {3, 3}}}, {{{5, 5}, {257.0, 3}}}});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string start;  // of the one line of a refusal
  } cases[] = {
      {{"-o", "l.gdb", "--nodata", "0"}, 0, ""},
      {{"-o", "l.gpkg", "-lco", "GEOMETRY_NAME=fid"},
       1,
       "merva drape: l.gpkg: its GPKG driver cannot write a line with these options: "
       "sqlite3_exec(CREATE TABLE"},
      {{"-o", "l.sql", "-of", "PGDump", "--nodata", "0"},
       1,
       "merva drape: l.sql: GDAL cannot read back what its PGDUMP driver writes, so merva "
       "cannot check it\n"},
      {{"-o", "l.kml"},
       1,
       "merva drape: l.kml: LIBKML cannot store a missing z (NaN); give --nodata VALUE"},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file("o");
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    std::vector<std::string> args = {"-q", "drape", "../lines.gpkg", "--dem", "../dem.tif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(kMerva, args, out);
    EXPECT_EQ(r.exit_status, c.status) << c.args[1] << ": " << r.err;
    if (c.status == 0) {
      GDALDatasetUniquePtr written(
          GDALDataset::Open((out + "/" + c.args[1]).c_str(), GDAL_OF_VECTOR));
      ASSERT_TRUE(written);
      std::unique_ptr<OGRFeature> first(written->GetLayer(0)->GetNextFeature());
      ASSERT_TRUE(first && first->GetGeometryRef());
      EXPECT_TRUE(first->GetGeometryRef()->Is3D());
      continue;
    }
    EXPECT_EQ(r.err.rfind(c.start, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(list_dir(out), std::vector<std::string>{}) << c.args[1];
  }
}

}  // namespace
}  // namespace merva_test
