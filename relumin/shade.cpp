#include "shade.h"

#include "textio/failure.h"

namespace relumin {

terrain::CellNormal cell_normal(DemGrid& dem, const textio::DemHeader& h, int64_t i, int64_t j) {
  using terrain::gradient_component, terrain::gradient_divisor;
  float x = gradient_component(dem(i + 1, j), dem(i - 1, j), gradient_divisor(h.dem_d1));
  float y = gradient_component(dem(i, j + 1), dem(i, j - 1), gradient_divisor(h.dem_d2));
  // The length is the square root of (x x + y y) + 1, which is not a number exactly when
  // a component is not one.
  if (terrain::length_undefined(x, y)) [[unlikely]]
    textio::report_math_domain("sqrt");
  return terrain::normal_of(x, y);
}

void check_domain(DemGrid& dem, const textio::DemHeader& h) {
  // A component is not a number only for 0 / 0: a zero spacing between equal
  // neighbours. Elevations and spacings are finite, so no other input can make the
  // square root fail, and the check is needed only when a spacing is zero.
  if (h.dem_d1 != 0.0f && h.dem_d2 != 0.0f) return;
  for (int64_t i = 2; i <= int64_t{h.dem_n1} - 1; ++i) {
    for (int64_t j = 2; j <= int64_t{h.dem_n2} - 1; ++j) (void)cell_normal(dem, h, i, j);
  }
}

namespace {

constexpr uint8_t kNotANumber = 0;
constexpr uint8_t kOther = 255;

uint8_t shade_code(int32_t grey) {
  if (grey == terrain::kNotANumber) return kNotANumber;
  return grey > 0 && grey < kOther ? static_cast<uint8_t>(grey) : kOther;
}

}  // namespace

void shade_row(DemGrid& dem, ShadeGrid& shade, const textio::DemHeader& h, int64_t i) {
  const int64_t first = 2, last = int64_t{h.dem_n2} - 1;
  if (last < first) return;
  // Cell k of the run is column j = k + 2; a row pointer p has cell (i, j) at p[j - 1].
  terrain::RowCells cells{dem.row(i - 1, first, last), dem.row(i, first - 1, last + 1),
                          dem.row(i + 1, first, last), terrain::gradient_divisor(h.dem_d1),
                          terrain::gradient_divisor(h.dem_d2)};
  const size_t count = static_cast<size_t>(last - first + 1);
  int32_t grey[DemGrid::extent2];
  // check_domain has already ended the run if any length is undefined.
  (void)terrain::shade_cells(cells, count, grey);
  uint8_t* out = shade.row(i, first, last) + 1;
  for (size_t k = 0; k < count; ++k) out[k] = shade_code(grey[k]);
}

void stored_row(DemGrid& dem, ShadeGrid& shade, const textio::DemHeader& h, int64_t i,
                int32_t* out) {
  const int64_t first = 2, last = int64_t{h.dem_n2} - 1;
  if (last < first) return;
  const uint8_t* codes = shade.row(i, first, last);
  for (int64_t j = first; j <= last; ++j) {
    uint8_t code = codes[j - 1];
    *out++ = code == kNotANumber ? terrain::kNotANumber
             : code == kOther    ? terrain::grey_level(cell_normal(dem, h, i, j))
                                 : code;
  }
}

}  // namespace relumin
