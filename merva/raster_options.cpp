/*
 * Declares the options that raster subcommands share on a CLI11 subcommand and checks their text
 * during the parse. Each check returns an empty string to accept a value and the message to show
 * to refuse it. The add functions bind an option to a variable of the caller, so that variable
 * must outlive the parse. The open options live apart from these, in one list for the whole
 * process.
 */
#include "raster_options.h"

#include <cmath>

namespace merva {

namespace {

// A latitude at which a row still has a length: strictly between the poles.
std::string check_latitude(const std::string& text) {
  double value = 0;
  // The range test is negated as a whole so that NaN, which fails both comparisons, is refused
  // too.
  if (!CLI::detail::lexical_cast(text, value) || !(value > -90.0 && value < 90.0)) {
    return "Value " + text + " is not a latitude strictly between -90 and 90";
  }
  return {};
}

// A creation option as GDAL takes it: NAME=VALUE, with a name.
std::string check_creation_option(const std::string& text) {
  const size_t equals = text.find('=');
  // "=X" is refused for its empty name, while "NAME=" and "A=B=C" pass, since only the first "="
  // counts.
  if (equals == std::string::npos || equals == 0) return "Value " + text + " is not NAME=VALUE";
  return {};
}

// A vertical exaggeration that keeps finite elevations finite and the relief's sense.
std::string check_z_factor(const std::string& text) {
  double value = 0;
  if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || !(value > 0)) {
    return "Value " + text + " is not a finite number above 0";
  }
  return {};
}

// A band number: from 1.
std::string check_band(const std::string& text) {
  int value = 0;
  if (!CLI::detail::lexical_cast(text, value) || value < 1) {
    return "Value " + text + " is not a band number (from 1)";
  }
  return {};
}

}  // namespace

std::vector<std::string>& input_open_options() {
  // Every caller gets this same list by reference. It has no lock, so it must be filled before
  // threads start to read it.
  static std::vector<std::string> options;
  return options;
}

CPLStringList input_open_option_list() {
  CPLStringList list;
  // AddString copies the text, so the returned list does not depend on the vector afterwards.
  for (const std::string& option : input_open_options()) list.AddString(option.c_str());
  return list;
}

CLI::Validator name_value_check() { return CLI::Validator(check_creation_option, "NAME=VALUE"); }

void add_band_option(CLI::App& sub, int& band) {
  sub.add_option("-b,--band", band, "Band of the raster to read, from 1")
      ->check(CLI::Validator(check_band, "BAND"))
      ->capture_default_str();
}

void add_vector_format_option(CLI::App& sub, std::string& format) {
  sub.add_option("-f,--of,--format", format,
                 "Output format, a GDAL vector driver (default: from the extension of the "
                 "output, GPKG without one)");
}

// Each bit is tested on its own: kBandOption | kOutputFormatOptions, 1 + 8 = 9, declares --band,
// --of and --co.
void add_raster_options(CLI::App& sub, RasterOptions& o, unsigned which,
                        const std::string& default_format) {
  if (which & kBandOption) {
    add_band_option(sub, o.band);
  }
  if (which & kLatitudeOption) {
    sub.add_option("--latitude", o.latitude,
                   "Latitude (degrees, strictly between -90 and 90) at which a geographic "
                   "raster's spacing along a row is converted, one spacing for every row; "
                   "default: each row's own latitude in shade, the raster's mean latitude in "
                   "import (whose files hold one spacing)")
        ->check(CLI::Validator(check_latitude, "(-90, 90)"));
  }
  if (which & kZFactorOption) {
    sub.add_option("-z,--z-factor", o.z_factor,
                   "Vertical exaggeration (above 0): elevations are multiplied by it before "
                   "shading")
        ->check(CLI::Validator(check_z_factor, "FACTOR"))
        ->capture_default_str();
  }
  if (which & kOutputFormatOptions) {
    sub.add_option("--of", o.output.driver,
                   "-of FORMAT: the GDAL raster driver to write with (default: " +
                       default_format + ")");

    // A vector option would otherwise take all the values that follow it, positional arguments
    // included. With one value per --co, repeating the option still appends to the list.
    sub.add_option("--co", o.output.creation_options,
                   "-co NAME=VALUE: a creation option of the driver (repeatable)")
        ->check(name_value_check())
        ->allow_extra_args(false);
  }
}

}  // namespace merva
