// merva: the companion command of relumin and segdrape. It prepares their input files
// from GDAL rasters and vectors, runs relumin over rasters of any size, and turns the
// programs' outputs into images and vector layers a GIS opens.
#include <gdal_priv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "failure.h"
#include "raster_options.h"

namespace {

// A command-line mistake in one line, like every other failure. CLI11's words for a value
// that is not a number ("Could not convert: --fill = abc") become the user's.
std::string usage_failure(const CLI::App*, const CLI::Error& e) {
  std::string what = e.what();
  const std::string convert = "Could not convert: ";
  const size_t equals = what.find(" = ");
  if (what.rfind(convert, 0) == 0 && equals != std::string::npos) {
    what = what.substr(convert.size(), equals - convert.size()) + ": " + what.substr(equals + 3) +
           " is not a number";
  }
  return "merva: " + merva::shown_text(what) + " (see --help)\n";
}

// "merva 1.0.0 (GDAL 3.6.2)": merva's version and that of the GDAL it runs with.
std::string version_text() {
  return std::string("merva ") + MERVA_VERSION + " (GDAL " + GDALVersionInfo("RELEASE_NAME") + ")";
}

// A command-line mistake found before CLI11 reads the arguments.
struct UsageError {
  std::string line;
};

// The option of `app` (or of the command, which a subcommand falls through to) spelt
// `name` ("-o", "--output"), or nullptr.
const CLI::Option* find_option(const CLI::App& app, const std::string& name) {
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent()) {
    for (const CLI::Option* option : a->get_options()) {
      if (!option->nonpositional()) continue;
      if (name.size() == 2 && option->check_sname(name.substr(1))) return option;
      if (name.size() > 2 && option->check_lname(name.substr(2))) return option;
    }
  }
  return nullptr;
}

// Whether `a` is a negative number (a value, not an option).
bool is_number(const std::string& a) {
  return a.size() > 1 && a[0] == '-' && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.');
}

// The arguments as CLI11 reads them, in GDAL's spelling: one dash before a long name
// (-of, -lco, -overwrite) is turned into two, and each option's value is left as it is,
// whatever it looks like. A single dash before anything else that is not an option of
// the command (-ot, -x) is a mistake: CLI11 would read -ot as -o with the value "t".
std::vector<std::string> with_gdal_spellings(const std::vector<std::string>& given,
                                             const CLI::App& app, const CLI::App*& sub) {
  std::vector<std::string> args = given;
  const auto subs = app.get_subcommands([](const CLI::App*) { return true; });
  auto subcommand = [&](const std::string& a) {
    auto match = std::find_if(subs.begin(), subs.end(), [&](const CLI::App* s) { return s->check_name(a); });
    return match == subs.end() ? nullptr : *match;
  };
  for (size_t k = 1; k < args.size() && args[k] != "--" && sub == nullptr; ++k) sub = subcommand(args[k]);
  const CLI::App* current = &app;
  for (size_t k = 1; k < args.size() && args[k] != "--"; ++k) {
    std::string& a = args[k];
    if (current == &app && subcommand(a) != nullptr) {
      current = subcommand(a);
      continue;
    }
    if (a.size() < 2 || a[0] != '-' || is_number(a)) continue;
    std::string name = a.substr(0, a.find('='));
    const bool one_dash_long = name.size() > 2 && name[1] != '-';
    if (one_dash_long) name = "-" + name;
    const CLI::Option* option = find_option(*current, name);
    if (option == nullptr) {
      const std::string command = sub == nullptr ? "merva" : "merva " + sub->get_name();
      throw UsageError{command + ": unknown option '" + a.substr(0, a.find('=')) + "' (see --help)"};
    }
    if (one_dash_long) a = "-" + a;
    if (option->get_items_expected_max() > 0 && a.find('=') == std::string::npos) ++k;
  }
  return args;
}

// Takes GDAL's general option --config KEY VALUE (any number of times) out of the
// arguments and sets it, as GDAL's own tools do.
std::vector<std::string> with_configuration_taken(int argc, char** argv) {
  std::vector<std::string> args;
  for (int k = 0; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--") {
      args.insert(args.end(), argv + k, argv + argc);
      break;
    }
    if (a != "--config" && a != "-config") {
      args.push_back(a);
      continue;
    }
    if (k + 2 >= argc) throw UsageError{"merva: --config needs KEY VALUE (see --help)"};
    CPLSetConfigOption(argv[k + 1], argv[k + 2]);
    k += 2;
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

// The command's options, those every subcommand takes.
void add_common_options(CLI::App& app) {
  app.set_version_flag("--version", version_text, "Show merva's and GDAL's versions and exit");
  app.add_flag_callback(
      "-q,--quiet", [] { merva::set_quiet(true); },
      "Show no progress bars and no notes, only failures");
  app.add_flag_callback(
      "--overwrite", [] {},
      "-overwrite: accepted as GDAL's tools take it; an existing output is always "
               "replaced (once the new one is complete)");
  app.add_option("--oo", merva::input_open_options(),
                 "-oo NAME=VALUE: an open option of the input datasets' drivers (repeatable)")
      ->check(merva::name_value_check())
      ->allow_extra_args(false);
  app.add_option("--config",
                 "--config KEY VALUE: sets a GDAL configuration option, as GDAL's tools do");
}

// The status and the line that end a run that failed with `e`.
int report(const std::exception& e, const std::string& command) {
  // From here on the watcher leaves the last line to this thread; had it begun to end
  // the run, it ends the process before this line, which would say the same again.
  merva::end_of_run();
  std::string reason = e.what();
  int status = dynamic_cast<const merva::UsageFailure*>(&e) != nullptr ? 2 : 1;
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) reason = "out of memory";
  // An interrupted step fails in its own words (GDAL's "User terminated", ...); the
  // signal is the real reason.
  if (merva::ending_signal() != 0) {
    reason = "interrupted by signal " + std::to_string(merva::ending_signal());
    status = merva::signal_status(merva::ending_signal());
  }
  std::fprintf(stderr, "%s: %s\n", command.c_str(), reason.c_str());
  return status;
}

int run(int argc, char** argv) {
  CLI::App app{
      "merva: prepares the input files of relumin and segdrape from GIS rasters and vectors, "
      "runs relumin on rasters of any size, and turns the programs' outputs into images and "
      "vector layers a GIS opens.",
      "merva"};
  app.failure_message(usage_failure);
  app.require_subcommand(1);
  add_common_options(app);
  merva::add_import_command(app);
  merva::add_segments_command(app);
  merva::add_render_command(app);
  merva::add_export_command(app);
  merva::add_shade_command(app);
  merva::add_drape_command(app);
  merva::add_color_command(app);
  for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();

  const CLI::App* sub = nullptr;
  std::vector<std::string> args;
  try {
    args = with_gdal_spellings(with_configuration_taken(argc, argv), app, sub);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s\n", e.line.c_str());
    return 2;
  }
  const std::string command = sub == nullptr ? "merva" : "merva " + sub->get_name();
  merva::set_command_name(command);
  // GDAL's default block cache is a share of the machine's memory (gigabytes): merva
  // reads each block once or a few times, and a step that needs more sets its own.
  if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) GDALSetCacheMax64(int64_t{64} << 20);
  try {
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& e) {
    merva::end_of_run();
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
    return report(e, command);
  }
  merva::end_of_run();
  if (merva::ending_signal() != 0) {
    std::fprintf(stderr, "%s: interrupted by signal %d\n", command.c_str(), merva::ending_signal());
    return merva::signal_status(merva::ending_signal());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a signal from here on ends the run cleanly.
  merva::end_on_signals();
  int status = 0;
  {
    GdalSession gdal;
    status = run(argc, argv);
    merva::end_of_run();
  }
  return status;
}
