// merva shade: the shaded relief of a raster of any size, in-process, with the grey
// levels relumin gives each cell, as a raster of the same extent, georeferenced alike.
#include <algorithm>
#include <cstdlib>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "color_file.h"
#include "color_image.h"
#include "commands.h"
#include "console.h"
#include "dem_raster.h"
#include "failure.h"
#include "grey_image.h"
#include "program_files.h"
#include "raster_options.h"
#include "rule_texts.h"
#include "strip_driver.h"
#include "terrain/blend.h"
#include "terrain/shade.h"
#include "terrain/window_driver.h"

namespace merva {

namespace {

struct ShadeOptions {
  std::string raster;
  std::string output;
  int jobs = 0;
  std::optional<double> fill;
  bool contrast = false;
  bool compute_edges = false;
  std::string colors;             // --color: a colour file or a built-in ramp
  std::string blend = "multiply";  // --blend
  double opacity = 1.0;           // --opacity
  RasterOptions raster_options;
};

// The pixel of each byte the core gives: itself, or with --contrast the grey levels
// stretched over 1 to 255 (0, no grey level, stays 0).
std::array<uint8_t, 256> pixel_table(bool contrast) {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = contrast && b >= 1 && b <= 91 ? grey_pixel(b, true, 0, 0) : static_cast<uint8_t>(b);
  }
  return table;
}

// Shading's share of the progress bar, when a copy into the output's format follows.
struct ProgressShare {
  GDALProgressFunc progress;
  double scale;
};

int CPL_STDCALL shading_progress(double done, const char* message, void* data) {
  const auto* share = static_cast<const ProgressShare*>(data);
  return share->progress(done * share->scale, message, nullptr);
}

// The relief blended with the colour relief of --color, as an RGB raster.
void run_blended(const ShadeOptions& o, DemRaster& dem, const terrain::Spacings& spacing) {
  if (o.contrast) throw CLI::ValidationError("--contrast", "cannot be given with --color");
  const terrain::ColorTable table = read_color_file(o.colors, dem, "shade");
  const terrain::ColorReliefAlgorithm color =
      color_relief_of(table, dem, terrain::ColorSelection::kInterpolate, false);
  const terrain::ReliefAlgorithm relief(o.raster_options.z_factor);
  const terrain::BlendAlgorithm blended(relief, color, *terrain::blend_mode(o.blend), o.opacity,
                                        o.compute_edges);
  const GridGeometry& g = dem.geometry;
  ColorImage image(o.output, g.width, g.height, 3, {g.transform, &g.crs}, o.raster_options.output,
                   dataset_files(*dem.dataset));
  // Every cell has a colour; the relief's edge rule decides which are lit.
  const StripReading reading{o.jobs, o.fill, terrain::EdgePolicy::kExtrapolate};
  image.write_all(dem, reading, blended, spacing);
  note("wrote " + o.output + ": " + std::to_string(g.width) + " x " + std::to_string(g.height) +
       " cells, RGB");
}

// GDAL's cache while a finished relief is copied into a copying format (COG...): two
// rows of the copy's blocks (BLOCKSIZE, 512 by default), which it reads a row at a time.
// With less, the copy reads the scratch raster a block at a time and takes three times
// longer.
int64_t copy_cache_bytes(const ShadeOptions& o, int64_t width) {
  CPLStringList options;
  for (const std::string& option : o.raster_options.output.creation_options) {
    options.AddString(option.c_str());
  }
  const int64_t block = std::max(512, atoi(options.FetchNameValueDef("BLOCKSIZE", "512")));
  return (int64_t{8} << 20) + 2 * block * width;
}

void run_shade(const ShadeOptions& o) {
  // Voids are shaded in single precision as terrain of this elevation.
  if (o.fill) check_option_value("--fill", *o.fill, ProgramNumber::kSingle);
  DemRaster dem = open_dem(o.raster, o.raster_options.band);
  const GridGeometry& g = dem.geometry;
  std::vector<float> row_spacings;
  const terrain::Spacings spacing =
      shading_spacings(g, o.raster_options.latitude, o.raster, row_spacings);
  if (!o.colors.empty()) return run_blended(o, dem, spacing);
  const Georeference georeference{g.transform, &g.crs};
  GreyImage image(o.output, g.width, g.height, &georeference, false, o.raster_options.output,
                  dataset_files(*dem.dataset), o.jobs);

  const std::array<uint8_t, 256> pixels = pixel_table(o.contrast);
  // z is applied to the elevations in double precision, before they are rounded.
  const terrain::ReliefAlgorithm relief(o.raster_options.z_factor,
                                        o.contrast ? pixels.data() : nullptr);
  const RowSink write_rows = [&](int64_t row0, int64_t rows, const uint8_t* grey) {
    image.write_pixels(static_cast<int>(row0), static_cast<int>(rows), grey, nullptr);
  };
  const StripReading reading{o.jobs, o.fill,
                             o.compute_edges ? terrain::EdgePolicy::kExtrapolate
                                             : terrain::EdgePolicy::kNoValue};
  // Each block is read and written once: GDAL's cache need not grow with the raster.
  const bool own_cache = CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr;
  if (own_cache) GDALSetCacheMax64(strip_cache_bytes(dem, reading, image.block_rows()));
  ProgressShare share{progress(), image.copies() ? 0.5 : 1.0};
  const size_t undefined =
      run_by_strips(dem, reading, relief, spacing, write_rows,
                    shading_progress, &share);
  if (image.copies()) {
    if (own_cache) GDALSetCacheMax64(copy_cache_bytes(o, g.width));
    void* scaled = GDALCreateScaledProgress(0.5, 1.0, progress(), nullptr);
    try {
      image.finish(GDALScaledProgress, scaled);
    } catch (...) {
      GDALDestroyScaledProgress(scaled);
      throw;
    }
    GDALDestroyScaledProgress(scaled);
  } else {
    image.finish(nullptr);
    progress()(1.0, nullptr, nullptr);
  }
  if (undefined > 0) {
    warn("shade", std::to_string(undefined) +
                      " cell(s) given no grey level: the length of their normal is undefined "
                      "(relumin stops there), e.g. between two infinite elevations");
  }
  note("wrote " + o.output + ": " + std::to_string(g.width) + " x " + std::to_string(g.height) +
       " cells");
}

}  // namespace

void add_shade_command(CLI::App& app) {
  auto o = std::make_shared<ShadeOptions>();
  o->jobs = std::max(1u, std::thread::hardware_concurrency());
  CLI::App* sub =
      app.add_subcommand("shade", "Shade a raster of any size into a relief raster (GeoTIFF by default)");
  sub->footer(
      std::string("Shade a raster of any size with relumin's rules, strip by strip on several "
                  "threads: every cell gets the grey level (1 to 91) relumin gives it. The "
                  "output has the raster's size, coordinate system and geotransform, with 0 "
                  "declared as no data. ") +
      merva_rules::voids + " " + merva_rules::orientation + " " + merva_rules::units +
      " Cells on which relumin would stop (an undefined normal, e.g. where -z makes "
      "neighbours infinite) get 0 too, counted in a warning.");
  sub->add_option("RASTER", o->raster, "Elevation raster (any format GDAL reads)")->required();
  sub->add_option("-o,--output", o->output, "Relief raster to write")->required();
  sub->add_option("-j,--jobs", o->jobs, "Threads shading at a time")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  sub->add_option("--fill", o->fill, "Elevation given to voids, which are then shaded as terrain");
  add_raster_options(*sub, o->raster_options,
                     kBandOption | kLatitudeOption | kZFactorOption | kOutputFormatOptions,
                     "from the extension, as gdal_translate picks it; GTiff without one");
  sub->add_flag("--contrast", o->contrast, "Stretch the grey levels over 1 to 255");
  sub->add_flag("--compute_edges", o->compute_edges,
                "-compute_edges: shade the outer ring and the cells next to a void too, from "
                "extrapolated neighbours as gdaldem -compute_edges does (a void stays 0)");
  sub->add_option("--color", o->colors,
                  "Colour file (merva color's syntax) or built-in ramp (" +
                      terrain::builtin_ramp_names() +
                      ") whose colour relief the relief lights: an RGB raster");
  sub->add_option("--blend", o->blend,
                  "How the relief lights the colours (flat ground's grey level 17 keeps them)")
      ->check(CLI::IsMember({"multiply", "overlay", "soft-light", "hsv"}))
      ->capture_default_str();
  sub->add_option("--opacity", o->opacity,
                  "Share of the blend over the colours alone (0: the colour relief, 1: the full "
                  "blend)")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  sub->callback([o] { run_shade(*o); });
}

}  // namespace merva
