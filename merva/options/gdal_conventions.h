// GDAL's command-line conventions, each declared in one place, in GDAL's own spelling
// (-of, -co, -lco, -dsco, -oo, -b, -q, --config, -overwrite), for parsing and for --help
// alike, as GDAL's argument parser declares them for its tools.
#pragma once

#include <cpl_string.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace merva {

// -of FORMAT: the GDAL driver a subcommand writes with; `what` says which kind and what
// is written without it. A vector output also takes ogr2ogr's -f.
void add_raster_format_option(CLI::App& sub, std::string& driver, const std::string& what);
void add_vector_format_option(CLI::App& sub, std::string& driver);

// -co, -lco, -dsco NAME=VALUE: creation options of the output's driver (repeatable).
void add_creation_options(CLI::App& sub, std::vector<std::string>& options);
void add_layer_creation_options(CLI::App& sub, std::vector<std::string>& options);
void add_dataset_creation_options(CLI::App& sub, std::vector<std::string>& options);

// -oo NAME=VALUE: an open option of the input datasets' drivers (repeatable), kept for
// every input opened (input_open_option_list).
void add_open_options(CLI::App& app);
std::vector<std::string>& input_open_options();
CPLStringList input_open_option_list();

// -b BAND: the band of a raster to read, from 1.
void add_band_option(CLI::App& sub, int& band);

// -q (--quiet), -overwrite and --config KEY VALUE, which every subcommand takes.
// --config is taken out of the arguments before they are parsed (take_configuration):
// its declaration is for --help.
void add_general_options(CLI::App& app);
// Whether -overwrite was given.
bool overwrite_given();

// The check of a GDAL option NAME=VALUE (-co, -lco, -dsco, -oo): a name, then "=".
CLI::Validator name_value_check();

// A command-line mistake found before CLI11 reads the arguments, in one line.
struct UsageError {
  std::string line;
};

// Takes every --config KEY VALUE (or KEY=VALUE, as newer GDAL spells it) out of `argv`
// and sets it with CPLSetConfigOption, before any driver is registered (so that
// GDAL_SKIP applies). Throws UsageError for a --config without its key and value.
std::vector<std::string> take_configuration(int argc, char** argv);

// Whether `name` ("of", "co", ...) is a long option spelt with one dash, as GDAL does.
bool is_gdal_spelling(const std::string& name);

// `text` with CLI11's "--of", "--co", ... written as GDAL writes them ("-of", "-co").
std::string in_gdal_spelling(std::string text);

// The --help layout that shows the options as GDAL's tools do: "-of FORMAT",
// "-co NAME=VALUE", "--config KEY VALUE".
std::shared_ptr<CLI::Formatter> gdal_help_formatter();

}  // namespace merva
