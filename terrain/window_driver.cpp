#include "terrain/window_driver.h"

#include <algorithm>
#include <cstring>

namespace terrain {

Strip StripPlan::strip(int64_t s) const {
  Strip t;
  t.first = s * rows_per_strip;
  t.rows = std::min(rows_per_strip, height - t.first);
  t.read_first = std::max<int64_t>(0, t.first - 1);
  t.read_rows = std::min(height, t.first + t.rows + 1) - t.read_first;
  return t;
}

StripPlan plan_strips(int64_t height, int64_t width, int64_t block_rows, int64_t cells_per_strip) {
  int64_t rows = std::max<int64_t>(2, cells_per_strip / std::max<int64_t>(1, width));
  if (block_rows > 0 && block_rows <= rows) {
    rows -= rows % block_rows;
  } else if (block_rows > 0 && block_rows * width <= 4 * cells_per_strip) {
    rows = block_rows;
  }
  rows = std::max<int64_t>(2, rows);
  return {height, std::max<int64_t>(1, std::min(rows, height))};
}

namespace {

// The rows of a block by raster row number.
struct Rows {
  const RowBlock& b;
  const float* values(int64_t r) const { return b.values + (r - b.first_row) * b.width; }
  // The flags of row r, or null when it holds no void: the algorithm then skips the
  // voids' reach altogether.
  const uint8_t* flags(int64_t r) const {
    if (b.valid == nullptr) return nullptr;
    const uint8_t* f = b.valid + (r - b.first_row) * b.width;
    return std::memchr(f, 0, b.width) == nullptr ? nullptr : f;
  }
  bool has_data(int64_t r, int64_t c) const {
    return b.valid == nullptr || b.valid[(r - b.first_row) * b.width + c] != 0;
  }
  // Whether the window of interior cell (r, c) touches a void.
  bool near_void(int64_t r, int64_t c) const {
    for (int64_t i = r - 1; i <= r + 1; ++i) {
      for (int64_t j = c - 1; j <= c + 1; ++j) {
        if (!has_data(i, j)) return true;
      }
    }
    return false;
  }
};

// The window of cell (r, c) as gdaldem -compute_edges makes it: a row beyond the raster
// is 2a - b from the edge row and the next one in (in single precision, as gdaldem
// computes on float rasters), then a column beyond it the same from the window's own
// columns; a neighbour that is a void, or extrapolated from one, takes the centre's
// elevation. False for a void centre.
bool extrapolated_window(const Rows& rows, int64_t height, int64_t r, int64_t c, float win[9]) {
  const int64_t width = static_cast<int64_t>(rows.b.width);
  if (!rows.has_data(r, c)) return false;
  float v[3][3] = {};
  bool ok[3][3] = {};
  for (int i = 0; i < 3; ++i) {
    const int64_t rr = r + i - 1;
    for (int j = 0; j < 3; ++j) {
      const int64_t cc = c + j - 1;
      if (cc < 0 || cc >= width) continue;  // from the columns below
      if (rr >= 0 && rr < height) {
        ok[i][j] = rows.has_data(rr, cc);
        v[i][j] = rows.values(rr)[cc];
        continue;
      }
      const int64_t next = r - (i - 1);  // the row next to the edge row r, inward
      if (next < 0 || next >= height || !rows.has_data(r, cc) || !rows.has_data(next, cc)) continue;
      v[i][j] = 2 * rows.values(r)[cc] - rows.values(next)[cc];
      ok[i][j] = true;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (c - 1 < 0 && c + 1 < width && ok[i][1] && ok[i][2]) {
      v[i][0] = 2 * v[i][1] - v[i][2], ok[i][0] = true;
    }
    if (c + 1 >= width && c - 1 >= 0 && ok[i][1] && ok[i][0]) {
      v[i][2] = 2 * v[i][1] - v[i][0], ok[i][2] = true;
    }
  }
  for (int k = 0; k < 9; ++k) win[k] = ok[k / 3][k % 3] ? v[k / 3][k % 3] : v[1][1];
  return true;
}

// Output row r into out.
size_t run_row(const WindowAlgorithm& algorithm, const Rows& rows, const WindowFrame& frame,
               int64_t r, uint8_t* out) {
  const size_t width = rows.b.width, bytes = algorithm.cell_bytes();
  const RowSpacing spacing = frame.spacing.of_row(r);
  const bool interior = r > 0 && r + 1 < frame.height && width >= 3;
  size_t count = 0;
  const uint8_t* flags[3] = {};
  if (interior) {
    for (int i = 0; i < 3; ++i) flags[i] = rows.flags(r - 1 + i);
    const RasterRow row{rows.values(r - 1), rows.values(r), rows.values(r + 1),
                        flags[0],           flags[1],       flags[2]};
    count = algorithm.row(row, width, spacing, out);
  } else {
    for (size_t c = 0; c < width; ++c) algorithm.no_value(out + c * bytes);
  }
  if (frame.edge != EdgePolicy::kExtrapolate) return count;
  // The cells the row could not give: the outer ring, and those next to a void.
  const bool voids = flags[0] || flags[1] || flags[2];
  for (int64_t c = 0; c < static_cast<int64_t>(width); ++c) {
    const bool ring = !interior || c == 0 || c + 1 == static_cast<int64_t>(width);
    if (!ring && !(voids && rows.near_void(r, c))) continue;
    float win[9];
    if (extrapolated_window(rows, frame.height, r, c, win)) {
      count += algorithm.cell(win, spacing, out + c * bytes);
    }
  }
  return count;
}

}  // namespace

size_t run_windows(const WindowAlgorithm& algorithm, const RowBlock& block,
                   const WindowFrame& frame, int64_t out_first, int64_t out_rows, uint8_t* out) {
  const Rows rows{block};
  const size_t row_bytes = block.width * algorithm.cell_bytes();
  size_t count = 0;
  for (int64_t r = out_first; r < out_first + out_rows; ++r) {
    count += run_row(algorithm, rows, frame, r, out + (r - out_first) * row_bytes);
  }
  return count;
}

size_t ReliefAlgorithm::row(const RasterRow& row, size_t width, RowSpacing spacing,
                            uint8_t* out) const {
  const size_t undefined = shade_raster_row(row, width, spacing.between_rows, spacing.along_row, out);
  if (pixels_ != nullptr) std::transform(out, out + width, out, [&](uint8_t b) { return pixels_[b]; });
  return undefined;
}

size_t ReliefAlgorithm::cell(const float window[9], RowSpacing spacing, uint8_t* out) const {
  // The window as a row of three cells, whose middle one the row rule shades.
  uint8_t grey[3];
  const size_t undefined = shade_raster_row({window, window + 3, window + 6}, 3,
                                            spacing.between_rows, spacing.along_row, grey);
  *out = pixels_ ? pixels_[grey[1]] : grey[1];
  return undefined;
}

}  // namespace terrain
