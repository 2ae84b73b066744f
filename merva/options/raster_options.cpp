/*
 * Declares on a subcommand the shared raster options that a bit mask picks, each bound to a field
 * of the caller's RasterOptions. While CLI11 parses, the two checks see an argument's text and
 * return an empty string to accept it or a message to refuse it.
 */
#include "raster_options.h"

#include <cmath>

namespace merva {

namespace {

// A latitude at which a row still has a length: strictly between the poles.
std::string check_latitude(const std::string& text) {
  double value = 0;
  // Written as a negated range so that NaN, which fails both comparisons, is refused along with 90
  // and -90.
  if (!CLI::detail::lexical_cast(text, value) || !(value > -90.0 && value < 90.0)) {
    return "Value " + text + " is not a latitude strictly between -90 and 90";
  }
  return {};
}

// A vertical exaggeration that keeps finite elevations finite and the relief's sense.
std::string check_z_factor(const std::string& text) {
  double value = 0;
  // Infinity is above 0, hence the separate finiteness test; 0 would flatten the relief and a
  // negative factor would turn it upside down.
  if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || !(value > 0)) {
    return "Value " + text + " is not a finite number above 0";
  }
  return {};
}

}  // namespace

// The bits combine: kBandOption | kZFactorOption, 5, declares -b and -z and leaves the other
// fields as they were.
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
    add_raster_format_option(sub, o.output.driver, default_format);
    add_creation_options(sub, o.output.creation_options);
  }
}

}  // namespace merva
