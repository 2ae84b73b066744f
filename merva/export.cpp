// merva export: segdrape's "segdrape.dat" as 3-D lines in the DEM's map coordinates.
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "commands.h"
#include "console.h"
#include "dem_raster.h"
#include "failure.h"
#include "legacy_files.h"
#include "replacing_file.h"

namespace merva {

namespace {

// Turns the draped segments that segdrape wrote into a vector layer, placing their grid positions
// on the map with the DEM's geometry. The command's callback runs run_export once the arguments
// are parsed; it picks the driver from the output's extension, reads both inputs, then writes one
// feature per segment. The DEM supplies only the geometry and coordinate system here, while the
// elevations come from the segments themselves. Output goes to a temporary path and is committed
// only after the dataset has closed without error.
struct ExportOptions {
  std::string draped = "segdrape.dat";
  std::string dem;
  std::string output;
  std::string layer = "draped";
};

// Ignores case, so "Lines.GPKG" gives GPKG. The path must be longer than the extension: ".gpkg"
// alone matches nothing and fails.
const char* vector_driver(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  auto ends_with = [&](const std::string& ext) {
    return lower.size() > ext.size() &&
           lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (ends_with(".gpkg")) return "GPKG";
  if (ends_with(".geojson") || ends_with(".json")) return "GeoJSON";
  throw Failure(path + ": write the lines as .gpkg or .geojson");
}

// The fields must exist before the first feature is made, because write_feature builds on the
// layer's definition and finds them by name.
void add_field(OGRLayer& layer, const char* name, const std::string& output) {
  OGRFieldDefn field(name, OFTInteger);
  if (layer.CreateField(&field) != OGRERR_NONE) fail_with_gdal("cannot write " + output);
}

// One feature per segment: a 3-D line when both elevations are known, a 2-D line when one
// overflowed segdrape's field, with the elevations also as attributes (empty when missing).
void write_feature(OGRLayer& layer, const GridGeometry& g, const DrapedSegment& s, int number,
                   const std::string& output) {
  OGRFeature feature(layer.GetLayerDefn());
  feature.SetField("segment", number);
  const MapPoint a = map_point(g, {s.x1, s.y1});
  const MapPoint b = map_point(g, {s.x2, s.y2});
  OGRLineString line;
  // Both ends need an elevation: with z1 = 120 and z2 missing the line is 2-D, yet the attribute
  // z1 still holds 120.
  if (s.z1 && s.z2) {
    line.addPoint(a.x, a.y, *s.z1);
    line.addPoint(b.x, b.y, *s.z2);
  } else {
    line.addPoint(a.x, a.y);
    line.addPoint(b.x, b.y);
  }
  if (s.z1)
    feature.SetField("z1", *s.z1);
  else
    feature.SetFieldNull(feature.GetFieldIndex("z1"));
  // Null, not 0, since 0 is a valid elevation.
  if (s.z2)
    feature.SetField("z2", *s.z2);
  else
    feature.SetFieldNull(feature.GetFieldIndex("z2"));
  // SetGeometry copies the line, so the local one stays owned here.
  feature.SetGeometry(&line);
  if (layer.CreateFeature(&feature) != OGRERR_NONE) fail_with_gdal("cannot write " + output);
}

void run_export(const ExportOptions& o) {
  const char* driver_name = vector_driver(o.output);
  DemRaster dem = open_dem(o.dem, 1);
  const std::vector<DrapedSegment> segments = read_draped_segments(o.draped);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driver_name);
  if (driver == nullptr) throw Failure(std::string("this GDAL has no ") + driver_name + " driver");

  // Declared before the dataset, so that when a failure unwinds, the dataset is closed before this
  // object is destroyed.
  ReplacingFile file(o.output);
  GDALDatasetUniquePtr out(driver->Create(file.temp_path().c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!out) fail_with_gdal("cannot create " + o.output);
  // An empty coordinate system is passed as none.
  OGRSpatialReference* crs = dem.geometry.crs.IsEmpty() ? nullptr : &dem.geometry.crs;
  OGRLayer* layer = out->CreateLayer(o.layer.c_str(), crs, wkbLineString25D, nullptr);
  if (layer == nullptr) fail_with_gdal("cannot write " + o.output);
  add_field(*layer, "segment", o.output);
  add_field(*layer, "z1", o.output);
  add_field(*layer, "z2", o.output);
  // One transaction: a GeoPackage would otherwise commit every feature on its own.
  const bool transaction = out->StartTransaction() == OGRERR_NONE;
  for (size_t k = 0; k < segments.size(); ++k) {
    write_feature(*layer, dem.geometry, segments[k], static_cast<int>(k + 1), o.output);
    // With 10000 segments this reports at k = 0, 4096 and 8192. With none the loop body never
    // runs, so nothing is divided by zero.
    if (k % 4096 == 0) progress()(static_cast<double>(k) / segments.size(), nullptr, nullptr);
  }
  // A driver without transactions refuses the start; its features are then written directly and
  // there is nothing to commit.
  if (transaction && out->CommitTransaction() != OGRERR_NONE) {
    fail_with_gdal("cannot write " + o.output);
  }
  progress()(1.0, nullptr, nullptr);
  // Closing makes the last writes, so it must come before the commit; `layer` is invalid from here
  // on.
  close_or_fail(out, "cannot write " + o.output);
  file.commit();
  note("wrote " + o.output + ": " + std::to_string(segments.size()) + " lines");
}

}  // namespace

void add_export_command(CLI::App& app) {
  auto o = std::make_shared<ExportOptions>();
  CLI::App* sub = app.add_subcommand(
      "export", "Write segdrape's segdrape.dat as 3-D lines (GeoPackage or GeoJSON)");
  sub->footer(
      "Write segdrape's output as 3-D lines in the DEM's map coordinates, one feature per "
      "segment with its number and elevations (z1, z2) as attributes. An elevation that "
      "overflowed its field (*****) is missing: that feature's line is 2-D and its attribute "
      "empty.");
  sub->add_option("DRAPED", o->draped, "segdrape's output")->capture_default_str();
  sub->add_option("--dem", o->dem, "The elevation raster the lines were draped on")->required();
  sub->add_option("-o,--output", o->output, "Lines to write: .gpkg or .geojson")->required();
  sub->add_option("-l,--layer", o->layer, "Name of the layer")->capture_default_str();
  // The options and this callback outlive the function: capturing the shared pointer by value
  // keeps the fields alive that the parser fills later.
  sub->callback([o] { run_export(*o); });
}

}  // namespace merva
