// merva: the companion command of relumin and segdrape. It prepares their input files
// from GDAL rasters and vectors, runs relumin over rasters of any size, and turns the
// programs' outputs into images and vector layers a GIS opens.
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "failure.h"
#include "gdal_conventions.h"
#include "raster_options.h"

namespace {

// CLI11's words for a mistake in merva's: "--fill: abc is not a number" for "Could not
// convert: --fill = abc", "--output is given 2 times; give it once" for "--output: At
// Most 1 required but received 2", "--for: other is none of relumin, segdrape" for
// "--for: other not in {relumin,segdrape}", and options in GDAL's spelling (-co, not --co).
std::string in_mervas_words(std::string what) {
  const std::string convert = "Could not convert: ", at_most = ": At Most 1 required but received ";
  const size_t equals = what.find(" = ");
  if (what.rfind(convert, 0) == 0 && equals != std::string::npos) {
    what = what.substr(convert.size(), equals - convert.size()) + ": " + what.substr(equals + 3) +
           " is not a number";
  }
  const size_t most = what.find(at_most);
  if (most != std::string::npos) {
    what = what.substr(0, most) + " is given " + what.substr(most + at_most.size()) +
           " times; give it once";
  }
  const size_t missing = what.find(" required ");
  if (missing != std::string::npos && what.size() > 8 &&
      what.compare(what.size() - 8, 8, " missing") == 0) {
    what = what.substr(0, what.find(": ")) + " needs a value";
  }
  const size_t among = what.find(" not in {");
  if (among != std::string::npos && what.back() == '}') {
    std::string names = what.substr(among + 9, what.size() - among - 10);
    for (size_t comma = names.find(','); comma != std::string::npos; comma = names.find(',', comma + 2))
      names.replace(comma, 1, ", ");
    what = what.substr(0, among) + " is none of " + names;
  }
  if (what == "A subcommand is required") {
    what = "give a subcommand: import, shade, render, segments, export or drape";
  }
  return merva::in_gdal_spelling(what);
}

// A command-line mistake in one line, like every other failure.
std::string usage_failure(const CLI::App*, const CLI::Error& e) {
  return "merva: " + merva::shown_text(in_mervas_words(e.what())) + " (see --help)\n";
}

// "merva 1.0.0 (GDAL 3.6.2)": merva's version and that of the GDAL it runs with.
std::string version_text() {
  return std::string("merva ") + MERVA_VERSION + " (GDAL " + GDALVersionInfo("RELEASE_NAME") + ")";
}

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
      throw merva::UsageError{command + ": unknown option '" + a.substr(0, a.find('=')) +
                              "' (see --help)"};
    }
    if (one_dash_long) a = "-" + a;
    if (option->get_items_expected_max() > 0 && a.find('=') == std::string::npos) ++k;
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
// only merva's own allocations. The drivers are registered later, once --config has
// been applied (GDAL_SKIP, GDAL_DRIVER_PATH).
struct GdalSession {
  GdalSession() { merva::capture_gdal_messages(); }
  ~GdalSession() { GDALDestroy(); }
};

// The options that the command and every subcommand take: GDAL's general ones.
void add_common_options(CLI::App& app) {
  merva::add_general_options(app);
  merva::add_open_options(app);
}

// The first error of a write to standard output, or 0. Drivers seldom check what they
// write or flush to /vsistdout/: the error is kept here for close_standard_output.
int output_error = 0;

// Writes a /vsistdout/ stream's buffer to standard output, keeping the first error.
ssize_t write_stream(void*, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (output_error == 0) output_error = n < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

// The stream GDAL's /vsistdout/ writes into: standard output through write_stream.
FILE* dataset_stream() {
  static FILE* stream = [] {
    cookie_io_functions_t functions{};
    functions.write = write_stream;
    return fopencookie(nullptr, "w", functions);
  }();
  return stream;
}

// Flushes and closes standard output, where --help, --version and a /vsistdout/ stream
// go: a full disk or a reader gone away is a failure, never a cut output at status 0.
// Returns why it failed, or an empty text. Call once, at the end of the run.
std::string close_standard_output() {
  if (dataset_stream() != nullptr) std::fclose(dataset_stream());
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && output_error == 0) {
    output_error = errno != 0 ? errno : EIO;
  }
  if (std::fclose(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
  if (output_error == 0) return {};
  return std::string("cannot write standard output: ") + std::strerror(output_error);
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
    reason = merva::interruption(merva::ending_signal());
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
  app.formatter(merva::gdal_help_formatter());
  app.require_subcommand(1);
  app.set_version_flag("--version", version_text, "Show merva's and GDAL's versions and exit");
  add_common_options(app);
  merva::add_import_command(app);
  merva::add_segments_command(app);
  merva::add_render_command(app);
  merva::add_export_command(app);
  merva::add_shade_command(app);
  merva::add_drape_command(app);
  merva::add_color_command(app);
  for (CLI::App* sub : app.get_subcommands({})) {
    add_common_options(*sub);
    sub->fallthrough();
  }

  const CLI::App* sub = nullptr;
  std::vector<std::string> args;
  try {
    args = with_gdal_spellings(merva::take_configuration(argc, argv), app, sub);
  } catch (const merva::UsageError& e) {
    std::fprintf(stderr, "%s\n", e.line.c_str());
    return 2;
  }
  GDALAllRegister();
  if (dataset_stream() != nullptr) VSIStdoutSetRedirection(std::fwrite, dataset_stream());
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
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(e);
      const std::string output_failure = close_standard_output();
      if (output_failure.empty()) return 0;
      std::fprintf(stderr, "%s: %s\n", command.c_str(), output_failure.c_str());
      return 1;
    }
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
    std::fprintf(stderr, "%s: %s\n", command.c_str(),
                 merva::interruption(merva::ending_signal()).c_str());
    return merva::signal_status(merva::ending_signal());
  }
  const std::string output_failure = close_standard_output();
  if (!output_failure.empty()) {
    std::fprintf(stderr, "%s: %s\n", command.c_str(), output_failure.c_str());
    return 1;
  }
  merva::show_held_warnings();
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
