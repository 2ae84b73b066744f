/*
 * Registers with CLI11 the options merva's commands share, and converts between CLI11's
 * double-dash names and GDAL's one-dash spelling in help and error text. main calls
 * take_configuration on the raw arguments before it registers GDAL's drivers, so that settings
 * which steer registration are already in force. CLI11 then parses what is left, filling two
 * pieces of process-wide state, the overwrite flag and the list of open options. Both have their
 * final content only once parsing is over.
 */
#include "gdal_conventions.h"

#include <cpl_conv.h>

#include <cctype>

#include "console.h"

namespace merva {

namespace {

bool overwrite = false;  // -overwrite was given

// The long names GDAL spells with one dash.
const char* const kOneDashNames[] = {"of",   "co",      "lco",  "dsco",   "oo",  "overwrite", "where",
                                     "sql",  "dialect", "spat", "select", "nln", "t_srs",     "update",
                                     "compute_edges", "alpha", "exact_color_entry", "nearest_color_entry"};

// A NAME=VALUE option as GDAL takes it: a name, then "=".
std::string check_name_value(const std::string& text) {
  // An empty return tells CLI11 the value is good. "A=" passes, with an empty value, while "=1"
  // and "A" fail.
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return "Value " + text + " is not NAME=VALUE";
  return {};
}

// A band number: from 1.
std::string check_band(const std::string& text) {
  // The number must be the whole text, so "2x" and "0" both fail. Whether the raster has that many
  // bands is not checked here.
  int value = 0;
  if (!CLI::detail::lexical_cast(text, value) || value < 1) {
    return "Value " + text + " is not a band number (from 1)";
  }
  return {};
}

// A repeatable NAME=VALUE option `names`, into `options`.
void add_name_value_option(CLI::App& sub, const std::string& names,
                           std::vector<std::string>& options, const std::string& help) {
  // CLI11 lets a vector option take several values in a row. With extra arguments off, "-co A=1
  // in.tif" leaves in.tif for the positionals. CLI11 keeps a reference to `options`, which must
  // outlive the parse.
  sub.add_option(names, options, help + " (repeatable)")
      ->check(name_value_check())
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
}

bool is_word_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Whether `value` is an option rather than the value of --config KEY.
bool looks_like_option(const std::string& value) {
  // "-q" counts as an option, "-5" as a value.
  return value.size() > 1 && value[0] == '-' && !std::isdigit(static_cast<unsigned char>(value[1]));
}

class GdalHelp : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    return in_gdal_spelling(CLI::Formatter::make_option_name(option, positional));
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    for (const std::string& name : option->get_lnames()) {
      // NAME=VALUE once per occurrence, no "..." of CLI11's.
      if (is_gdal_spelling(name)) return " " + option->get_type_name();
    }
    // Options without a one-dash name keep CLI11's own text, such as the default of --band.
    return CLI::Formatter::make_option_opts(option);
  }
};

}  // namespace

CLI::Validator name_value_check() { return CLI::Validator(check_name_value, ""); }

void add_raster_format_option(CLI::App& sub, std::string& driver, const std::string& what) {
  sub.add_option("--of", driver, "The GDAL raster driver to write with (default: " + what + ")")
      ->type_name("FORMAT");
}

void add_vector_format_option(CLI::App& sub, std::string& driver) {
  sub.add_option("--of,-f,--format", driver,
                 "The GDAL vector driver to write with (default: from the extension of the "
                 "output, as ogr2ogr picks it; GPKG without one)")
      ->type_name("FORMAT");
}

void add_creation_options(CLI::App& sub, std::vector<std::string>& options) {
  add_name_value_option(sub, "--co", options, "A creation option of the output's driver");
}

void add_layer_creation_options(CLI::App& sub, std::vector<std::string>& options) {
  add_name_value_option(sub, "--lco", options, "A layer creation option of the output's driver");
}

void add_dataset_creation_options(CLI::App& sub, std::vector<std::string>& options) {
  add_name_value_option(sub, "--dsco", options, "A dataset creation option of the output's driver");
}

std::vector<std::string>& input_open_options() {
  // One list serves the command and every subcommand, since main registers --oo on each of them.
  static std::vector<std::string> options;
  return options;
}

// The returned list owns its strings: a pointer from List() on the temporary lasts only to the end
// of the full expression, as in open_line_layer's call.
CPLStringList input_open_option_list() {
  CPLStringList list;
  for (const std::string& option : input_open_options()) list.AddString(option.c_str());
  return list;
}

void add_open_options(CLI::App& app) {
  add_name_value_option(app, "--oo", input_open_options(),
                        "An open option of the input datasets' drivers");
}

void add_band_option(CLI::App& sub, int& band) {
  // capture_default_str reads `band` at registration, so the caller must set its default before
  // this call.
  sub.add_option("-b,--band", band, "Band of the raster to read, from 1")
      ->check(CLI::Validator(check_band, ""))
      ->type_name("BAND")
      ->capture_default_str();
}

bool overwrite_given() { return overwrite; }

void add_general_options(CLI::App& app) {
  app.add_flag_callback(
      "-q,--quiet", [] { set_quiet(true); },
      "Show no progress bar and no notes; failures and GDAL's warnings still show");
  app.add_flag_callback(
      "--overwrite", [] { overwrite = true; },
      "Accepted as GDAL's tools take it: an existing output is always replaced, once the "
      "new one is complete; with drape -update, the layer of the same name");
  // Bound to no variable: take_configuration has taken the KEY VALUE pairs out before CLI11
  // parses, and this entry lists the option in the help.
  app.add_option("--config", "Set a GDAL configuration option, as GDAL's tools do (repeatable)")
      ->type_name("KEY VALUE");
}

// Each setting is applied as soon as it is met: "merva --config A 1 shade" sets A to 1 and returns
// "merva shade".
std::vector<std::string> take_configuration(int argc, char** argv) {
  std::vector<std::string> args;
  for (int k = 0; k < argc; ++k) {
    const std::string a = argv[k];
    // From "--" on, arguments are copied untouched, so a later "--config" is plain text.
    if (a == "--") {
      args.insert(args.end(), argv + k, argv + argc);
      break;
    }
    if (a != "--config" && a != "-config") {
      args.push_back(a);
      continue;
    }
    const std::string key = k + 1 < argc ? argv[k + 1] : "";
    // The one-argument form splits at the first "=": "A=b=c" sets A to "b=c".
    const size_t equals = key.find('=');
    if (equals != std::string::npos && equals > 0) {
      CPLSetConfigOption(key.substr(0, equals).c_str(), key.substr(equals + 1).c_str());
      k += 1;
      continue;
    }
    // The bound is tested first, which keeps argv[k + 2] within the arguments. Refusing an option
    // as the value stops "--config KEY -q" from swallowing -q.
    if (k + 2 >= argc || key.empty() || looks_like_option(key) || looks_like_option(argv[k + 2])) {
      throw UsageError{"merva: --config needs KEY VALUE (see --help)"};
    }
    CPLSetConfigOption(argv[k + 1], argv[k + 2]);
    k += 2;
  }
  return args;
}

// Takes the name without dashes and matches it whole. The table governs only the text shown:
// main's with_gdal_spellings accepts one dash before any long name.
bool is_gdal_spelling(const std::string& name) {
  for (const char* one : kOneDashNames) {
    if (name == one) return true;
  }
  return false;
}

std::string in_gdal_spelling(std::string text) {
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1)) {
    size_t end = at + 2;
    while (end < text.size() && is_word_character(text[end])) ++end;
    // The whole word decides: "--co" becomes "-co", but "--config" stays, and so does a double
    // dash inside a word, as in "a--of".
    const bool starts_word = at == 0 || !is_word_character(text[at - 1]);
    if (starts_word && is_gdal_spelling(text.substr(at + 2, end - at - 2))) text.erase(at, 1);
  }
  return text;
}

std::shared_ptr<CLI::Formatter> gdal_help_formatter() { return std::make_shared<GdalHelp>(); }

}  // namespace merva
