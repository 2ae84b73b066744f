// merva drape, and voids on the legacy path (segments, segdrape, export): a vertex gets the
// value of the cell under it or, over a void or off the DEM, no elevation at all.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "support.h"

namespace merva_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Vertex {
  double column, row;  // grid positions, from 1
  double z;            // the z merva should give it; NaN: none
};

// A feature of a line layer: no parts is a feature without geometry.
struct LineFeature {
  std::string name;
  int rank = 0;
  bool multi = false;
  std::vector<std::vector<Vertex>> parts;
};

// Float32 cells 10 m wide in UTM 33N, 4 per row, 3 rows: a value that is not whole, a
// void by no-data (-9999), one by NaN, and a value beyond the 5 digits of segdrape.dat.
Raster small_dem() {
  Raster r;
  r.width = 4;
  r.height = 3;
  r.values = {123.456, 2.5, -9999, 4, 5, kNaN, 7.25, 8, 9, 10, 11, 1000000.5};
  r.transform = {500000, 10, 0, 5000030, 0, -10};
  r.epsg = 32633;
  r.nodata = -9999;
  return r;
}

double float_value(double v) { return static_cast<double>(static_cast<float>(v)); }

// Map coordinates of a grid position of `dem`, transformed to `epsg` (traditional GIS
// axis order) unless it is the DEM's.
std::array<double, 2> map_of(const Raster& dem, const Vertex& v, int epsg) {
  std::array<double, 2> p = {dem.transform[0] + (v.column - 1) * dem.transform[1],
                             dem.transform[3] + (v.row - 1) * dem.transform[5]};
  if (epsg == dem.epsg) return p;
  OGRSpatialReference from, to;
  from.importFromEPSG(dem.epsg);
  to.importFromEPSG(epsg);
  from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&from, &to));
  EXPECT_TRUE(t && t->Transform(1, &p[0], &p[1]));
  return p;
}

// A GeoPackage line layer "lines" in EPSG `epsg`, with attributes name and rank.
void write_line_layer(const std::string& path, const Raster& dem, int epsg,
                      const std::vector<LineFeature>& features) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  GDALDatasetUniquePtr ds(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  OGRSpatialReference crs;
  crs.importFromEPSG(epsg);
  OGRLayer* layer = ds->CreateLayer("lines", &crs, wkbUnknown, nullptr);
  OGRFieldDefn name("name", OFTString), rank("rank", OFTInteger);
  layer->CreateField(&name);
  layer->CreateField(&rank);
  for (const LineFeature& f : features) {
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField("name", f.name.c_str());
    feature.SetField("rank", f.rank);
    OGRMultiLineString multi;
    for (const auto& part : f.parts) {
      OGRLineString line;
      for (const Vertex& v : part) {
        const auto p = map_of(dem, v, epsg);
        line.addPoint(p[0], p[1]);
      }
      multi.addGeometry(&line);
    }
    if (f.multi) {
      feature.SetGeometry(&multi);
    } else if (!f.parts.empty()) {
      feature.SetGeometry(multi.getGeometryRef(0));
    }
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

// Compares the features of the first layer of `path` with `expected`: ids from 1,
// attributes, kind of geometry, coordinates exactly as written, z as given (bit for bit,
// or NaN).
void expect_draped(const std::string& path, const Raster& dem, int epsg,
                   const std::vector<LineFeature>& expected) {
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
  ASSERT_TRUE(ds);
  OGRLayer* layer = ds->GetLayer(0);
  ASSERT_EQ(layer->GetFeatureCount(), static_cast<GIntBig>(expected.size()));
  EXPECT_EQ(layer->GetSpatialRef()->GetAuthorityCode(nullptr), std::to_string(epsg));
  size_t k = 0;
  for (const auto& feature : *layer) {
    const LineFeature& want = expected[k++];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(feature->GetFID(), static_cast<GIntBig>(k));
    EXPECT_EQ(feature->GetFieldAsString("name"), want.name);
    EXPECT_EQ(feature->GetFieldAsInteger("rank"), want.rank);
    const OGRGeometry* g = feature->GetGeometryRef();
    if (want.parts.empty()) {
      EXPECT_EQ(g, nullptr);
      continue;
    }
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->Is3D());
    ASSERT_EQ(wkbFlatten(g->getGeometryType()), want.multi ? wkbMultiLineString : wkbLineString);
    for (size_t i = 0; i < want.parts.size(); ++i) {
      const OGRLineString* line =
          want.multi ? g->toMultiLineString()->getGeometryRef(int(i)) : g->toLineString();
      ASSERT_EQ(line->getNumPoints(), int(want.parts[i].size()));
      for (int v = 0; v < line->getNumPoints(); ++v) {
        const Vertex& w = want.parts[i][v];
        SCOPED_TRACE("vertex at " + std::to_string(w.column) + ", " + std::to_string(w.row));
        const auto p = map_of(dem, w, epsg);
        EXPECT_EQ(line->getX(v), p[0]);
        EXPECT_EQ(line->getY(v), p[1]);
        if (std::isnan(w.z)) {
          EXPECT_TRUE(std::isnan(line->getZ(v))) << line->getZ(v);
        } else {
          EXPECT_EQ(line->getZ(v), w.z);
        }
      }
    }
  }
}

// Lines in WGS 84 over a DEM in UTM: every vertex gets its cell's Float32 value as the
// raster holds it; a vertex on a cell border takes the cell to its right or below.
TEST(Drape, VerticesTakeTheirCellsValueAndKeepEverythingElse) {
  TempDir dir;
  const Raster dem = small_dem();
  write_geotiff(dir.file("dem.tif"), dem);
  const std::vector<LineFeature> features = {
      {"borders",
       7,
       false,
       {{{1.0, 1.0, float_value(123.456)},
         {2.0, 1.5, 2.5},
         {3.5, 2.0, 7.25},
         {4.0, 3.0, 1000000.5},
         {4.999, 3.999, 1000000.5}}}},
      {"voids and outside",
       -3,
       true,
       {{{3.5, 1.5, kNaN}, {2.5, 2.5, kNaN}},
        {{5.0, 1.5, kNaN}, {0.99, 2.5, kNaN}, {1.5, 3.5, 9}}}},
      {"no geometry", 0, false, {}},
  };
  write_line_layer(dir.file("lines.gpkg"), dem, 4326, features);
  RunResult r =
      run(kMerva, {"drape", "lines.gpkg", "--dem", "dem.tif", "-o", "out.gpkg"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err,
            kProgressBar + std::string("merva: wrote out.gpkg: 3 features, 10 vertices; 2 "
                                       "outside dem.tif and 2 over its voids have z = NaN\n"));
  expect_draped(dir.file("out.gpkg"), dem, 4326, features);
}

// Formats by extension (a Shapefile's several files appear together) or by -of, creation
// options, a chosen z for vertices without elevation, and refusals that leave nothing.
TEST(Drape, FormatsOptionsAndRefusals) {
  TempDir dir;
  const Raster dem = small_dem();
  write_geotiff(dir.file("dem.tif"), dem);
  write_line_layer(dir.file("lines.gpkg"), dem, 32633,
                   {{"a", 1, false, {{{1.5, 1.5, 0}, {2.5, 1.5, 0}, {3.5, 1.5, 0}}}}});
  const std::vector<std::string> drape = {"-q", "drape", "lines.gpkg", "--dem", "dem.tif"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = drape;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  std::filesystem::create_directory(dir.file("shp"));
  ASSERT_EQ(run(kMerva, with({"-o", "shp/out.shp", "--nodata", "-9999"}), dir.path()).exit_status,
            0);
  EXPECT_EQ(list_dir(dir.file("shp")),
            (std::vector<std::string>{"out.dbf", "out.prj", "out.shp", "out.shx"}));
  RunResult r = run(kMerva,
                    with({"-o", "out.json", "-of", "GeoJSON", "--nodata", "-32768", "-lco",
                          "SIGNIFICANT_FIGURES=17", "-lco", "WRITE_NAME=NO"}),
                    dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string json = dir.read("out.json");
  EXPECT_NE(json.find("[ [ 500005.0, 5000025.0, 123.45600128173828 ], [ 500015.0, 5000025.0, "
                      "2.5 ], [ 500025.0, 5000025.0, -32768.0 ] ]"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"name\": \"lines\""), std::string::npos) << json;

  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {with({"-o", "out.geojson"}),
       "merva drape: out.geojson: GeoJSON cannot store a missing z (NaN); give --nodata VALUE "
       "for the vertices outside the DEM or over its voids\n"},
      {with({"-o", "out.xyz"}),
       "merva drape: out.xyz: no vector format has the extension .xyz; give one with -of "
       "FORMAT\n"},
      {{"-q", "drape", "dem.tif", "--dem", "dem.tif", "-o", "out.gpkg"},
       "merva drape: cannot open vector dem.tif: `dem.tif' not recognized as a supported file "
       "format.\n"},
  };
  for (const Refusal& c : refusals) {
    r = run(kMerva, c.args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"dem.tif", "lines.gpkg", "out.json", "shp"}));
}

// A DEM with a void, lines through it, and `merva segments --fill -9999`: neither export
// alone nor export --lines gives the fill as an elevation, and export --lines gives back the
// features whole, at their own coordinates, with their attributes.
TEST(LegacyFill, FillNeverComesBackAsAnElevation) {
  TempDir dir;
  Raster dem = small_dem();
  dem.values[5] = 6;  // only the no-data void is left
  write_geotiff(dir.file("dem.tif"), dem);
  // On segdrape's grid positions the void is row 1, column 3. A vertex at 2.997 lies in
  // column 2, though segdrape.dat rounds its position to 3.00.
  const std::vector<LineFeature> features = {
      {"through the void", 4, false, {{{1.5, 1.5, 123}, {3.0, 1.25, kNaN}, {3.5, 2.5, 7}}}},
      {"beside it", 5, true, {{{2.997, 1.5, 3}, {1.5, 2.5, 5}}, {{4.5, 1.5, 4}, {4.5, 3.5, kNaN}}}},
  };
  write_line_layer(dir.file("lines.gpkg"), dem, 32633, features);
  RunResult r = run(kMerva, {"-q", "segments", "lines.gpkg", "--dem", "dem.tif", "--fill", "-9999"},
                    dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(run(kSegdrape, {}, dir.path()).exit_status, 0);
  ASSERT_NE(dir.read("segdrape.dat").find("-9999"), std::string::npos);

  r = run(kMerva, {"-q", "export", "--dem", "dem.tif", "-o", "segments.geojson"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string segments = dir.read("segments.geojson");
  EXPECT_EQ(segments.find("9999"), std::string::npos) << segments;
  EXPECT_NE(segments.find("\"z1\": 123, \"z2\": null"), std::string::npos) << segments;
  EXPECT_NE(segments.find("[ [ 500005.0, 5000025.0 ], [ 500020.0, 5000027.5 ] ]"),
            std::string::npos)
      << segments;

  r = run(kMerva,
          {"-q", "export", "--dem", "dem.tif", "--lines", "lines.gpkg", "-o", "lines3d.gpkg"},
          dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The last vertex overflows segdrape's five columns (*****).
  expect_draped(dir.file("lines3d.gpkg"), dem, 32633, features);
}

}  // namespace
}  // namespace merva_test
