// merva segments: the lines of a vector layer as segdrape's "MERVA.seg", one segment per
// pair of consecutive vertices, in grid positions of the DEM, together with the DEM as
// segdrape's "DEM.asc", so that segdrape can run at once.
#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "dem_raster.h"
#include "failure.h"
#include "legacy_files.h"
#include "replacing_file.h"

namespace merva {

namespace {

// Filled by the parser and read once by run_segments. An empty layer name stands for the first
// layer.
struct SegmentsOptions {
  std::string vector;
  std::string dem;
  std::string layer;
  std::string directory = ".";
  int band = 1;
  std::optional<double> fill;
  bool skip_outside = false;
};

// The layer belongs to `source`, so the dataset must stay open for as long as the returned pointer
// is used. GDAL gives nullptr both for a source without layers and for an unknown name.
OGRLayer* choose_layer(GDALDataset& source, const SegmentsOptions& o) {
  OGRLayer* layer = o.layer.empty() ? source.GetLayer(0) : source.GetLayerByName(o.layer.c_str());
  if (layer == nullptr) {
    throw Failure(o.vector + (o.layer.empty() ? ": has no layer" : ": has no layer " + o.layer));
  }
  return layer;
}

// Transforms the layer's coordinates into the DEM's coordinate system when both name one
// and they differ; nullptr when no transformation is needed.
std::unique_ptr<OGRCoordinateTransformation> to_dem_crs(OGRLayer& layer, const GridGeometry& g,
                                                        const SegmentsOptions& o) {
  const OGRSpatialReference* from = layer.GetSpatialRef();
  // When either side names no system, the coordinates are taken as already being those of the DEM.
  if (from == nullptr || g.crs.IsEmpty() || from->IsSame(&g.crs)) return nullptr;
  // These are copies, so that setting the axis order leaves the layer's and the DEM's own systems
  // unchanged.
  OGRSpatialReference source = *from, target = g.crs;
  // Keeps x as easting or longitude and y as northing or latitude, the order in which getX and
  // getY are passed to grid_position. Under the authority's order, EPSG:4326 would put latitude
  // first and swap the two.
  source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> t(
      OGRCreateCoordinateTransformation(&source, &target));
  if (!t) fail_with_gdal(o.vector + ": cannot transform its coordinates to those of " + o.dem);
  return t;
}

// The line strings of a feature's geometry; fails for a geometry that is not made of lines.
std::vector<const OGRLineString*> lines_of(const OGRGeometry& geometry, GIntBig fid,
                                           std::vector<std::unique_ptr<OGRGeometry>>& keep) {
  // Flattening drops the Z and M variants, so a line string with heights is accepted like a plain
  // one.
  const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
  if (type == wkbLineString) return {geometry.toLineString()};
  if (type == wkbMultiLineString) {
    std::vector<const OGRLineString*> parts;
    for (const OGRLineString* part : *geometry.toMultiLineString()) parts.push_back(part);
    return parts;
  }
  if (type == wkbCircularString || type == wkbCompoundCurve || type == wkbMultiCurve) {
    // The straight-line version of a curve is a new geometry, and the returned pointers lead into
    // it. `keep` owns it, so the caller must hold `keep` for as long as it uses the lines.
    keep.emplace_back(geometry.getLinearGeometry());
    return lines_of(*keep.back(), fid, keep);
  }
  throw Failure("feature " + std::to_string(fid) + " is a " + geometry.getGeometryName() +
                ", not a line");
}

// segdrape looks up the cell of the single-precision position truncated toward zero.
bool inside(float position, int extent) {
  // With an extent of 10, 10.9 truncates to 10 and passes, while 11.0 and 0.9 fail. NaN fails the
  // first comparison and so counts as outside.
  return position >= 1.0f && std::trunc(position) <= static_cast<float>(extent);
}

// Names at most ten features, to keep the message short: 12 ids give the first ten and then " and
// 2 more".
std::string id_list(const std::vector<GIntBig>& ids) {
  std::string text;
  for (size_t k = 0; k < ids.size() && k < 10; ++k)
    text += (k ? ", " : "") + std::to_string(ids[k]);
  if (ids.size() > 10) text += " and " + std::to_string(ids.size() - 10) + " more";
  return text;
}

// Reads and checks all the input before it creates the directory or a file, so bad input leaves no
// output.
void run_segments(const SegmentsOptions& o) {
  DemRaster dem = open_dem(o.dem, o.band);
  check_grid_limit(dem, kSegdrapeLimit, "segdrape", "cut a window with gdal_translate -srcwin");
  const GridGeometry& g = dem.geometry;
  GDALDatasetUniquePtr source(GDALDataset::Open(
      o.vector.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
  if (!source) fail_with_gdal("cannot open vector " + o.vector);
  OGRLayer* layer = choose_layer(*source, o);
  auto transform = to_dem_crs(*layer, g, o);

  std::vector<GridSegment> segments;
  std::vector<GIntBig> outside_ids;
  // FALSE lets the driver answer -1 rather than scan the whole layer to count. No progress is then
  // shown until the loop ends.
  const GIntBig total = layer->GetFeatureCount(FALSE);
  GIntBig done = 0;
  for (const auto& feature : *layer) {
    if (total > 0) progress()(static_cast<double>(done++) / total, nullptr, nullptr);
    OGRGeometry* geometry = feature->GetGeometryRef();
    // A feature without a geometry adds no segment and is not reported as outside.
    if (geometry == nullptr || geometry->IsEmpty()) continue;
    // Transforms the geometry in place. It belongs to the feature held in memory, so the vector
    // source is not changed.
    if (transform && geometry->transform(transform.get()) != OGRERR_NONE) {
      fail_with_gdal("cannot transform feature " + std::to_string(feature->GetFID()));
    }
    // Declared outside the line loop because the lines of a curve point into the geometries it
    // holds.
    std::vector<std::unique_ptr<OGRGeometry>> keep;
    // A feature's segments wait here until all of them are known to be inside, so a feature is
    // written whole or not at all.
    std::vector<GridSegment> own;
    bool out = false;
    for (const OGRLineString* line : lines_of(*geometry, feature->GetFID(), keep)) {
      // A line of n vertices gives n - 1 segments. One with a single vertex, or none, gives no
      // segment.
      for (int k = 0; k + 1 < line->getNumPoints(); ++k) {
        const MapPoint a = grid_position(g, {line->getX(k), line->getY(k)});
        const MapPoint b = grid_position(g, {line->getX(k + 1), line->getY(k + 1)});
        // Narrowed to float before the test, so that the test sees the very values that are
        // stored. A position of 0.99999999 becomes 1.0f and passes, while 10.9999999 becomes 11.0f
        // and fails for an extent of 10.
        GridSegment s{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x),
                      static_cast<float>(b.y)};
        out = out || !inside(s.x1, g.width) || !inside(s.y1, g.height) || !inside(s.x2, g.width) ||
              !inside(s.y2, g.height);
        own.push_back(s);
      }
    }
    if (out) {
      outside_ids.push_back(feature->GetFID());
    } else {
      segments.insert(segments.end(), own.begin(), own.end());
    }
  }
  progress()(1.0, nullptr, nullptr);
  if (!outside_ids.empty()) {
    // The loop has gone through the whole layer by now, so a single message covers all the
    // features that reach outside.
    const std::string which = std::to_string(outside_ids.size()) +
                              " feature(s) reaching outside the grid of " + o.dem + " (ids " +
                              id_list(outside_ids) + ")";
    if (!o.skip_outside) throw Failure(which + "; --skip-outside leaves them out");
    note("left out " + which);
  }
  // The whole grid is read only now, after the lines have passed, so a bad line layer fails
  // without that cost.
  const std::vector<int32_t> elevations = segdrape_elevations(
      read_elevations(dem, {0, 0, g.width, g.height}, o.fill, progress()), g.width, o.dem);

  // Everything is checked; both files are complete before either takes its name.
  std::filesystem::create_directories(o.directory);
  // The directory must exist by now, since the temporary file is made in it. If a later step
  // throws before the commits, the destructors remove both temporary files.
  ReplacingFile segment_file(o.directory + "/MERVA.seg");
  ReplacingFile dem_file(o.directory + "/DEM.asc");
  write_segments(segment_file.temp_path(), segments);
  write_segdrape_dem(dem_file.temp_path(), elevations, g.width, g.height,
                     spacing_in_metres(g, std::nullopt));
  segment_file.commit();
  dem_file.commit();
  note("wrote " + o.directory + "/MERVA.seg (" + std::to_string(segments.size()) +
       " segments) and DEM.asc");
}

}  // namespace

void add_segments_command(CLI::App& app) {
  // The parser keeps references to these members after this function returns. The callback's copy
  // of the pointer keeps them alive until the command has run.
  auto o = std::make_shared<SegmentsOptions>();
  CLI::App* sub = app.add_subcommand(
      "segments", "Write MERVA.seg and DEM.asc for segdrape from a line layer and a DEM");
  sub->footer(
      "Write the lines of a vector layer as MERVA.seg for segdrape: one segment per pair of "
      "consecutive vertices, in grid positions of the DEM (x along a row, y the row number, "
      "both from 1). Lines are transformed to the DEM's coordinate system when both name one. "
      "A feature reaching outside the grid is an error that names it, unless --skip-outside. "
      "The DEM goes beside it as DEM.asc, as 'merva import --for segdrape' writes it, so that "
      "segdrape can run in that directory at once. Nothing is written after an error.");
  sub->add_option("VECTOR", o->vector, "Line layer (any format GDAL reads)")->required();
  sub->add_option("--dem", o->dem, "The elevation raster to drape the lines on")->required();
  sub->add_option("-b,--band", o->band, "Band of the DEM to read, from 1")->capture_default_str();
  sub->add_option("--fill", o->fill, "Elevation given to DEM cells without data");
  sub->add_option("-l,--layer", o->layer, "Layer to read (default: the first)");
  sub->add_option("-o,--output", o->directory, "Directory to write into (created if absent)")
      ->capture_default_str();
  sub->add_flag("--skip-outside", o->skip_outside,
                "Leave out, with a note, features reaching outside the grid");
  sub->callback([o] { run_segments(*o); });
}

}  // namespace merva
