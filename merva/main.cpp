// merva: the companion command of relumin and segdrape. It prepares their input files
// from GDAL rasters and vectors, runs relumin over rasters of any size, and turns the
// programs' outputs into images and vector layers a GIS opens.
#include <gdal_priv.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "failure.h"
#include "raster_options.h"

namespace {

// A command-line mistake in one line, like every other failure.
std::string usage_failure(const CLI::App*, const CLI::Error& e) {
  return std::string("merva: ") + e.what() + " (see --help)\n";
}

// Frees GDAL's drivers and caches at the end of every run, so that leak checkers see
// only merva's own allocations.
struct GdalSession {
  GdalSession() {
    merva::capture_gdal_messages();
    GDALAllRegister();
  }
  ~GdalSession() { GDALDestroy(); }
};

}  // namespace

int main(int argc, char** argv) {
  GdalSession gdal;
  merva::end_on_signals();
  CLI::App app{
      "merva: prepares the input files of relumin and segdrape from GIS rasters and vectors, "
      "runs relumin on rasters of any size, and turns the programs' outputs into images and "
      "vector layers a GIS opens.",
      "merva"};
  app.failure_message(usage_failure);
  app.require_subcommand(1);
  app.add_flag_callback(
      "-q,--quiet", [] { merva::set_quiet(true); },
      "Show no progress bars and no notes, only failures");
  merva::add_import_command(app);
  merva::add_segments_command(app);
  merva::add_render_command(app);
  merva::add_export_command(app);
  merva::add_shade_command(app);
  for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();

  try {
    std::vector<std::string> args = merva::with_gdal_spellings(argc, argv);
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // --help ends here too, with status 0.
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::string command;
    for (const CLI::App* sub : app.get_subcommands()) command = " " + sub->get_name();
    // An interrupted step fails in its own words (GDAL's "User terminated", ...); the
    // signal is the real reason.
    const std::string reason =
        merva::ending_signal() != 0
            ? "interrupted by signal " + std::to_string(merva::ending_signal())
            : e.what();
    std::fprintf(stderr, "merva%s: %s\n", command.c_str(), reason.c_str());
    return 1;
  }
  return 0;
}
