// The options that merva's raster subcommands share, spelt as GDAL's own tools spell
// them, declared and checked in one place.
#pragma once

#include <CLI/CLI.hpp>
#include <cpl_string.h>

#include <optional>
#include <string>
#include <vector>

namespace merva {

// How a raster is written: GDAL's driver name (-of) and creation options (-co).
struct OutputFormat {
  std::string driver;  // empty: the subcommand's default
  std::vector<std::string> creation_options;  // NAME=VALUE, in the order given
};

// What a subcommand reads from a raster and how it writes one.
struct RasterOptions {
  int band = 1;                     // -b, from 1
  std::optional<double> latitude;   // --latitude, degrees
  double z_factor = 1.0;            // -z
  OutputFormat output;              // -of, -co
};

// The open options (-oo NAME=VALUE) given for the input datasets.
std::vector<std::string>& input_open_options();
// The same as GDAL takes them.
CPLStringList input_open_option_list();

// The check of a GDAL option NAME=VALUE (-co, -lco, -dsco, -oo): a name, then "=".
CLI::Validator name_value_check();

// -b, the band of a raster to read (from 1), for subcommands that read one.
void add_band_option(CLI::App& sub, int& band);

// -of (also -f, --format), the GDAL vector driver a subcommand writes lines with.
void add_vector_format_option(CLI::App& sub, std::string& format);

// The options a subcommand takes, as bits.
enum RasterOptionSet : unsigned {
  kBandOption = 1,
  kLatitudeOption = 2,
  kZFactorOption = 4,
  kOutputFormatOptions = 8,
};


// Declares on `sub` the options in `which`, stored into `options` (which must outlive
// the parse). `default_format` describes the format written without -of, for --help.
void add_raster_options(CLI::App& sub, RasterOptions& options, unsigned which,
                        const std::string& default_format = "GTiff");

}  // namespace merva
