/*
 * Builds DEM text in memory: one header line, then the rows from dem_rows, which asks the callback
 * for each value in file order. The two programs' builders differ only in which extent counts the
 * rows.
 */
#include "support/dem_text.h"

#include <charconv>

namespace testing_support {

std::string dem_rows(int rows, int per_row, const CellValue& value) {
  std::string text;
  // Most values of a large test grid are short: room for two characters each.
  text.reserve(static_cast<size_t>(rows) * (2 * static_cast<size_t>(per_row) + 1));
  for (int r = 1; r <= rows; ++r) {
    for (int k = 1; k <= per_row; ++k) {
      // An int64_t needs at most 20 characters with its sign, so to_chars has room for every value
      // and only its end pointer is used.
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, value(r, k)).ptr;
      text.append(digits, end);
      if (k < per_row) text += ' ';
    }
    text += '\n';
  }
  return text;
}

namespace {

std::string header(int n1, int n2) {
  return std::to_string(n1) + " " + std::to_string(n2) + " 1.0 1.0\n";
}

}  // namespace

std::string relumin_dem(int n1, int n2, const CellValue& value) {
  return header(n1, n2) + dem_rows(n1, n2, value);
}

std::string segdrape_dem(int n1, int n2, const CellValue& value) {
  return header(n1, n2) + dem_rows(n2, n1, value);
}

std::string relief_dem(int rows, int width) {
  return relumin_dem(rows, width, [](int i, int j) { return ((i - 1) * 7 + (j - 1) * 3) % 50; });
}

}  // namespace testing_support
