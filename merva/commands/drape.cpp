// merva drape: every vertex of a line or point layer gets the elevation of the DEM under
// it, in-process and on a DEM of any size; lines may first gain vertices where they cross
// cell edges. The features stay whole with their attributes, their own coordinates and
// coordinate system (unless -t_srs asks for another); only their z is new.
#include <ogrsf_frmts.h>

#include <charconv>
#include <filesystem>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "dem_cells.h"
#include "dem_raster.h"
#include "drape_vertices.h"
#include "failure.h"
#include "gdal_conventions.h"
#include "line_layer.h"
#include "raster_options.h"
#include "rule_texts.h"
#include "vector_output.h"

namespace merva {

namespace {

struct DrapeOptions {
  std::string lines;
  std::string dem;
  std::string output;
  std::string format;
  std::vector<std::string> layers;
  std::vector<std::string> dataset_options;
  std::vector<std::string> layer_options;
  int band = 1;
  std::optional<double> nodata;
  bool densify = false;
  std::optional<double> densify_distance;
  std::string resampling = "nearest";
  std::string where, sql, dialect, new_name, target_crs;
  std::vector<double> window;  // -spat: xmin ymin xmax ymax
  std::optional<std::string> select;
  bool all_layers = false;
  bool update = false;
  bool length_3d = false, count_missing = false;
};

// Vertices looked up in one pass over the DEM's blocks: enough that a block is rarely
// read more than once, few enough that the features of a batch stay within a few
// hundred megabytes. Bilinear weighing reads four cells a vertex, and takes a quarter.
constexpr size_t kBatchVertices = size_t{1} << 21;

// The fields drape adds when asked.
constexpr const char* kLengthField = "length_3d";
constexpr const char* kMissingField = "z_missing";

// Features read and not yet written, and the map coordinates of their vertices in order.
struct Batch {
  std::vector<std::unique_ptr<OGRFeature>> features;
  std::vector<double> x, y;
  std::vector<uint8_t> added;  // 1 for a vertex densifying added
};

// The run's progress, from the start: reading a feature is half its share, writing it the
// other half, so that the bar moves while the first batch is read, looked up and written.
struct DrapeProgress {
  GIntBig total = 0;
  size_t read = 0, written = 0;

  // Counts one more feature read (or written) and tells GDAL's bar every 1024 of them.
  void step(size_t& count) {
    if ((++count & 1023) == 0 && total > 0) {
      progress()(static_cast<double>(read + written) / (2.0 * static_cast<double>(total)),
                 nullptr, nullptr);
    }
  }
};

// What the run tells at its end: vertices outside the DEM and over voids have no elevation.
struct Tally {
  size_t features = 0, vertices = 0, added = 0;
  Missing missing;
};

// One layer being draped: where its features come from and go, and how.
struct LayerRun {
  const DrapeOptions& o;
  LineLayer& lines;
  const GridGeometry& grid;
  CellReader& cells;
  VectorOutput& out;
  FeatureWriter& writer;
  ZSupport support;
  Densify densify;
  Interpolation interpolation;
  std::unique_ptr<OGRCoordinateTransformation> to_output;  // -t_srs, or null
  int length_field = -1, missing_field = -1;
};

// Fails for input drape does not take, saying what it takes.
[[noreturn]] void refuse(const std::string& lines, const std::string& what) {
  throw Failure(lines + ": " + what +
                "; drape takes LineString, MultiLineString, Point and MultiPoint features "
                "(make other geometries into lines first, e.g. with ogr2ogr -nlt "
                "MULTILINESTRING)");
}

// Adds a feature and its vertices (densified where asked) to the batch; fails for a
// geometry drape does not take.
void add_feature(Batch& batch, std::unique_ptr<OGRFeature> feature, const LayerRun& run) {
  if (OGRGeometry* geometry = feature->GetGeometryRef()) {
    if (!drape_takes(geometry->getGeometryType())) {
      refuse(run.o.lines, "feature " + std::to_string(feature->GetFID()) + " is a " +
                              geometry->getGeometryName());
    }
    const GeometryParts parts = parts_of(*geometry);
    for (OGRLineString* line : parts.lines) {
      if (run.densify.any()) densify_line(*line, run.densify, run.lines, run.grid, batch.added);
    }
    append_vertices(parts, batch.x, batch.y);
    batch.added.resize(batch.x.size(), 0);
  }
  batch.features.push_back(std::move(feature));
}

// Moves the vertices of `parts` from the layer's coordinates to -t_srs's, leaving their
// z as the DEM gave it; fails, naming the feature, when one cannot be transformed.
void to_output_crs(GeometryParts& parts, OGRCoordinateTransformation& to, GIntBig fid) {
  std::vector<double> x, y;
  append_vertices(parts, x, y);
  std::vector<int> ok(x.size(), TRUE);
  if (!x.empty()) to.Transform(static_cast<int>(x.size()), x.data(), y.data(), nullptr, ok.data());
  for (int done : ok) {
    if (!done) fail_with_gdal("cannot transform feature " + std::to_string(fid) + " to -t_srs");
  }
  size_t k = 0;
  for (OGRLineString* line : parts.lines) {
    for (int i = 0; i < line->getNumPoints(); ++i, ++k) line->setPoint(i, x[k], y[k], line->getZ(i));
  }
  for (OGRPoint* point : parts.points) point->setX(x[k]), point->setY(y[k++]);
}

// The length in three dimensions of the lines of `parts`: horizontally in the output's
// units, vertically in the DEM's.
double length_3d(const GeometryParts& parts) {
  double length = 0;
  for (const OGRLineString* line : parts.lines) {
    for (int i = 1; i < line->getNumPoints(); ++i) {
      const double dx = line->getX(i) - line->getX(i - 1), dy = line->getY(i) - line->getY(i - 1),
                   dz = line->getZ(i) - line->getZ(i - 1);
      length += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return length;
}

// Sets the fields drape adds to `feature`: its 3-D length (none for points, or where a
// vertex has no z) and the count of its vertices without z (none without geometry).
void set_added_fields(OGRFeature& feature, const LayerRun& run, size_t absent) {
  OGRGeometry* geometry = feature.GetGeometryRef();
  if (run.missing_field >= 0 && geometry != nullptr) {
    feature.SetField(run.missing_field, static_cast<GIntBig>(absent));
  }
  if (run.length_field < 0 || geometry == nullptr || absent > 0) return;
  const GeometryParts parts = parts_of(*geometry);
  if (!parts.lines.empty()) feature.SetField(run.length_field, length_3d(parts));
}

// Gives the batch's vertices their elevations (--nodata or NaN where they have none),
// writes its features and empties it.
void write_batch(Batch& batch, const std::vector<double>& z, LayerRun& run, Tally& tally,
                 DrapeProgress& shown) {
  const double missing = run.o.nodata.value_or(std::numeric_limits<double>::quiet_NaN());
  size_t k = 0;
  for (const auto& feature : batch.features) {
    std::unique_ptr<OGRGeometry> geometry(feature->StealGeometry());
    size_t absent = 0;
    if (geometry) {
      geometry->set3D(TRUE);
      GeometryParts parts = parts_of(*geometry);
      const size_t count = set_z(parts, z.data() + k, missing);
      for (size_t i = k; i < k + count; ++i) absent += std::isnan(z[i]);
      k += count;
      if (run.to_output) to_output_crs(parts, *run.to_output, feature->GetFID());
    }
    std::unique_ptr<OGRFeature> copy = run.writer.copy_of(*feature, std::move(geometry));
    set_added_fields(*copy, run, absent);
    run.writer.write(*copy);
    shown.step(shown.written);
  }
  tally.features += batch.features.size();
  batch = Batch();
}

// Fails before a missing z is written where the format cannot store it.
void check_missing_storable(const LayerRun& run, const Tally& tally) {
  const Missing& m = tally.missing;
  if (run.o.nodata || m.outside + m.voids == 0 || run.support.nan) return;
  throw Failure(run.out.path() + ": " + run.out.driver().GetDescription() +
                " cannot store a missing z (NaN); give --nodata VALUE for the vertices "
                "outside the DEM or over its voids");
}

// What the format of `out` keeps of z; fails when it keeps no line with its z.
ZSupport checked_z_support(VectorOutput& out, const std::vector<std::string>& layer_options) {
  const ZSupport support = out.z_support(layer_options);
  if (!support.failure.empty()) throw Failure(out.path() + ": " + support.failure);
  if (support.z) return support;
  throw Failure(out.path() + ": " + out.driver().GetDescription() +
                " does not keep 3-D lines with these options; write another format, e.g. .gpkg");
}

// Reads the features of the run's layer in batches, gives each batch's vertices their
// elevations and writes its features.
void drape_features(LayerRun& run, Tally& tally, DrapeProgress& shown) {
  const size_t batch_vertices =
      run.interpolation == Interpolation::bilinear ? kBatchVertices / 4 : kBatchVertices;
  Batch batch;
  run.lines.layer->ResetReading();
  for (bool more = true; more;) {
    std::unique_ptr<OGRFeature> feature = next_feature(run.lines);
    more = feature != nullptr;
    if (more) {
      add_feature(batch, std::move(feature), run);
      shown.step(shown.read);
    }
    if (batch.x.size() < batch_vertices && more) continue;
    const std::vector<double> z = vertex_elevations(batch.x, batch.y, batch.added, run.lines,
                                                    run.grid, run.cells, run.interpolation,
                                                    tally.missing);
    tally.vertices += batch.x.size();
    for (uint8_t a : batch.added) tally.added += a;
    check_missing_storable(run, tally);
    write_batch(batch, z, run, tally, shown);
    fail_if_interrupted();
  }
}

// Whether a layer declares a geometry drape may take: lines, points, or any.
bool declares_takeable(OGRLayer& layer) {
  const OGRwkbGeometryType type = layer.GetGeomType();
  return type != wkbNone && (wkbFlatten(type) == wkbUnknown || drape_takes(type));
}

// The layer, when it declares a geometry drape may take; fails otherwise.
OGRLayer& checked_layer(OGRLayer& layer, const std::string& lines) {
  if (declares_takeable(layer)) return layer;
  const OGRwkbGeometryType type = layer.GetGeomType();
  refuse(lines, std::string("its layer ") + layer.GetName() +
                    (type == wkbNone ? std::string(" has no geometry")
                                     : std::string(" holds ") + OGRGeometryTypeToName(type) +
                                           " features"));
}

// The layers -l names, with --all-layers every layer of lines, points or any geometry,
// and otherwise the first layer.
std::vector<OGRLayer*> chosen_layers(const DrapeOptions& o, GDALDataset& dataset) {
  std::vector<OGRLayer*> chosen;
  for (const std::string& name : o.layers) {
    OGRLayer* layer = dataset.GetLayerByName(name.c_str());
    if (layer == nullptr) throw Failure(o.lines + ": has no layer " + name);
    chosen.push_back(&checked_layer(*layer, o.lines));
  }
  for (int k = 0; o.all_layers && k < dataset.GetLayerCount(); ++k) {
    if (declares_takeable(*dataset.GetLayer(k))) chosen.push_back(dataset.GetLayer(k));
  }
  if (o.layers.empty() && !o.all_layers) chosen.push_back(&checked_layer(*dataset.GetLayer(0), o.lines));
  if (chosen.empty()) throw Failure(o.lines + ": has no layer of lines or points");
  return chosen;
}

// -where and -spat on a layer; fails when GDAL does not take the expression.
void filter_layer(const DrapeOptions& o, OGRLayer& layer) {
  if (!o.where.empty() && layer.SetAttributeFilter(o.where.c_str()) != OGRERR_NONE) {
    fail_with_gdal("-where " + o.where);
  }
  if (o.window.size() == 4) layer.SetSpatialFilterRect(o.window[0], o.window[1], o.window[2], o.window[3]);
}

// The result layer of -sql, released when done.
class SqlResult {
 public:
  SqlResult(GDALDataset& dataset, const DrapeOptions& o) : dataset_(dataset) {
    layer_ = dataset.ExecuteSQL(o.sql.c_str(), nullptr, o.dialect.empty() ? nullptr : o.dialect.c_str());
    if (layer_ == nullptr) fail_with_gdal("-sql " + o.sql);
  }
  ~SqlResult() { dataset_.ReleaseResultSet(layer_); }
  SqlResult(const SqlResult&) = delete;
  SqlResult& operator=(const SqlResult&) = delete;
  OGRLayer& layer() { return *layer_; }

 private:
  GDALDataset& dataset_;
  OGRLayer* layer_ = nullptr;
};

// The indexes of the fields -select names, in its order; none without -select.
std::optional<std::vector<int>> selected_fields(const DrapeOptions& o, OGRLayer& layer) {
  if (!o.select) return std::nullopt;
  std::vector<int> fields;
  const CPLStringList names(CSLTokenizeStringComplex(o.select->c_str(), " ,", FALSE, FALSE));
  for (int k = 0; k < names.size(); ++k) {
    const int index = layer.GetLayerDefn()->GetFieldIndex(names[k]);
    if (index < 0) {
      throw UsageFailure(std::string("-select: layer ") + layer.GetName() + " has no field " +
                         names[k]);
    }
    fields.push_back(index);
  }
  return fields;
}

// The coordinate system of -t_srs, in the traditional GIS axis order; fails when GDAL
// does not know it.
OGRSpatialReference target_crs(const std::string& given) {
  OGRSpatialReference crs;
  if (crs.SetFromUserInput(given.c_str()) != OGRERR_NONE) {
    throw UsageFailure("-t_srs " + given + ": not a coordinate system GDAL knows");
  }
  crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return crs;
}

// From the layer's coordinates to -t_srs's; fails when the layer has no coordinate
// system or the transformation cannot be made.
std::unique_ptr<OGRCoordinateTransformation> output_transformation(
    OGRLayer& layer, const OGRSpatialReference& target, const DrapeOptions& o) {
  const OGRSpatialReference* from = layer.GetSpatialRef();
  if (from == nullptr) {
    throw Failure(o.lines + ": its layer " + layer.GetName() +
                  " names no coordinate system to transform to -t_srs from");
  }
  OGRSpatialReference source = *from;
  source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> to(OGRCreateCoordinateTransformation(&source, &target));
  if (!to) fail_with_gdal(o.lines + ": cannot transform its coordinates to -t_srs " + o.target_crs);
  return to;
}

// Adds a field of `type` named `name` to the writer's layer; its index.
int add_field(FeatureWriter& writer, const char* name, OGRFieldType type, const std::string& path) {
  OGRFieldDefn field(name, type);
  if (writer.layer().CreateField(&field) != OGRERR_NONE) fail_with_gdal("cannot write " + path);
  return writer.layer().GetLayerDefn()->GetFieldIndex(name);
}

// What the whole run shares: the DEM, its cells and the output.
struct RunShared {
  DemRaster& dem;
  CellReader& cells;
  VectorOutput& out;
  DrapeProgress shown;  // its total: features of all layers, or -1 when a layer cannot tell cheaply
};

// Drapes `source` (of lines.dataset, or -sql's result) into a layer of the output.
void drape_layer(const DrapeOptions& o, LineLayer& lines, OGRLayer& source, RunShared& shared,
                 Tally& tally) {
  use_layer(lines, source, shared.dem.geometry, o.dem);
  const std::string name = o.new_name.empty() ? std::string(source.GetName()) : o.new_name;
  if (o.update) shared.out.drop_layer(name, overwrite_given());
  const std::vector<std::string> layer_options =
      layer_options_for(shared.out.driver(), &source, o.layer_options);
  const ZSupport support = checked_z_support(shared.out, layer_options);
  const std::optional<std::vector<int>> fields = selected_fields(o, source);
  std::optional<OGRSpatialReference> target;
  if (!o.target_crs.empty()) target = target_crs(o.target_crs);
  FeatureWriter writer(shared.out, source.GetLayerDefn(), name, OGR_GT_SetZ(source.GetGeomType()),
                       target ? &*target : source.GetSpatialRef(), layer_options,
                       fields ? &*fields : nullptr);
  LayerRun run{o, lines, shared.dem.geometry, shared.cells, shared.out, writer, support,
               Densify{o.densify || o.densify_distance, o.densify_distance},
               o.resampling == "bilinear" ? Interpolation::bilinear : Interpolation::nearest,
               nullptr};
  if (target) run.to_output = output_transformation(source, *target, o);
  if (o.length_3d) run.length_field = add_field(writer, kLengthField, OFTReal, o.output);
  if (o.count_missing) run.missing_field = add_field(writer, kMissingField, OFTInteger, o.output);
  drape_features(run, tally, shared.shown);
  writer.finish();
}

// The fewest digits that read back to `v`.
std::string shortest_text(double v) {
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// "3 features, 10 vertices; 2 outside dem.tif and 2 over its voids have z = NaN".
std::string tally_text(const Tally& t, const DrapeOptions& o) {
  std::string text =
      std::to_string(t.features) + " features, " + std::to_string(t.vertices) + " vertices";
  if (o.densify || o.densify_distance) text += " (" + std::to_string(t.added) + " added)";
  const Missing& m = t.missing;
  if (m.outside + m.voids == 0) return text;
  return text + "; " + std::to_string(m.outside) + " outside " + o.dem + " and " +
         std::to_string(m.voids) +
         " over its voids have z = " + (o.nodata ? shortest_text(*o.nodata) : std::string("NaN"));
}

// Fails for options that do not go together.
void check_options(const DrapeOptions& o) {
  if (!o.sql.empty() && (!o.layers.empty() || o.all_layers)) {
    throw UsageFailure("-sql drapes its result: -l and --all-layers are not taken with it");
  }
  if (!o.layers.empty() && o.all_layers) throw UsageFailure("-l and --all-layers exclude each other");
  if (!o.dialect.empty() && o.sql.empty()) throw UsageFailure("-dialect goes with -sql");
  if (o.densify_distance && !(*o.densify_distance > 0 && std::isfinite(*o.densify_distance))) {
    throw UsageFailure("--densify-distance must be a positive distance");
  }
  if (o.update && (!o.format.empty() || !o.dataset_options.empty())) {
    throw UsageFailure("-update writes into an existing file: -of and -dsco are not taken");
  }
}

// The output: a new dataset, or with -update a GeoPackage or SQLite file that gains the
// draped layers.
std::unique_ptr<VectorOutput> open_output(const DrapeOptions& o, const DemRaster& dem,
                                          const LineLayer& lines) {
  std::vector<std::string> inputs = dataset_files(*dem.dataset);
  if (o.update) return std::make_unique<VectorOutput>(o.output, VectorOutput::Update{}, inputs);
  for (const std::string& file : dataset_files(*lines.dataset)) inputs.push_back(file);
  return std::make_unique<VectorOutput>(o.output, o.format, o.dataset_options, inputs);
}

// Drapes every layer chosen into the output, which takes its place once all are written.
void run_drape(DrapeOptions o) {
  check_options(o);
  DemRaster dem = open_dem(o.dem, o.band);
  LineLayer lines =
      open_line_layer(o.lines, o.layers.empty() ? "" : o.layers[0], dem.geometry, o.dem);
  std::optional<SqlResult> sql;
  if (!o.sql.empty()) sql.emplace(*lines.dataset, o);
  const std::vector<OGRLayer*> layers =
      sql ? std::vector<OGRLayer*>{&checked_layer(sql->layer(), o.lines)} : chosen_layers(o, *lines.dataset);
  if (layers.size() > 1 && !o.new_name.empty()) {
    throw UsageFailure("-nln names one layer, and " + o.lines + " has " +
                       std::to_string(layers.size()) + " to drape; choose one with -l");
  }
  std::unique_ptr<VectorOutput> out = open_output(o, dem, lines);
  CellReader cells(dem);
  RunShared shared{dem, cells, *out};
  for (OGRLayer* layer : layers) {
    filter_layer(o, *layer);
    const GIntBig count = layer->GetFeatureCount(FALSE);
    shared.shown.total = count < 0 || shared.shown.total < 0 ? -1 : shared.shown.total + count;
  }
  Tally tally;
  for (OGRLayer* layer : layers) drape_layer(o, lines, *layer, shared, tally);
  progress()(1.0, nullptr, nullptr);
  out->commit();
  note("wrote " + o.output + ": " + tally_text(tally, o));
}

}  // namespace

void add_drape_command(CLI::App& app) {
  auto o = std::make_shared<DrapeOptions>();
  CLI::App* sub = app.add_subcommand(
      "drape", "Give every vertex of a line or point layer the elevation of the DEM under it");
  sub->footer(
      "Drape lines and points on a DEM of any size, in one step: every vertex of every "
      "LineString, MultiLineString, Point and MultiPoint gets as z the value of the DEM cell "
      "that contains it, as the raster holds it (segdrape's rule: the grid position truncated "
      "to its cell, so a vertex on a cell border takes the cell to its right or below), or "
      "with -r bilinear the value weighed between the four cell centres around it. "
      "--densify first adds a vertex wherever a segment crosses a cell edge, so that the line "
      "follows the ground. The features keep their coordinates, coordinate system, "
      "attributes and ids (where the format keeps ids); they are transformed to the DEM's "
      "coordinate system only to find their cells. A vertex outside the DEM or over a void "
      "(no data in the band's mask, or not finite) gets z = NaN, or --nodata, and the run "
      "tells how many did. " + std::string(merva_rules::nan_formats) +
      " A feature without geometry is copied as it is; any other geometry "
      "is an error. The output appears only once complete; -update adds layers to a "
      "GeoPackage or SQLite file, which stays as it was until then.");
  sub->add_option("LINES", o->lines, "Line or point layers (any vector format GDAL reads)")
      ->required();
  sub->add_option("--dem", o->dem, "The elevation raster (any format GDAL reads)")->required();
  sub->add_option("-o,--output", o->output, "Layers to write")->required();
  add_vector_format_option(*sub, o->format);
  add_dataset_creation_options(*sub, o->dataset_options);
  add_layer_creation_options(*sub, o->layer_options);
  add_band_option(*sub, o->band);
  sub->add_option("-l,--layer", o->layers,
                  "Layer of LINES to drape (repeatable; default: the first)")
      ->allow_extra_args(false);
  sub->add_flag("--all-layers", o->all_layers, "Drape every layer of lines or points of LINES");
  sub->add_option("--nodata", o->nodata,
                  "z of vertices outside the DEM or over its voids (default: NaN)");
  sub->add_flag("--densify", o->densify,
                "Add a vertex wherever a segment crosses a cell edge of the DEM");
  sub->add_option("--densify-distance", o->densify_distance,
                  "Also add vertices so that none are farther apart than D (layer units)");
  sub->add_option("-r", o->resampling, "nearest (the cell's value, default) or bilinear")
      ->check(CLI::IsMember({"nearest", "bilinear"}));
  sub->add_option("--where", o->where, "Drape only the features of this attribute filter");
  sub->add_option("--sql", o->sql, "Drape the result of this SQL statement on LINES");
  sub->add_option("--dialect", o->dialect, "SQL dialect of -sql (OGRSQL, SQLITE...)");
  sub->add_option("--spat", o->window, "Drape only the features in xmin ymin xmax ymax")
      ->expected(4)
      ->allow_extra_args(false);
  sub->add_option("--select", o->select, "Fields to keep, separated by commas (\"\": none)");
  sub->add_option("--nln", o->new_name, "Name of the layer written");
  sub->add_option("--t_srs", o->target_crs, "Coordinate system of the output (z from the DEM)");
  sub->add_flag("--update", o->update, "Add the layers to an existing GeoPackage or SQLite file");
  sub->add_flag("--length-3d", o->length_3d, "Add the field length_3d, each line's 3-D length");
  sub->add_flag("--count-missing", o->count_missing,
                "Add the field z_missing, each feature's count of vertices without z");
  sub->callback([o] { run_drape(*o); });
}

}  // namespace merva
