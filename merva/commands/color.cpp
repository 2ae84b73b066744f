// merva color: the colour relief of a raster, in gdaldem color-relief's argument order,
// colour file syntax and options, each cell coloured as gdaldem colours it.
#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "color_file.h"
#include "color_image.h"
#include "commands.h"
#include "console.h"
#include "dem_raster.h"
#include "failure.h"
#include "raster_options.h"
#include "strip_driver.h"
#include "terrain/color_relief.h"

namespace merva {

namespace {

// The text of a colour file, or of the built-in ramp of that name when no such file
// exists. Fails naming the file.
std::string color_text(const std::string& colors) {
  // A file is tried before the ramps, so a file that has a ramp's name hides that ramp. Binary
  // mode hands the line ends over unchanged.
  std::ifstream file(colors, std::ios::binary);
  if (!file) {
    if (auto ramp = terrain::builtin_ramp(colors)) return *ramp;
    throw Failure(colors + ": cannot be read, and is none of the built-in ramps (" +
                  terrain::builtin_ramp_names() + ")");
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

// GDAL reports through the flag whether a no-data value is set; the returned number alone could
// not tell, since 0 may be a genuine one. A band without one gives nullopt.
std::optional<double> band_nodata(const DemRaster& dem) {
  int has = 0;
  const double value = dem.band->GetNoDataValue(&has);
  return has ? std::optional(value) : std::nullopt;
}

// Turns the colour file or ramp into a table for this band. The band's range is handed over as a
// function, so the scan for it runs only if the table reader calls it. An error in the text ends
// the command with the file's name, while warnings are printed and the table is still used.
terrain::ColorTable read_color_file(const std::string& colors, const DemRaster& dem,
                                    const std::string& subcommand) {
  const auto range = [&] {
    double minmax[2] = {0, 0};
    // FALSE asks for the exact extremes by reading the whole band; approximate ones could shift
    // the elevations that percentage entries stand for.
    if (GDALComputeRasterMinMax(dem.band, FALSE, minmax) != CE_None) {
      fail_with_gdal(dem.name + ": cannot find its least and greatest elevation");
    }
    return std::pair<double, double>{minmax[0], minmax[1]};
  };
  terrain::ColorTableResult r = terrain::read_color_table(color_text(colors), band_nodata(dem), range);
  if (!r.error.empty()) throw Failure(colors + ": " + r.error);
  for (const std::string& w : r.warnings) warn(subcommand, colors + ": " + w);
  return r.table;
}

// The algorithm takes a plain number for no-data, so a band without one passes NaN, which compares
// equal to no elevation.
terrain::ColorReliefAlgorithm color_relief_of(const terrain::ColorTable& table, const DemRaster& dem,
                                              terrain::ColorSelection mode, bool alpha) {
  return terrain::ColorReliefAlgorithm(
      table, mode, alpha, band_nodata(dem).value_or(std::numeric_limits<double>::quiet_NaN()));
}

namespace {

// Filled by the command line parser and read by run_color once parsing has succeeded.
struct ColorOptions {
  std::string raster, colors, output;
  int jobs = 1;
  bool alpha = false, exact = false, nearest = false;
  RasterOptions raster_options;
};

// Runs the command from parsed options to the closing note. The raster is opened and the colour
// table read before the image is created, so an unreadable colour file or a bad entry fails before
// any output is started.
void run_color(const ColorOptions& o) {
  // Each flag is valid alone, so the clash can be seen only after both are parsed. Throwing the
  // parser's own error type reports it as a usage error.
  if (o.exact && o.nearest) {
    throw CLI::ValidationError("-exact_color_entry", "cannot be given with -nearest_color_entry");
  }
  DemRaster dem = open_dem(o.raster, o.raster_options.band);
  const terrain::ColorTable table = read_color_file(o.colors, dem, "color");
  const auto mode = o.exact     ? terrain::ColorSelection::kExact
                    : o.nearest ? terrain::ColorSelection::kNearest
                                : terrain::ColorSelection::kInterpolate;
  const terrain::ColorReliefAlgorithm relief = color_relief_of(table, dem, mode, o.alpha);
  const GridGeometry& g = dem.geometry;
  // The band count has to agree with the alpha flag given to color_relief_of above, as both
  // describe the same interleaved cells: 4 bytes each with alpha, 3 without. The input's files are
  // passed along with the output path.
  ColorImage image(o.output, g.width, g.height, o.alpha ? 4 : 3, {g.transform, &g.crs},
                   o.raster_options.output, dataset_files(*dem.dataset));
  // Every cell has a colour: the outer ring's windows are completed, not left out.
  const StripReading reading{o.jobs, std::nullopt, terrain::EdgePolicy::kExtrapolate};
  image.write_all(dem, reading, relief, {1.0f, 1.0f});
  note("wrote " + o.output + ": " + std::to_string(g.width) + " x " + std::to_string(g.height) +
       " cells, " + (o.alpha ? "RGBA" : "RGB"));
}

}  // namespace

// Registers the subcommand and returns before anything is parsed. CLI11 keeps references to the
// option fields and runs the callback later, so the options live in a shared pointer that the
// callback's copy keeps alive; a local struct would leave those references dangling.
void add_color_command(CLI::App& app) {
  auto o = std::make_shared<ColorOptions>();
  // hardware_concurrency may return 0 when the count is unknown, which max turns into one thread.
  o->jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  CLI::App* sub = app.add_subcommand(
      "color", "Colour a raster by its elevations from a colour file, as gdaldem color-relief");
  sub->footer(
      "Colour every cell from COLORFILE in gdaldem color-relief's syntax: lines of an "
      "elevation (a number, nv for the no-data value, or N% of the band's range) and a "
      "colour (R G B [A] from 0 to 255, or a name: white, black, red, green, blue, yellow, "
      "magenta, cyan, aqua, grey, gray, orange, brown, purple, violet, indigo, then [A]). "
      "Between entries the channels are interpolated as gdaldem rounds them; below the first "
      "and above the last the end colours hold. COLORFILE may also name a built-in ramp: " +
      terrain::builtin_ramp_names() + ". The output has 3 bands (RGB) or with -alpha 4 (RGBA).");
  sub->add_option("RASTER", o->raster, "Elevation raster (any format GDAL reads)")->required();
  sub->add_option("COLORFILE", o->colors, "Colour file, or a built-in ramp's name")->required();
  sub->add_option("-o,--output", o->output, "Colour relief raster to write")->required();
  sub->add_option("-j,--jobs", o->jobs, "Threads colouring at a time")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  // CLI11 reads a single dash as one-letter options, so the long flags are registered with two
  // dashes, while the help text shows gdaldem's spelling.
  sub->add_flag("--alpha", o->alpha, "-alpha: add an alpha band (the colours' fourth value)");
  sub->add_flag("--exact_color_entry", o->exact,
                "-exact_color_entry: only cells equal to an entry get its colour, the rest 0");
  sub->add_flag("--nearest_color_entry", o->nearest,
                "-nearest_color_entry: each cell gets the nearest entry's colour");
  add_raster_options(*sub, o->raster_options, kBandOption | kOutputFormatOptions,
                     "from the extension, as gdal_translate picks it; GTiff without one");
  sub->callback([o] { run_color(*o); });
}

}  // namespace merva
