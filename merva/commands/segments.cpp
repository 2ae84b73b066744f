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
#include "raster_options.h"
#include "console.h"
#include "dem_raster.h"
#include "failure.h"
#include "program_files.h"
#include "line_layer.h"
#include "output_transaction.h"

namespace merva {

namespace {

// Turns each feature's lines into segments in grid positions, then writes them beside the DEM they
// refer to. The DEM is opened first because its geometry is needed to open the layer and to place
// the vertices. Features are read one at a time, and the ids of those reaching outside are
// gathered until the loop ends, when they become either one error or one note. Only then are the
// elevations read and the two files written in a single transaction.
struct SegmentsOptions {
  std::string vector;
  std::string dem;
  std::string layer;
  std::string directory = ".";
  int band = 1;
  std::optional<double> fill;
  bool skip_outside = false;
};

// Names at most ten ids and counts the rest: twelve ids give the first ten followed by "and 2
// more". An empty list gives an empty text.
std::string id_list(const std::vector<GIntBig>& ids) {
  std::string text;
  for (size_t k = 0; k < ids.size() && k < 10; ++k)
    text += (k ? ", " : "") + std::to_string(ids[k]);
  if (ids.size() > 10) text += " and " + std::to_string(ids.size() - 10) + " more";
  return text;
}

void run_segments(const SegmentsOptions& o) {
  if (o.fill) check_option_value("--fill", *o.fill, ProgramNumber::kWhole);
  DemRaster dem = open_dem(o.dem, o.band);
  check_grid_limit(dem, kSegdrapeLimit, "segdrape", "cut a window with gdal_translate -srcwin");
  const GridGeometry& g = dem.geometry;
  // This command has no --latitude, so none is passed on.
  const Spacing spacing = spacing_in_metres(g, std::nullopt, o.dem);
  LineLayer source = open_line_layer(o.vector, o.layer, g, o.dem);

  std::vector<GridSegment> segments;
  std::vector<GIntBig> outside_ids;
  // FALSE tells GDAL not to scan the layer just to count it. The result may then be negative for
  // an unknown count, which the test on total in the loop allows for.
  const GIntBig total = source.layer->GetFeatureCount(FALSE);
  GIntBig done = 0;
  source.layer->ResetReading();
  while (std::unique_ptr<OGRFeature> feature = next_feature(source)) {
    // The count is raised after use, so four features report 0, 0.25, 0.5 and 0.75; the end of the
    // bar is drawn after the loop.
    if (total > 0) progress()(static_cast<double>(done++) / total, nullptr, nullptr);
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (geometry == nullptr || geometry->IsEmpty()) continue;
    const FeatureLines lines = feature_lines(*feature, source, g);
    // A feature is left out whole, without clipping: none of its lines adds a segment. The loop
    // goes on, so that one message can cover all such features.
    if (lines.outside) {
      outside_ids.push_back(feature->GetFID());
      continue;
    }
    for (const std::vector<GridPoint>& line : lines.positions) {
      // Writing k + 1 < size() instead of k < size() - 1 keeps an empty line from wrapping the
      // unsigned size. Four vertices give three segments, a single vertex gives none, and separate
      // lines of a feature are never joined.
      for (size_t k = 0; k + 1 < line.size(); ++k) {
        segments.push_back({line[k].x, line[k].y, line[k + 1].x, line[k + 1].y});
      }
    }
  }
  // Brings the bar to its end even when the count was unknown, so that the messages below start on
  // a fresh line and the reading of elevations can start a new bar.
  progress()(1.0, nullptr, nullptr);
  if (!outside_ids.empty()) {
    const std::string which = std::to_string(outside_ids.size()) +
                              " feature(s) reaching outside the grid of " + o.dem + " (ids " +
                              id_list(outside_ids) + ")";
    // Thrown before the transaction exists, so neither output has been started.
    if (!o.skip_outside) throw Failure(which + "; --skip-outside leaves them out");
    note("left out " + which);
  }
  const std::vector<int32_t> elevations = segdrape_elevations(
      read_elevations(dem, {0, 0, g.width, g.height}, o.fill, progress()), g.width, o.dem);

  // Everything is checked; both files are complete before either takes its name.
  OutputTransaction output({o.directory, {terrain::kSegmentFile, terrain::kDemFile}},
                           {o.vector, o.dem});
  write_segments(output.file(terrain::kSegmentFile), segments);
  write_segdrape_dem(output.file(terrain::kDemFile), elevations, g.width, g.height, spacing);
  output.commit();
  note("wrote " + o.directory + "/MERVA.seg (" + std::to_string(segments.size()) +
       " segments) and DEM.asc");
}

}  // namespace

void add_segments_command(CLI::App& app) {
  // Shared with the callback, because the parser writes through references to these fields after
  // this function has returned.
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
  add_band_option(*sub, o->band);
  sub->add_option("--fill", o->fill,
                  "Elevation segdrape reads for DEM cells without data ('merva export' gives "
                  "the vertices over them no elevation)");
  sub->add_option("-l,--layer", o->layer, "Layer to read (default: the first)");
  sub->add_option("-o,--output", o->directory, "Directory to write into (created if absent)")
      ->capture_default_str();
  sub->add_flag("--skip-outside", o->skip_outside,
                "Leave out, with a note, features reaching outside the grid");
  sub->callback([o] { run_segments(*o); });
}

}  // namespace merva
