// merva drape: every vertex of a line layer gets the elevation of the DEM cell under it,
// in-process and on a DEM of any size. The lines stay whole features with their
// attributes, their own coordinates and coordinate system; only their z is new.
#include "terrain/drape.h"

#include <ogrsf_frmts.h>

#include <charconv>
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
#include "line_layer.h"
#include "rule_texts.h"
#include "vector_output.h"

namespace merva {

namespace {

struct DrapeOptions {
  std::string lines;
  std::string dem;
  std::string output;
  std::string format;
  std::string layer;
  std::vector<std::string> dataset_options;
  std::vector<std::string> layer_options;
  int band = 1;
  std::optional<double> nodata;
};

// Vertices looked up in one pass over the DEM's blocks: enough that a block is rarely
// read more than once, few enough that the features of a batch stay within a few
// hundred megabytes.
constexpr size_t kBatchVertices = size_t{1} << 21;

// Features read and not yet written, and the map coordinates of their vertices in order.
struct Batch {
  std::vector<std::unique_ptr<OGRFeature>> features;
  std::vector<double> x, y;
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
  size_t features = 0, vertices = 0, outside = 0, voids = 0;
};

// The line strings of a line geometry, in order.
std::vector<OGRLineString*> lines_of(OGRGeometry& geometry) {
  if (wkbFlatten(geometry.getGeometryType()) == wkbLineString) return {geometry.toLineString()};
  std::vector<OGRLineString*> parts;
  for (OGRLineString* part : *geometry.toMultiLineString()) parts.push_back(part);
  return parts;
}

// Fails for input that is not lines, saying what drape takes.
[[noreturn]] void refuse(const std::string& lines, const std::string& what) {
  throw Failure(lines + ": " + what +
                "; drape takes LineString and MultiLineString features (make other "
                "geometries into lines first, e.g. with ogr2ogr -nlt MULTILINESTRING)");
}

// Adds a feature and its vertices to the batch; fails for a geometry that is not a line.
void add_feature(Batch& batch, std::unique_ptr<OGRFeature> feature, const std::string& name) {
  if (OGRGeometry* geometry = feature->GetGeometryRef()) {
    if (!is_line_type(geometry->getGeometryType())) {
      refuse(name, "feature " + std::to_string(feature->GetFID()) + " is a " +
                       geometry->getGeometryName());
    }
    for (const OGRLineString* line : lines_of(*geometry)) {
      for (int k = 0; k < line->getNumPoints(); ++k) {
        batch.x.push_back(line->getX(k));
        batch.y.push_back(line->getY(k));
      }
    }
  }
  batch.features.push_back(std::move(feature));
}

// The elevation of each vertex of the batch, NaN where it has none: a vertex outside the
// grid (or whose coordinates cannot be transformed) or over a void.
std::vector<double> batch_elevations(Batch& batch, const LineLayer& lines, const GridGeometry& g,
                                     CellReader& cells, Tally& tally) {
  const size_t n = batch.x.size();
  std::vector<int> transformed(n, TRUE);
  if (lines.to_dem && n > 0) {
    lines.to_dem->Transform(static_cast<int>(n), batch.x.data(), batch.y.data(), nullptr,
                            transformed.data());
  }
  std::vector<double> z(n, std::numeric_limits<double>::quiet_NaN());
  std::vector<CellRequest> requests;
  requests.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    // segdrape's rule: the single-precision grid position truncated to its cell.
    const GridPoint p = grid_point(g, {batch.x[k], batch.y[k]});
    const int32_t column = terrain::cell_index(p.x), row = terrain::cell_index(p.y);
    if (!transformed[k] || !terrain::cell_in_extent(column, g.width) ||
        !terrain::cell_in_extent(row, g.height)) {
      ++tally.outside;
      continue;
    }
    requests.push_back(cells.request(column - 1, row - 1, k));
  }
  cells.read(requests, z);
  for (const CellRequest& r : requests) tally.voids += std::isnan(z[r.slot]);
  tally.vertices += n;
  return z;
}

// Gives the batch's vertices their elevations (`missing` where they have none), writes its
// features and empties it.
void write_batch(Batch& batch, const std::vector<double>& z, double missing, FeatureWriter& writer,
                 Tally& tally, DrapeProgress& shown) {
  size_t k = 0;
  for (const auto& feature : batch.features) {
    std::unique_ptr<OGRGeometry> geometry(feature->StealGeometry());
    if (geometry) {
      geometry->set3D(TRUE);
      for (OGRLineString* line : lines_of(*geometry)) {
        for (int i = 0; i < line->getNumPoints(); ++i, ++k) {
          line->setZ(i, std::isnan(z[k]) ? missing : z[k]);
        }
      }
    }
    writer.write(*feature, std::move(geometry));
    shown.step(shown.written);
  }
  tally.features += batch.features.size();
  batch = Batch();
}

// Fails before a missing z is written where the format cannot store it.
void check_missing_storable(VectorOutput& out, const DrapeOptions& o, const Tally& tally,
                            const ZSupport& support) {
  if (o.nodata || tally.outside + tally.voids == 0 || support.nan) return;
  throw Failure(out.path() + ": " + out.driver().GetDescription() +
                " cannot store a missing z (NaN); give --nodata VALUE for the vertices "
                "outside the DEM or over its voids");
}

// What the format of `out` keeps of z; fails when it keeps no line with its z.
ZSupport checked_z_support(VectorOutput& out, const std::vector<std::string>& layer_options) {
  const ZSupport support = out.z_support(layer_options);
  if (support.z) return support;
  throw Failure(out.path() + ": " + out.driver().GetDescription() +
                " does not keep 3-D lines with these options; write another format, e.g. .gpkg");
}

// The layer of `lines`; fails when it declares a geometry type that is not a line.
OGRLayer& line_layer_checked(const LineLayer& lines) {
  const OGRwkbGeometryType type = lines.layer->GetGeomType();
  if (wkbFlatten(type) != wkbUnknown && !is_line_type(type)) {
    refuse(lines.name, std::string("its layer ") + lines.layer->GetName() + " holds " +
                           OGRGeometryTypeToName(type) + " features");
  }
  return *lines.layer;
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
  if (t.outside + t.voids == 0) return text;
  return text + "; " + std::to_string(t.outside) + " outside " + o.dem + " and " +
         std::to_string(t.voids) +
         " over its voids have z = " + (o.nodata ? shortest_text(*o.nodata) : std::string("NaN"));
}

// Reads the lines in batches, gives each batch's vertices their elevations and writes
// its features; the output takes its name once all are written.
void run_drape(const DrapeOptions& o) {
  DemRaster dem = open_dem(o.dem, o.band);
  LineLayer lines = open_line_layer(o.lines, o.layer, dem.geometry, o.dem);
  OGRLayer& source = line_layer_checked(lines);
  std::vector<std::string> inputs = dataset_files(*dem.dataset);
  for (const std::string& file : dataset_files(*lines.dataset)) inputs.push_back(file);
  VectorOutput out(o.output, o.format, o.dataset_options, inputs);
  const std::vector<std::string> layer_options =
      layer_options_for(out.driver(), &source, o.layer_options);
  const ZSupport support = checked_z_support(out, layer_options);
  FeatureWriter writer(out, source.GetLayerDefn(), source.GetName(),
                       OGR_GT_SetZ(source.GetGeomType()), source.GetSpatialRef(), layer_options);
  CellReader cells(dem);
  const double missing = o.nodata.value_or(std::numeric_limits<double>::quiet_NaN());
  DrapeProgress shown;
  shown.total = source.GetFeatureCount(FALSE);
  Tally tally;
  Batch batch;
  source.ResetReading();
  for (bool more = true; more;) {
    std::unique_ptr<OGRFeature> feature = next_feature(lines);
    more = feature != nullptr;
    if (more) {
      add_feature(batch, std::move(feature), o.lines);
      shown.step(shown.read);
    }
    if (batch.x.size() < kBatchVertices && more) continue;
    const std::vector<double> z = batch_elevations(batch, lines, dem.geometry, cells, tally);
    check_missing_storable(out, o, tally, support);
    write_batch(batch, z, missing, writer, tally, shown);
    if (ending_signal() != 0) {
      throw Failure("interrupted by signal " + std::to_string(ending_signal()));
    }
  }
  writer.finish();
  progress()(1.0, nullptr, nullptr);
  out.commit();
  note("wrote " + o.output + ": " + tally_text(tally, o));
}

}  // namespace

void add_drape_command(CLI::App& app) {
  auto o = std::make_shared<DrapeOptions>();
  CLI::App* sub = app.add_subcommand(
      "drape", "Give every vertex of a line layer the elevation of the DEM cell under it");
  sub->footer(
      "Drape lines on a DEM of any size, in one step: every vertex of every LineString and "
      "MultiLineString gets as z the value of the DEM cell that contains it, as the raster "
      "holds it (segdrape's rule: the grid position truncated to its cell, so a vertex on a "
      "cell border takes the cell to its right or below). The lines keep their coordinates, "
      "coordinate system, attributes and feature ids (where the format keeps ids); they are "
      "transformed to the DEM's coordinate system only to find their cells. A vertex outside "
      "the DEM or over a void (no data in the band's mask, or not finite) gets z = NaN, or "
      "--nodata, and the run tells how many did. " + std::string(merva_rules::nan_formats) +
      " A feature without geometry is copied as it is; any other geometry is an error. The "
      "output appears only once complete.");
  sub->add_option("LINES", o->lines, "Line layer (any vector format GDAL reads)")->required();
  sub->add_option("--dem", o->dem, "The elevation raster (any format GDAL reads)")->required();
  sub->add_option("-o,--output", o->output, "Lines to write")->required();
  add_vector_format_option(*sub, o->format);
  sub->add_option("--dsco", o->dataset_options, "Dataset creation option NAME=VALUE (repeatable)")
      ->check(name_value_check())
      ->allow_extra_args(false);
  sub->add_option("--lco", o->layer_options, "Layer creation option NAME=VALUE (repeatable)")
      ->check(name_value_check())
      ->allow_extra_args(false);
  add_band_option(*sub, o->band);
  sub->add_option("-l,--layer", o->layer, "Layer of LINES to drape (default: the first)");
  sub->add_option("--nodata", o->nodata,
                  "z of vertices outside the DEM or over its voids (default: NaN)");
  sub->callback([o] { run_drape(*o); });
}

}  // namespace merva
