// The programs' input files as the tests write them. A DEM is the header "n1 n2 d1 d2",
// then rows of values separated by blanks: relumin reads n1 rows of n2 reals, segdrape
// n2 rows of n1 integers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace testing_support {

// relumin's parameter file: a 3 by 3 grid of spacing 1 and a sun elevation of 45.
inline constexpr const char* kShadeParameters = "3 3 1.0 1.0 45.0\n";
// relumin: a flat 3 by 3 DEM, one interior cell of grey level 17.
inline constexpr const char* kFlatReluminDem = "3 3 1.0 1.0\n0 0 0\n0 0 0\n0 0 0\n";
// segdrape: two rows of three; the cell (x, y) holds 10 x + 30 (y - 1).
inline constexpr const char* kSmallSegdrapeDem = "3 2 1.0 1.0\n10 20 30\n40 50 60\n";

// Value k of row r, both counted from 1.
using CellValue = std::function<int64_t(int r, int k)>;

// `rows` lines of `per_row` values, value(r, k) for value k of row r, each line ending
// with a line feed; a row of no values is an empty line.
std::string dem_rows(int rows, int per_row, const CellValue& value);

// relumin's DEM of n1 rows of n2 values, spacings 1.0: value(i, j) for cell (i, j).
std::string relumin_dem(int n1, int n2, const CellValue& value);

// segdrape's DEM of n2 rows of n1 values, spacings 1.0: value(y, x) for cell (x, y).
std::string segdrape_dem(int n1, int n2, const CellValue& value);

// relumin's DEM of `rows` rows of `width` values with some relief, so that the grey
// levels vary: ((i - 1) 7 + (j - 1) 3) mod 50.
std::string relief_dem(int rows, int width);

}  // namespace testing_support
