// merva: the companion command of relumin and segdrape. It prepares their input files
// from GDAL rasters and vectors, runs relumin over rasters of any size, and turns the
// programs' outputs into images and vector layers a GIS opens.
#include <gdal_priv.h>

#include <cstdio>
#include <exception>
#include <set>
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

// "merva 1.0.0 (GDAL 3.6.2)": merva's version and that of the GDAL it runs with.
std::string version_text() {
  return std::string("merva ") + MERVA_VERSION + " (GDAL " + GDALVersionInfo("RELEASE_NAME") + ")";
}

// The long option names (without dashes) of `app` itself.
void add_long_names(const CLI::App& app, std::set<std::string>& names) {
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.insert(name);
  }
}

// The arguments with GDAL's spelling of long options (-of, -lco, -dsco) turned into the
// two dashes CLI11 reads, wherever the command or its subcommand has a long option of
// that name. Left as they are, CLI11 would read -of as -o with the value "f".
std::vector<std::string> with_gdal_spellings(int argc, char** argv, const CLI::App& app) {
  std::set<std::string> names;
  add_long_names(app, names);
  std::vector<std::string> args(argv, argv + argc);
  bool in_subcommand = false;
  for (size_t k = 1; k < args.size() && args[k] != "--"; ++k) {
    if (!in_subcommand) {
      for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (!sub->check_name(args[k])) continue;
        add_long_names(*sub, names);
        in_subcommand = true;
      }
      if (in_subcommand) continue;
    }
    const std::string& a = args[k];
    if (a.size() > 2 && a[0] == '-' && a[1] != '-' && names.count(a.substr(1)) > 0) {
      args[k] = "-" + a;
    }
  }
  return args;
}

// The first argument that no subcommand or option took, named in one line; empty when
// every argument was taken.
std::string unknown_argument(const CLI::App& app) {
  const std::vector<std::string> extras = app.remaining(true);
  if (extras.empty()) return {};
  std::string command = "merva";
  for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();
  const std::string& first = extras.front();
  const bool option = first.size() > 1 && first[0] == '-' &&
                      first.find_first_not_of("-0123456789.eE") != std::string::npos;
  std::string what;
  if (option) {
    what = "unknown option '" + first + "'";
  } else if (app.get_subcommands().empty()) {
    what = "unknown subcommand '" + first + "'";
  } else {
    what = "unexpected argument '" + first + "'";
  }
  return command + ": " + what + " (see --help)";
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
  app.set_version_flag("--version", version_text, "Show merva's and GDAL's versions and exit");
  app.add_flag_callback(
      "-q,--quiet", [] { merva::set_quiet(true); },
      "Show no progress bars and no notes, only failures");
  merva::add_import_command(app);
  merva::add_segments_command(app);
  merva::add_render_command(app);
  merva::add_export_command(app);
  merva::add_shade_command(app);
  merva::add_drape_command(app);
  for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();

  try {
    std::vector<std::string> args = with_gdal_spellings(argc, argv, app);
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    // CLI11 names an argument nobody took only after checking what is required, and
    // never a mistyped subcommand.
    const std::string unknown = unknown_argument(app);
    if (!unknown.empty()) {
      std::fprintf(stderr, "%s\n", unknown.c_str());
      return 2;
    }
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
