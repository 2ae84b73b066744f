// merva drape, and voids on the legacy path (segments, segdrape, export): a vertex gets the
// value of the cell under it or, over a void or off the DEM, no elevation at all.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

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

// A layer `name` of `wkts` (fields id, from 1, name and rank) in EPSG `epsg`, added to the
// GeoPackage at `path` (made when there is none).
struct WktFeature {
  std::string wkt{};  // empty: no geometry
  std::string name{};
  int rank = 0;
};
void write_wkt_layer(const std::string& path, const std::string& name, int epsg,
                     OGRwkbGeometryType type, const std::vector<WktFeature>& features) {
  GDALAllRegister();
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
  if (!ds) {
    ds.reset(GetGDALDriverManager()->GetDriverByName("GPKG")->Create(path.c_str(), 0, 0, 0,
                                                                       GDT_Unknown, nullptr));
  }
  OGRSpatialReference crs;
  if (epsg != 0) crs.importFromEPSG(epsg);
  OGRLayer* layer = ds->CreateLayer(name.c_str(), epsg == 0 ? nullptr : &crs, type, nullptr);
  ASSERT_NE(layer, nullptr);
  OGRFieldDefn name_field("name", OFTString), rank("rank", OFTInteger);
  ASSERT_EQ(layer->CreateField(&name_field), OGRERR_NONE);
  ASSERT_EQ(layer->CreateField(&rank), OGRERR_NONE);
  for (const WktFeature& f : features) {
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField("name", f.name.c_str());
    feature.SetField("rank", f.rank);
    OGRGeometry* g = nullptr;
    if (!f.wkt.empty()) {
      ASSERT_EQ(OGRGeometryFactory::createFromWkt(f.wkt.c_str(), &crs, &g), OGRERR_NONE);
    }
    feature.SetGeometryDirectly(g);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

// The vertices of a geometry's lines or points, in order.
std::vector<std::array<double, 3>> vertices_of(const OGRGeometry* g) {
  std::vector<std::array<double, 3>> v;
  if (g == nullptr) return v;
  if (wkbFlatten(g->getGeometryType()) == wkbPoint) {
    return {{g->toPoint()->getX(), g->toPoint()->getY(), g->toPoint()->getZ()}};
  }
  OGRPoint p;
  for (auto it = std::unique_ptr<OGRPointIterator>(g->toCurve()->getPointIterator());
       it->getNextPoint(&p);) {
    v.push_back({p.getX(), p.getY(), p.getZ()});
  }
  return v;
}

// Each feature's vertices, of layer `name` (the first when empty) of `path`.
std::vector<std::vector<std::array<double, 3>>> read_vertices(const std::string& path,
                                                              const std::string& name = "") {
  std::vector<std::vector<std::array<double, 3>>> features;
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
  EXPECT_TRUE(ds) << path;
  if (!ds) return features;
  OGRLayer* layer = name.empty() ? ds->GetLayer(0) : ds->GetLayerByName(name.c_str());
  for (const auto& f : *layer) {
    std::vector<std::array<double, 3>> all;
    const OGRGeometry* g = f->GetGeometryRef();
    const OGRGeometryCollection* parts =
        g && OGR_GT_IsSubClassOf(g->getGeometryType(), wkbGeometryCollection) ? g->toGeometryCollection() : nullptr;
    for (int k = 0; parts && k < parts->getNumGeometries(); ++k) {
      for (const auto& v : vertices_of(parts->getGeometryRef(k))) all.push_back(v);
    }
    if (!parts) all = vertices_of(g);
    features.push_back(all);
  }
  return features;
}

// What gdallocationinfo -valonly -geoloc prints for each point on `raster` (in dir):
// one line a point.
std::vector<std::string> located(const TempDir& dir, const std::string& raster,
                                 const std::vector<std::array<double, 3>>& points) {
  std::string text;
  char line[80];
  for (const auto& p : points) {
    std::snprintf(line, sizeof line, "%.17g %.17g\n", p[0], p[1]);
    text += line;
  }
  dir.write("points.txt", text);
  RunResult r = run("/bin/sh", {"-c", "gdallocationinfo -valonly -geoloc " + raster + " < points.txt"},
                    dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> values;
  std::istringstream in(r.out);
  for (std::string v; std::getline(in, v);) values.push_back(v);
  return values;
}

bool have_gdallocationinfo() { return std::system("gdallocationinfo --version >/dev/null 2>&1") == 0; }

// A point's position in GDAL's pixel coordinates of `dem`, by division.
std::array<double, 2> pixel_of(const Raster& dem, const std::array<double, 3>& p) {
  return {(p[0] - dem.transform[0]) / dem.transform[1], (p[1] - dem.transform[3]) / dem.transform[5]};
}

// Whether `p` lies on the segment from a to b, within 1e-9 of its length.
bool on_segment(const std::array<double, 3>& p, const std::array<double, 3>& a,
                const std::array<double, 3>& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1], length = std::hypot(dx, dy);
  const double t = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (length * length);
  const double off = std::hypot(a[0] + t * dx - p[0], a[1] + t * dy - p[1]);
  return t >= 0 && t <= 1 && off <= 1e-9 * length;
}

// Fails the test unless every cell the segment a-b passes through (sampled along it,
// away from the cell edges) holds one of `run`, the vertices from a to b, within 1e-9
// of a cell.
void expect_every_cell_has_a_vertex(const Raster& dem, const std::array<double, 3>& a,
                                    const std::array<double, 3>& b,
                                    const std::vector<std::array<double, 3>>& run) {
  for (int s = 1; s < 4096; ++s) {
    const double t = s / 4096.0;
    const auto p = pixel_of(dem, {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), 0});
    const double cx = std::floor(p[0]), cy = std::floor(p[1]);
    if (cx < 0 || cy < 0 || cx >= dem.width || cy >= dem.height) continue;
    if (p[0] - cx < 1e-6 || p[1] - cy < 1e-6 || cx + 1 - p[0] < 1e-6 || cy + 1 - p[1] < 1e-6) continue;
    bool held = false;
    for (const auto& v : run) {
      const auto q = pixel_of(dem, v);
      held = held || (q[0] >= cx - 1e-9 && q[0] <= cx + 1 + 1e-9 && q[1] >= cy - 1e-9 &&
                      q[1] <= cy + 1 + 1e-9);
    }
    EXPECT_TRUE(held) << "no vertex in cell " << cx << ", " << cy;
  }
}

// --densify: a line's own vertices stay, in order and exactly; the new ones lie on their
// segments, every cell a segment crosses holds one, none is farther than
// --densify-distance from the next, and each z is gdallocationinfo's at the vertex.
TEST(Drape, DensifiedLinesFollowTheGroundCellByCell) {
  if (!have_gdallocationinfo()) GTEST_SKIP() << "gdallocationinfo (gdal-bin) is not installed";
  TempDir dir;
  const Raster dem = small_dem();
  write_geotiff(dir.file("dem.tif"), dem);
  const std::vector<WktFeature> lines = {
      {"LINESTRING (500001 5000029, 500039 5000001)", "diagonal"},
      {"LINESTRING (500038.5 5000002.5, 500003.3 5000027.1, 500021.7 5000028.2)", "back and on"},
      {"LINESTRING (500005 5000025, 500025 5000005)", "through corners"},
      {"LINESTRING (500001 5000010, 500039 5000010)", "along an edge"},
      {"LINESTRING (500012.5 5000012.5, 500017.5 5000017.5)", "within a cell"},
  };
  write_wkt_layer(dir.file("lines.gpkg"), "lines", 32633, wkbLineString, lines);
  for (double distance : {0.0, 3.0}) {
    SCOPED_TRACE("distance " + std::to_string(distance));
    std::vector<std::string> args = {"-q", "drape", "lines.gpkg", "--dem", "dem.tif", "-o",
                                     "out.gpkg", "--densify", "-overwrite"};
    if (distance > 0) args.insert(args.end(), {"--densify-distance", "3"});
    RunResult r = run(kMerva, args, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto before = read_vertices(dir.file("lines.gpkg"));
    const auto after = read_vertices(dir.file("out.gpkg"));
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::array<double, 3>> all;
    for (size_t f = 0; f < after.size(); ++f) {
      SCOPED_TRACE(lines[f].name);
      size_t j = 0;
      for (size_t i = 0; i < before[f].size(); ++i) {
        std::vector<std::array<double, 3>> run_of = {};
        while (j < after[f].size() &&
               (after[f][j][0] != before[f][i][0] || after[f][j][1] != before[f][i][1])) {
          ASSERT_GT(i, 0u) << "a vertex before the first";
          EXPECT_TRUE(on_segment(after[f][j], before[f][i - 1], before[f][i]));
          run_of.push_back(after[f][j++]);
        }
        ASSERT_LT(j, after[f].size()) << "vertex " << i << " is gone";
        if (i > 0) {
          run_of.insert(run_of.begin(), before[f][i - 1]);
          run_of.push_back(before[f][i]);
          expect_every_cell_has_a_vertex(dem, before[f][i - 1], before[f][i], run_of);
          for (size_t k = 1; distance > 0 && k < run_of.size(); ++k) {
            EXPECT_LE(std::hypot(run_of[k][0] - run_of[k - 1][0], run_of[k][1] - run_of[k - 1][1]),
                      distance * (1 + 1e-9));
          }
        }
        ++j;
      }
      EXPECT_EQ(j, after[f].size());
      all.insert(all.end(), after[f].begin(), after[f].end());
    }
    const std::vector<std::string> values = located(dir, "dem.tif", all);
    ASSERT_EQ(values.size(), all.size());
    for (size_t k = 0; k < all.size(); ++k) {
      SCOPED_TRACE(std::to_string(all[k][0]) + " " + std::to_string(all[k][1]));
      const double v = std::strtod(values[k].c_str(), nullptr);
      if (v == -9999 || std::isnan(v)) {
        EXPECT_TRUE(std::isnan(all[k][2])) << all[k][2];
      } else {
        EXPECT_EQ(static_cast<float>(all[k][2]), static_cast<float>(v)) << values[k];
      }
    }
  }
}

// -r bilinear on points and multipoints: the four cell centres around a point weighed
// by its place between them; none within the outer half-cell or next to a void. On the
// sample DEM against the weighing done here (Debian's gdallocationinfo, GDAL 3.6, has no
// -r bilinear), and on cells with known values exactly.
TEST(Drape, BilinearWeighsTheFourCentresAroundEachPoint) {
  TempDir dir;
  const Raster small = small_dem();
  write_geotiff(dir.file("small.tif"), small);
  const Raster sample = sample_dem();
  write_geotiff(dir.file("sample.tif"), sample);
  // Pixel positions in small.tif and the z each gets.
  struct Row {
    double px, py, z;
  } rows[] = {
      {3.0, 2.0, (7.25 * 0.5 + 8 * 0.5) * 0.5 + (11 * 0.5 + 1000000.5 * 0.5) * 0.5},
      {2.75, 1.75, (7.25 * 0.75 + 8 * 0.25) * 0.75 + (11 * 0.75 + 1000000.5 * 0.25) * 0.25},
      {3.5, 2.5, 1000000.5},  // the centre of the last cell
      {1.5, 1.5, kNaN},       // next to the void by NaN
      {2.6, 0.9, kNaN},       // next to the void by -9999
      {0.25, 1.5, kNaN},      // in the outer half-cell
      {2.0, 2.75, kNaN},
      {-1.0, 1.0, kNaN},  // outside
  };
  std::vector<WktFeature> points;
  for (const Row& row : rows) {
    points.push_back({"POINT (" + std::to_string(500000 + row.px * 10) + " " +
                      std::to_string(5000030 - row.py * 10) + ")"});
  }
  write_wkt_layer(dir.file("small.gpkg"), "points", 32633, wkbPoint, points);
  RunResult r = run(kMerva, {"-q", "drape", "small.gpkg", "--dem", "small.tif", "-r", "bilinear",
                             "-o", "small3d.gpkg"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto got = read_vertices(dir.file("small3d.gpkg"));
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(points[k].wkt);
    if (std::isnan(rows[k].z)) {
      EXPECT_TRUE(std::isnan(got[k][0][2])) << got[k][0][2];
    } else {
      EXPECT_NEAR(got[k][0][2], rows[k].z, 1e-9 * std::abs(rows[k].z));
    }
  }

  // Multipoints over the whole sample and a little beyond, by a fixed sequence.
  std::vector<WktFeature> many;
  uint64_t seed = 12345;
  auto next = [&] { return double((seed = seed * 6364136223846793005u + 1442695040888963407u) >> 11) / double(1ull << 53); };
  for (int f = 0; f < 50; ++f) {
    std::string wkt = "MULTIPOINT (";
    for (int k = 0; k < 20; ++k) {
      const double x = sample.transform[0] + (next() * 1.02 - 0.01) * sample.width * sample.transform[1];
      const double y = sample.transform[3] + (next() * 1.02 - 0.01) * sample.height * sample.transform[5];
      char text[64];
      std::snprintf(text, sizeof text, "%s%.12f %.12f", k ? "," : "", x, y);
      wkt += text;
    }
    many.push_back({wkt + ")"});
  }
  write_wkt_layer(dir.file("many.gpkg"), "many", 4326, wkbMultiPoint, many);
  r = run(kMerva, {"-q", "drape", "many.gpkg", "--dem", "sample.tif", "-r", "bilinear", "-o",
                   "many3d.gpkg"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  size_t defined = 0;
  for (const auto& feature : read_vertices(dir.file("many3d.gpkg"))) {
    for (const auto& v : feature) {
      const auto p = pixel_of(sample, v);
      const double cx = p[0] - 0.5, cy = p[1] - 0.5;
      if (cx < 0 || cy < 0 || cx > sample.width - 1 || cy > sample.height - 1) {
        EXPECT_TRUE(std::isnan(v[2])) << v[2];
        continue;
      }
      const int c = std::min(int(cx), sample.width - 2), w = std::min(int(cy), sample.height - 2);
      const double dx = cx - c, dy = cy - w;
      const double want = (sample.at(w, c) * (1 - dx) + sample.at(w, c + 1) * dx) * (1 - dy) +
                          (sample.at(w + 1, c) * (1 - dx) + sample.at(w + 1, c + 1) * dx) * dy;
      EXPECT_NEAR(v[2], want, 1e-9 * std::abs(want));
      ++defined;
    }
  }
  EXPECT_GT(defined, 900u);
}

// A GeoPackage over small_dem() with a layer of roads, one of stations, one of areas
// and a table without geometry.
void write_layers(const std::string& path) {
  write_wkt_layer(path, "roads", 32633, wkbLineString,
                  {{"LINESTRING (500005 5000025, 500015 5000025, 500015 5000005)", "a", 1},
                   {"LINESTRING (500035 5000005, 500025 5000005)", "b", 2},
                   {"LINESTRING (500035 5000015, 500045 5000015)", "c", 3}});
  write_wkt_layer(path, "stations", 32633, wkbPoint,
                  {{"POINT (500005 5000005)", "s", 1}, {"POINT (500035 5000025)", "t", 2}});
  write_wkt_layer(path, "areas", 32633, wkbPolygon,
                  {{"POLYGON ((500001 5000001, 500002 5000001, 500002 5000002, 500001 5000001))", "p"}});
  write_wkt_layer(path, "notes", 0, wkbNone, {{"", "a note", 4}});
}

// Every layer of `path` as text by its name: its fields, then per feature its id, fields
// and geometry.
using Dump = std::map<std::string, std::string>;
Dump dump(const std::string& path) {
  Dump layers;
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
  EXPECT_TRUE(ds) << path;
  for (int k = 0; ds && k < ds->GetLayerCount(); ++k) {
    OGRLayer* layer = ds->GetLayer(k);
    std::string text;
    for (int i = 0; i < layer->GetLayerDefn()->GetFieldCount(); ++i) {
      text += std::string(i ? " " : "") + layer->GetLayerDefn()->GetFieldDefn(i)->GetNameRef();
    }
    for (const auto& f : *layer) {
      text += "\n" + std::to_string(f->GetFID());
      for (int i = 0; i < f->GetFieldCount(); ++i) text += std::string(" ") + f->GetFieldAsString(i);
      if (f->GetGeometryRef()) text += " " + f->GetGeometryRef()->exportToWkt();
    }
    layers[layer->GetName()] = text;
  }
  return layers;
}

// ogr2ogr's ways of choosing layers, features and fields, naming the layer and its
// coordinate system, and the fields drape adds; a layer it cannot drape is refused.
TEST(Drape, LayersFeaturesAndFieldsAreChosenAsWithOgr2ogr) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), small_dem());
  write_layers(dir.file("in.gpkg"));
  struct Case {
    std::vector<std::string> args;
    Dump layers;  // of the output, or empty for a refusal
    std::string err{};
  } cases[] = {
      {{"-l", "stations", "-l", "roads", "-select", "name"},
       {{"stations", "name\n1 s POINT (500005 5000005 9)\n2 t POINT (500035 5000025 4)"},
        {"roads", "name\n1 a LINESTRING (500005 5000025 123.456001281738,500015 5000025 2.5,500015 "
        "5000005 10)\n2 b LINESTRING (500035 5000005 1000000.5,500025 5000005 11)\n3 c "
        "LINESTRING (500035 5000015 8,500045 5000015 nan)"}}},
      {{"--all-layers", "-where", "rank = 2", "-select", ""},
       {{"roads", "\n2 LINESTRING (500035 5000005 1000000.5,500025 5000005 11)"},
        {"stations", "\n2 POINT (500035 5000025 4)"}}},
      {{"-sql", "SELECT name, geom FROM roads WHERE rank > 1", "-dialect", "SQLITE", "-nln", "r",
        "--length-3d", "--count-missing"},
       {{"r", "name length_3d z_missing\n0 b 999989.50005 0 LINESTRING (500035 5000005 "
              "1000000.5,500025 5000005 11)\n1 c  1 LINESTRING (500035 5000015 8,500045 "
              "5000015 nan)"}}},
      {{"-l", "stations", "-spat", "500000", "5000000", "500010", "5000010", "-t_srs", "EPSG:32733"},
       {{"stations", "name rank\n1 s 1 POINT (500005 15000005 9)"}}},
      {{"-l", "areas"}, {},
       "merva drape: in.gpkg: its layer areas holds Polygon features; drape takes LineString, "
       "MultiLineString, Point and MultiPoint features (make other geometries into lines "
       "first, e.g. with ogr2ogr -nlt MULTILINESTRING)\n"},
      {{"-l", "notes"}, {},
       "merva drape: in.gpkg: its layer notes has no geometry; drape takes LineString, "
       "MultiLineString, Point and MultiPoint features (make other geometries into lines "
       "first, e.g. with ogr2ogr -nlt MULTILINESTRING)\n"},
      {{"--all-layers", "-nln", "x"}, {},
       "merva drape: -nln names one layer, and in.gpkg has 2 to drape; choose one with -l\n"},
      {{"-select", "name,height"}, {}, "merva drape: -select: layer roads has no field height\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "drape", "in.gpkg", "--dem", "dem.tif", "-o", "out.gpkg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::filesystem::remove(dir.file("out.gpkg"));
    const RunResult r = run(kMerva, args, dir.path());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, c.layers.empty() ? (c.err.find("-nln") != std::string::npos ||
                                                         c.err.find("-select") != std::string::npos
                                                     ? 2
                                                     : 1)
                                              : 0);
    if (!c.layers.empty()) {
      EXPECT_EQ(dump(dir.file("out.gpkg")), c.layers);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.file("out.gpkg")));
    }
  }
}

// -update adds a layer to a GeoPackage and leaves its other layers as they were; -overwrite
// replaces it; without -overwrite, or into a file that is no GeoPackage or SQLite
// database, the run is refused and the file is untouched.
TEST(Drape, UpdateAddsOrReplacesOneLayerAndKeepsTheOthers) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), small_dem());
  write_layers(dir.file("db.gpkg"));
  const Dump before = dump(dir.file("db.gpkg"));
  ASSERT_EQ(before.size(), 4u);
  const std::vector<std::string> drape = {"-q", "drape", "db.gpkg", "--dem", "dem.tif", "-o",
                                          "db.gpkg", "-l", "roads", "-nln", "roads3d", "-update"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = drape;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  RunResult r = run(kMerva, drape, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Dump after = dump(dir.file("db.gpkg"));
  const std::string draped = after["roads3d"];
  EXPECT_EQ(draped.substr(0, draped.find('\n')), "name rank");
  EXPECT_EQ(std::count(draped.begin(), draped.end(), '\n'), 3);
  after.erase("roads3d");
  EXPECT_EQ(after, before);

  const std::string bytes = dir.read("db.gpkg");
  r = run(kMerva, drape, dir.path());
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "merva drape: db.gpkg: already has a layer roads3d; give -overwrite to replace "
                   "it, or -nln NAME\n");
  EXPECT_EQ(dir.read("db.gpkg"), bytes);
  r = run(kMerva, with({"-overwrite", "-where", "rank = 2"}), dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  after = dump(dir.file("db.gpkg"));
  EXPECT_EQ(after["roads3d"], "name rank\n2 b 2 LINESTRING (500035 5000005 1000000.5,500025 5000005 11)");
  after.erase("roads3d");
  EXPECT_EQ(after, before);

  dir.write("old.geojson", "{}");
  r = run(kMerva, {"-q", "drape", "db.gpkg", "--dem", "dem.tif", "-o", "old.geojson", "-update"},
          dir.path());
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "merva drape: old.geojson: -update adds layers to an existing GeoPackage or "
                   "SQLite database, which this is not\n");
  EXPECT_EQ(dir.read("old.geojson"), "{}");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"db.gpkg", "dem.tif", "old.geojson"}));
}

// A signal during -update leaves the GeoPackage as it was, byte for byte, and nothing beside it.
TEST(Drape, AnInterruptedUpdateLeavesTheFileAsItWas) {
  TempDir dir;
  write_geotiff(dir.file("dem.tif"), small_dem());
  write_layers(dir.file("db.gpkg"));
  std::vector<WktFeature> long_lines(400, {"LINESTRING (500001 5000001, 500039 5000029)"});
  write_wkt_layer(dir.file("db.gpkg"), "long", 32633, wkbLineString, long_lines);
  const std::string bytes = dir.read("db.gpkg");
  testing_support::RunOptions options;
  // 400 lines of 47 m with a vertex every millimetre: far more than a run writes before
  // the signal comes.
  options.args = {"-q", "drape", "db.gpkg", "--dem", "dem.tif", "-o", "db.gpkg", "-l", "long",
                  "-nln", "long3d", "-update", "--densify-distance", "0.001"};
  testing_support::Running running = testing_support::start_program(kMerva, dir.path(), options);
  wait_for_signal_mask(running.pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(running.pid, SIGTERM);
  const RunResult r = testing_support::wait_program(running);
  if (r.exit_status == 0) GTEST_SKIP() << "merva drape ended before the signal came";
  EXPECT_EQ(r.exit_status, 128 + SIGTERM);
  EXPECT_EQ(r.err, "merva drape: interrupted by signal " + std::to_string(SIGTERM) + "\n");
  EXPECT_EQ(dir.read("db.gpkg"), bytes);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"db.gpkg", "dem.tif"}));
}

}  // namespace
}  // namespace merva_test
