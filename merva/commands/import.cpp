// merva import: a raster band as the "DEM.asc" (and for relumin "SHADE.para") that one
// of the two programs reads.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "console.h"
#include "dem_raster.h"
#include "failure.h"
#include "program_files.h"
#include "raster_options.h"
#include "output_transaction.h"

namespace merva {

namespace {

// Registers the subcommand and, once it is chosen, makes one pass: check the option values, open
// the raster, check its size, derive the spacings, read the whole band into memory, check or
// convert the elevations, then write through an output transaction. The parser fills a shared
// options struct whose initialisers serve as the defaults. One boolean taken from the program name
// picks the branch at each stage: relumin's elevations stay doubles and a second file goes with
// them, while segdrape's become 32-bit whole numbers. The checks on options, size and elevations
// come before the transaction is created.
struct ImportOptions {
  std::string raster;
  RasterOptions raster_options;  // -b and --latitude
  std::string program = "relumin";
  std::string directory = ".";
  std::optional<double> fill;
  float sun = 45.0f;
};

void run_import(const ImportOptions& o) {
  // The parser admits just two names for --for, so every else branch below means segdrape.
  const bool for_relumin = o.program == "relumin";
  // Values the program would refuse are refused before anything is read or written.
  if (o.fill) {
    check_option_value("--fill", *o.fill,
                       for_relumin ? ProgramNumber::kSingle : ProgramNumber::kWhole);
  }
  // Checked whichever program is chosen, although only the relumin branch writes it.
  check_option_value("--sun", o.sun, ProgramNumber::kSingle);
  DemRaster dem = open_dem(o.raster, o.raster_options.band);
  if (for_relumin) {
    // The size is checked before the elevations are read, since the whole grid is then held at
    // once as doubles: 2000 x 1000 cells take 16 MB.
    check_grid_limit(dem, kReluminLimit, "relumin",
                     "'merva shade' shades a raster of any size, or cut a window with "
                     "gdal_translate -srcwin");
  } else {
    check_grid_limit(dem, kSegdrapeLimit, "segdrape", "cut a window with gdal_translate -srcwin");
  }
  const GridGeometry& g = dem.geometry;
  const Spacing spacing = spacing_in_metres(g, o.raster_options.latitude, o.raster);
  // A given --latitude is the user's own choice of where to measure, so the warning is limited to
  // spacings taken at the mean latitude.
  if (!o.raster_options.latitude && along_row_spacing_varies(g)) {
    warn("import", "the spacing along a row varies by more than 1 % over " + o.raster +
                       "'s latitudes; the files hold the one at its mean latitude (merva shade "
                       "gives each row its own)");
  }
  std::vector<double> values = read_elevations(dem, {0, 0, g.width, g.height}, o.fill, progress());

  std::vector<int32_t> whole;
  if (for_relumin) {
    check_single_elevations(values, g.width, o.raster);
    // relumin lights its grid as north-up; segdrape's positions are the raster's own.
    reorder_north_up(values, g.width, g.height, g);
  } else {
    // Filled in this branch alone: for relumin the vector stays empty and the writer takes the
    // doubles instead.
    whole = segdrape_elevations(values, g.width, o.raster);
  }

  // Everything is checked; both files are complete before either takes its name.
  std::vector<std::string> names = {terrain::kDemFile};
  // The list has to be complete before the transaction is built from it, because both files are
  // later asked of it by name.
  if (for_relumin) names.push_back(terrain::kShadeParameterFile);
  OutputTransaction output({o.directory, names}, {o.raster});
  if (for_relumin) {
    write_relumin_dem(output.file(terrain::kDemFile), values, g.width, g.height, spacing);
    write_shade_parameters(output.file(terrain::kShadeParameterFile), g.width, g.height, spacing,
                           o.sun);
  } else {
    write_segdrape_dem(output.file(terrain::kDemFile), whole, g.width, g.height, spacing);
  }
  // Reached only when every writer above has returned: an exception from one of them skips both
  // the commit and the note.
  output.commit();
  note("wrote " + o.directory + (for_relumin ? "/DEM.asc and SHADE.para" : "/DEM.asc") + ": " +
       std::to_string(g.width) + " x " + std::to_string(g.height) + " cells, spacings " +
       real_text(spacing.between_rows) + " m between rows, " + real_text(spacing.along_row) +
       " m along a row");
}

}  // namespace

void add_import_command(CLI::App& app) {
  // This function returns before the command line is parsed, while the options registered below
  // keep references to the struct's fields. The callback's copy of the shared pointer keeps the
  // struct alive until then.
  auto o = std::make_shared<ImportOptions>();
  CLI::App* sub = app.add_subcommand(
      "import", "Write DEM.asc (and SHADE.para) for relumin or segdrape from a raster band");
  sub->footer(
      "Write a raster band as DEM.asc (and SHADE.para for relumin) in the layout the program "
      "reads. Spacings come from the geotransform, in metres; a geographic raster's degrees "
      "are converted at its mean latitude (111200 m per degree between rows, times the "
      "cosine along a row) and rounded to the centimetre. relumin gets each elevation as a "
      "single-precision real in digits that read back to the same value; segdrape gets it "
      "rounded to the nearest whole number, halves away from zero. Nothing is written when "
      "the raster is too large, rotated or has cells without data. For relumin, a raster "
      "stored south-up or east to west is written north-up and west to east, so that "
      "relumin lights it as 'merva shade' does; 'merva render --dem' puts the levels back "
      "on the raster's own grid.");
  sub->add_option("RASTER", o->raster, "Elevation raster (any format GDAL reads)")->required();
  sub->add_option("--for", o->program, "The program that will read the files")
      ->check(CLI::IsMember({"relumin", "segdrape"}))
      ->capture_default_str();
  sub->add_option("-o,--output", o->directory, "Directory to write into (created if absent)")
      ->capture_default_str();
  sub->add_option("--fill", o->fill, "Elevation given to cells without data");
  add_raster_options(*sub, o->raster_options, kBandOption | kLatitudeOption);
  sub->add_option("--sun", o->sun,
                  "Sun elevation written to SHADE.para (relumin reads it but "
                  "chooses the sun elevation per cell)")
      ->capture_default_str();
  sub->callback([o] { run_import(*o); });
}

}  // namespace merva
