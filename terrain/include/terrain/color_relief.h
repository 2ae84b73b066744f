// Colour relief: each cell coloured by its elevation from a table of elevations and
// colours in gdaldem color-relief's file syntax, with gdaldem's three ways of choosing
// a colour, as the second algorithm on the 3 x 3 driver (it reads only the centre).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "terrain/window_driver.h"

namespace terrain {

struct ColorEntry {
  double value = 0;  // elevation; NaN for a no-data value that is not a number
  uint8_t rgba[4] = {0, 0, 0, 255};
};

// How a cell's colour is chosen, as gdaldem's options choose it.
enum class ColorSelection {
  kInterpolate,  // linear between the two entries around the elevation (the default)
  kExact,        // -exact_color_entry: an entry's colour where the elevation equals it,
                 // else transparent black
  kNearest,      // -nearest_color_entry: the nearest entry's colour (the upper on a tie)
};

// A colour table, its entries sorted by elevation (NaN first, equal elevations in the
// file's order).
struct ColorTable {
  std::vector<ColorEntry> entries;
  // The colour of `value` (rgba into out). Outside the table the end entries' colours,
  // except in kExact. Channels between entries rounded as gdaldem rounds them (up from
  // 0.55 of a step).
  void color(double value, ColorSelection mode, uint8_t out[4]) const;
  // The same, `hint` the place the last value found (0 at first), which it updates.
  void color(double value, ColorSelection mode, uint8_t out[4], size_t& hint) const;

 private:
  // The colour of a value between entries i - 1 and i (entries[i - 1] < value <= entries[i]).
  void between_entries(double value, ColorSelection mode, size_t i, uint8_t out[4]) const;
};

// What a colour file's N% entries are a share of: the raster's least and greatest
// elevation, asked for only when the file has such an entry.
using ElevationRange = std::function<std::pair<double, double>()>;

// The result of reading a colour file: a table, or the line that is wrong and why.
struct ColorTableResult {
  ColorTable table;
  std::string error;  // empty when the table is good
  std::vector<std::string> warnings;
};

// The table of a colour file's text: lines "ELEVATION R G B [A]" or "ELEVATION NAME
// [A]", fields separated by spaces, tabs, commas or colons; ELEVATION a number, "nv"
// (the raster's no-data value `nodata`; ignored with a warning without one) or "N%"
// (of `range`); NAME one of gdaldem's colour names; lines starting with # or / are
// comments, lines of fewer than two fields ignored. An error for an unknown colour
// name, a share outside 0 to 100 %, a file with no entry.
ColorTableResult read_color_table(const std::string& text, std::optional<double> nodata,
                                  const ElevationRange& range);

// The colour file of a built-in ramp ("terrain", "arid", "ocean", "grey"), or none.
std::optional<std::string> builtin_ramp(const std::string& name);
// The names of the built-in ramps, for help texts: "terrain, arid, ocean, grey".
std::string builtin_ramp_names();

// The colour relief as an algorithm: RGB or (with alpha) RGBA bytes per cell; a void
// gets the colour of `void_value` (the band's no-data value, or NaN without one), as
// gdaldem colours a no-data cell by its value.
class ColorReliefAlgorithm : public WindowAlgorithm {
 public:
  ColorReliefAlgorithm(const ColorTable& table, ColorSelection mode, bool alpha, double void_value);
  size_t cell_bytes() const override { return alpha_ ? 4 : 3; }
  void no_value(uint8_t* out) const override;
  size_t row(const RasterRow& row, size_t width, RowSpacing spacing, uint8_t* out) const override;
  size_t cell(const float window[9], RowSpacing spacing, uint8_t* out) const override;

 private:
  void put(double value, uint8_t* out, size_t& hint) const;

  const ColorTable& table_;
  ColorSelection mode_;
  bool alpha_;
  double void_value_;
};

}  // namespace terrain
