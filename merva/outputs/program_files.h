// The text files of relumin and segdrape, written and read the way the two programs
// write and read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid_geometry.h"
#include "terrain/legacy_files.h"

namespace merva {

// relumin's grid limit (rows and values per row) and segdrape's.
using terrain::kReluminLimit;
using terrain::kSegdrapeLimit;

// The fewest digits that read back to `v`, as every real in these files is written.
std::string real_text(float v);

// "DEM.asc" for relumin: the header "rows columns d1 d2" (d1 between rows, d2 along a
// row), then one line per row. relumin stores single-precision reals, so each value is
// rounded to single precision once here and printed with the fewest digits that read
// back to that same value.
void write_relumin_dem(const std::string& path, const std::vector<double>& values, int columns,
                       int rows, Spacing spacing);

// How a program reads a number: a single-precision real (relumin's elevations and sun)
// or a 32-bit whole number (segdrape's elevations).
enum class ProgramNumber { kSingle, kWhole };

// Fails as a command-line mistake (status 2, naming `option`) unless `value` is one the
// program reads as `kind`: finite and within single precision, or rounded to the nearest
// whole number (halves away from zero) within 32 bits.
void check_option_value(const std::string& option, double value, ProgramNumber kind);

// Fails, naming the first cell (row and column from 1 in `source`) and its value, unless
// every elevation is finite in single precision, as relumin reads it.
void check_single_elevations(const std::vector<double>& values, int columns,
                             const std::string& source);

// segdrape reads whole numbers: each elevation rounded to the nearest integer, halves away
// from zero. Fails, naming the cell (row and column from 1 in `source`), when one does
// not fit a 32-bit integer.
std::vector<int32_t> segdrape_elevations(const std::vector<double>& values, int columns,
                                         const std::string& source);

// "DEM.asc" for segdrape: the header "columns rows d1 d2" (segdrape's first extent runs
// along a row, d1 along a row, d2 between rows), then one line per row.
void write_segdrape_dem(const std::string& path, const std::vector<int32_t>& values, int columns,
                        int rows, Spacing spacing);

// "SHADE.para": the same extents and spacings as relumin's "DEM.asc" header, and the sun
// elevation, which relumin reads but does not use.
void write_shade_parameters(const std::string& path, int columns, int rows, Spacing spacing,
                            float sun_elevation);

// A segment in segdrape's grid positions.
struct GridSegment {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// "MERVA.seg": the count, then "x1 y1 x2 y2" per segment, in digits that read back to the
// same single-precision values.
void write_segments(const std::string& path, const std::vector<GridSegment>& segments);

// The grey levels of "MERVA.sh": `width` values for each of `height` rows.
struct ShadeGrid {
  int width = 0, height = 0;
  std::vector<int32_t> levels;
};

// The value relumin writes for a cell whose light is not a number.
using terrain::kNotANumber;

// Reads a "MERVA.sh". Fails (naming the file) when it is missing, short, or holds
// anything but integers.
ShadeGrid read_shade_grid(const std::string& path);

// A record of "segdrape.dat". An elevation that overflowed its five columns ("*****")
// is empty.
struct DrapedSegment {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::optional<int32_t> z1, z2;
};

// Reads a "segdrape.dat". Fails when a record breaks the layout or the number of records
// differs from the count (segdrape stopped before the end).
std::vector<DrapedSegment> read_draped_segments(const std::string& path);

}  // namespace merva
