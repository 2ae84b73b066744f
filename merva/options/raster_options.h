// The options that merva's raster subcommands share, declared and checked in one place;
// those of GDAL's conventions come from gdal_conventions.h.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gdal_conventions.h"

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
