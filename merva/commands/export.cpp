// merva export: segdrape's "segdrape.dat" as 3-D lines in map coordinates. Alone, one line
// per segment at the two-decimal grid positions the file holds; given the lines that
// `merva segments` read, those whole features with their own coordinates and attributes.
// Either way a vertex over a void of the DEM has no elevation, whatever --fill put there.
#include <ogrsf_frmts.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "raster_options.h"
#include "console.h"
#include "dem_cells.h"
#include "dem_raster.h"
#include "failure.h"
#include "program_files.h"
#include "line_layer.h"
#include "terrain/drape.h"
#include "vector_output.h"

namespace merva {

namespace {

struct ExportOptions {
  std::string draped = terrain::kDrapedFile;
  std::string dem;
  std::string output;
  std::string layer = "draped";
  std::string format;
  std::vector<std::string> dataset_options;
  std::vector<std::string> layer_options;
  int band = 1;
  std::string lines;
  std::string lines_layer;
};

// The DEM segdrape draped on, and which of its cells are voids.
struct DrapedGrid {
  const GridGeometry& geometry;
  std::vector<uint8_t> voids;
  bool is_void(int32_t column, int32_t row) const {
    return voids[static_cast<size_t>(row - 1) * geometry.width + (column - 1)] != 0;
  }
};

// The cells in `extent` that segdrape may have looked up for a recorded position. The
// record rounds segdrape's position to two decimals, so a whole number may stand for a
// position just below it, in the cell before.
std::vector<int32_t> recorded_cells(double recorded, int extent) {
  std::vector<int32_t> cells;
  for (double p : {recorded - 0.005, recorded + 0.005}) {
    const int32_t cell = terrain::cell_index(static_cast<float>(p));
    if (terrain::cell_in_extent(cell, extent) && (cells.empty() || cells.back() != cell)) {
      cells.push_back(cell);
    }
  }
  return cells;
}

// Whether a recorded end of a segment may lie over a void: then its elevation is the
// --fill of `merva segments`, not one of the DEM.
bool may_be_void(const DrapedGrid& grid, double x, double y) {
  for (int32_t row : recorded_cells(y, grid.geometry.height)) {
    for (int32_t column : recorded_cells(x, grid.geometry.width)) {
      if (grid.is_void(column, row)) return true;
    }
  }
  return false;
}

// An elevation attribute, empty when the elevation is missing.
void set_elevation(OGRFeature& feature, const char* name, std::optional<int32_t> z) {
  const int field = feature.GetFieldIndex(name);
  if (z.has_value()) {
    feature.SetField(field, z.value_or(0));
  } else {
    feature.SetFieldNull(field);
  }
}

// One feature per segment: a 3-D line when both elevations are known, a 2-D line when one
// is missing (overflowed segdrape's field, or over a void), with the elevations also as
// attributes (empty when missing).
void write_segment(FeatureWriter& writer, const DrapedGrid& grid, const DrapedSegment& s,
                   int number) {
  const std::optional<int32_t> z1 = may_be_void(grid, s.x1, s.y1) ? std::nullopt : s.z1;
  const std::optional<int32_t> z2 = may_be_void(grid, s.x2, s.y2) ? std::nullopt : s.z2;
  OGRFeature feature(writer.layer().GetLayerDefn());
  feature.SetField("segment", number);
  const MapPoint a = map_point(grid.geometry, {s.x1, s.y1});
  const MapPoint b = map_point(grid.geometry, {s.x2, s.y2});
  auto line = std::make_unique<OGRLineString>();
  if (z1 && z2) {
    line->addPoint(a.x, a.y, *z1);
    line->addPoint(b.x, b.y, *z2);
  } else {
    line->addPoint(a.x, a.y);
    line->addPoint(b.x, b.y);
  }
  set_elevation(feature, "z1", z1);
  set_elevation(feature, "z2", z2);
  feature.SetGeometryDirectly(line.release());
  writer.write(feature);
}

void export_segments(VectorOutput& out, const DrapedGrid& grid,
                     const std::vector<DrapedSegment>& segments, const ExportOptions& o) {
  const OGRSpatialReference* crs = grid.geometry.crs.IsEmpty() ? nullptr : &grid.geometry.crs;
  FeatureWriter writer(out, nullptr, o.layer, wkbLineString25D, crs,
                       layer_options_for(out.driver(), nullptr, o.layer_options));
  for (const char* name : {"segment", "z1", "z2"}) {
    OGRFieldDefn field(name, OFTInteger);
    if (writer.layer().CreateField(&field) != OGRERR_NONE)
      fail_with_gdal("cannot write " + o.output);
  }
  for (size_t k = 0; k < segments.size(); ++k) {
    write_segment(writer, grid, segments[k], static_cast<int>(k + 1));
    if (k % 4096 == 0) progress()(static_cast<double>(k) / segments.size(), nullptr, nullptr);
  }
  writer.finish();
  note("wrote " + o.output + ": " + std::to_string(segments.size()) + " lines");
}

// The records of segdrape.dat in the order `merva segments` wrote the segments, and the
// next one to use.
struct RecordCursor {
  const std::vector<DrapedSegment>& records;
  const std::string& name;
  size_t next = 0;
};

// Fails unless the recorded position `recorded` is segdrape's two-decimal rounding of
// `position`: otherwise segdrape.dat does not come from these lines.
void check_recorded(const RecordCursor& c, size_t record, double recorded, float position) {
  if (std::fabs(recorded - position) <= 0.0051) return;
  throw Failure(c.name + ": record " + std::to_string(record + 1) +
                " is not at the grid position of the segment that the lines give it (" +
                std::to_string(recorded) + " instead of " + std::to_string(position) +
                "); was it draped from these lines on this DEM?");
}

// The elevation of vertex `k` of a line of `n` vertices whose first segment is record
// `first`: the start of record first + k, the last vertex the end of the last record.
// NaN over a void and where segdrape's field overflowed.
double vertex_elevation(const RecordCursor& c, const DrapedGrid& grid, size_t first, int k, int n,
                        GridPoint p) {
  const bool end = k == n - 1;
  const size_t record = first + (end ? k - 1 : k);
  const DrapedSegment& s = c.records[record];
  check_recorded(c, record, end ? s.x2 : s.x1, p.x);
  check_recorded(c, record, end ? s.y2 : s.y1, p.y);
  const std::optional<int32_t> z = end ? s.z2 : s.z1;
  if (!z || grid.is_void(terrain::cell_index(p.x), terrain::cell_index(p.y))) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return *z;
}

// A feature's lines with the elevations of its records (all NaN for a feature that
// `merva segments --skip-outside` left out), as one geometry of the feature's kind.
std::unique_ptr<OGRGeometry> draped_geometry(FeatureLines& lines, const OGRGeometry& original,
                                             RecordCursor& c, const DrapedGrid& grid,
                                             size_t& missing) {
  for (size_t i = 0; i < lines.lines.size(); ++i) {
    OGRLineString& line = *lines.lines[i];
    const int n = line.getNumPoints();
    if (!lines.outside && n > 1 && c.next + n - 1 > c.records.size()) {
      throw Failure(c.name + ": holds fewer records than the lines have segments");
    }
    line.set3D(TRUE);
    for (int k = 0; k < n; ++k) {
      const double z = lines.outside || n < 2
                           ? std::numeric_limits<double>::quiet_NaN()
                           : vertex_elevation(c, grid, c.next, k, n, lines.positions[i][k]);
      missing += std::isnan(z);
      line.setZ(k, z);
    }
    if (!lines.outside && n > 1) c.next += n - 1;
  }
  const OGRwkbGeometryType kind = wkbFlatten(original.getGeometryType());
  if (kind != wkbMultiLineString && kind != wkbMultiCurve) return std::move(lines.lines.front());
  auto multi = std::make_unique<OGRMultiLineString>();
  for (auto& line : lines.lines) multi->addGeometryDirectly(line.release());
  return multi;
}

void export_lines(VectorOutput& out, const DrapedGrid& grid,
                  const std::vector<DrapedSegment>& records, const ExportOptions& o) {
  LineLayer source = open_line_layer(o.lines, o.lines_layer, grid.geometry, o.dem);
  OGRLayer& layer = *source.layer;
  const std::vector<std::string> layer_options =
      layer_options_for(out.driver(), &layer, o.layer_options);
  const ZSupport support = out.z_support(layer_options);
  FeatureWriter writer(out, layer.GetLayerDefn(), o.layer,
                       OGR_GT_SetZ(OGR_GT_GetLinear(layer.GetGeomType())), layer.GetSpatialRef(),
                       layer_options);
  RecordCursor cursor{records, o.draped};
  size_t features = 0, missing = 0;
  layer.ResetReading();
  while (std::unique_ptr<OGRFeature> feature = next_feature(source)) {
    const OGRGeometry* geometry = feature->GetGeometryRef();
    std::unique_ptr<OGRGeometry> draped;
    if (geometry != nullptr && !geometry->IsEmpty()) {
      FeatureLines lines = feature_lines(*feature, source, grid.geometry);
      draped = draped_geometry(lines, *geometry, cursor, grid, missing);
    } else if (geometry != nullptr) {
      draped.reset(geometry->clone());
    }
    writer.write(*feature, std::move(draped));
    ++features;
  }
  if (cursor.next != records.size()) {
    throw Failure(o.draped + ": holds " + std::to_string(records.size()) +
                  " records, but the lines of " + o.lines + " have " + std::to_string(cursor.next) +
                  " segments");
  }
  if (missing > 0 && !support.nan) {
    throw Failure(o.output + ": " + out.driver().GetDescription() +
                  " cannot store a missing z (NaN); write another format, e.g. .gpkg");
  }
  writer.finish();
  note("wrote " + o.output + ": " + std::to_string(features) + " features" +
       (missing > 0 ? "; " + std::to_string(missing) + " vertices without elevation have z = NaN"
                    : std::string()));
}

void run_export(const ExportOptions& o) {
  DemRaster dem = open_dem(o.dem, o.band);
  check_grid_limit(dem, kSegdrapeLimit, "segdrape", "give the DEM that the lines were draped on");
  const std::vector<DrapedSegment> segments = read_draped_segments(o.draped);
  const DrapedGrid grid{dem.geometry, void_cells(dem)};
  std::vector<std::string> inputs = dataset_files(*dem.dataset);
  inputs.push_back(o.draped);
  if (!o.lines.empty()) inputs.push_back(o.lines);
  VectorOutput out(o.output, o.format, o.dataset_options, inputs);
  if (o.lines.empty()) {
    export_segments(out, grid, segments, o);
  } else {
    export_lines(out, grid, segments, o);
  }
  progress()(1.0, nullptr, nullptr);
  out.commit();
}

}  // namespace

void add_export_command(CLI::App& app) {
  auto o = std::make_shared<ExportOptions>();
  CLI::App* sub = app.add_subcommand("export", "Write segdrape's segdrape.dat as 3-D lines");
  sub->footer(
      "Write segdrape's output as 3-D lines. Alone, one feature per segment in the DEM's map "
      "coordinates, rebuilt from the two-decimal grid positions of segdrape.dat, with its "
      "number and elevations (z1, z2) as attributes; an elevation that is missing leaves "
      "its attribute empty and the line 2-D. With --lines, the features 'merva segments' "
      "read, whole, with their own coordinates, coordinate system and attributes, each "
      "vertex with the elevation segdrape gave it; a missing one is NaN. An elevation is "
      "missing where segdrape's field overflowed (*****) and where the vertex lies over a "
      "void of the DEM (no data in its mask, or not finite), whatever 'merva segments "
      "--fill' put there. 'merva drape' does all this in one step, at full precision.");
  sub->add_option("DRAPED", o->draped, "segdrape's output")->capture_default_str();
  sub->add_option("--dem", o->dem, "The elevation raster the lines were draped on")->required();
  add_band_option(*sub, o->band);
  sub->add_option("-o,--output", o->output, "Lines to write")->required();
  add_vector_format_option(*sub, o->format);
  add_dataset_creation_options(*sub, o->dataset_options);
  add_layer_creation_options(*sub, o->layer_options);
  sub->add_option("-l,--layer", o->layer, "Name of the layer to write")->capture_default_str();
  sub->add_option("--lines", o->lines, "The line layer 'merva segments' read: write it whole");
  sub->add_option("--lines-layer", o->lines_layer, "Layer of --lines (default: the first)");
  sub->callback([o] { run_export(*o); });
}

}  // namespace merva
