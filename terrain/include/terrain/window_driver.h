// The driver of every 3 x 3 raster algorithm, as gdaldem's generic 3 x 3 processing is:
// an algorithm turns windows of elevations into output cells of its own type and band
// count; the driver cuts a raster into strips, gives each row its three rows and its
// spacings, and applies the edge policy to the cells whose window is incomplete (the
// outer ring, and cells next to a void). The front ends (merva's workers, the Python
// module) only read strips and hand rows over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terrain/shade.h"

namespace terrain {

// Rows of a raster cut into strips: strip s owns output rows [first, first + rows); its
// windows read rows [read_first, read_first + read_rows), its own with the row above and
// below where the raster has them.
struct Strip {
  int64_t first = 0, rows = 0;
  int64_t read_first = 0, read_rows = 0;
};

struct StripPlan {
  int64_t height = 0;
  int64_t rows_per_strip = 1;
  int64_t count() const { return (height + rows_per_strip - 1) / rows_per_strip; }
  Strip strip(int64_t s) const;
};

// The strips of a raster of `height` x `width` cells: about `cells_per_strip` cells each,
// and a whole number of `block_rows` (the rows of a stored block, 0 when unknown) where a
// block row is not itself much larger, so that each block belongs to one strip. At least
// two rows a strip, so that the rows a strip shares with the next are its own last two.
StripPlan plan_strips(int64_t height, int64_t width, int64_t block_rows, int64_t cells_per_strip);

// What the driver gives the cells whose 3 x 3 window is incomplete.
enum class EdgePolicy {
  kNoValue,      // the outer ring and every cell next to a void get the algorithm's no value
  kExtrapolate,  // as gdaldem -compute_edges: a neighbour beyond the raster is 2a - b
                 // (a the cell on the edge, b the next one in), a void neighbour takes the
                 // centre's elevation; only a void centre gets no value
};

// The spacings of a row's windows: between rows, and along the row (which may differ
// from row to row, as on a geographic raster).
struct RowSpacing {
  float between_rows = 0, along_row = 0;
};
struct Spacings {
  float between_rows = 0, along_row = 0;
  const float* along_rows = nullptr;  // along_rows[r] for raster row r, when given
  RowSpacing of_row(int64_t r) const {
    return {between_rows, along_rows != nullptr ? along_rows[r] : along_row};
  }
};

// An algorithm on 3 x 3 windows, which owns its parameters. Output cells are
// `cell_bytes()` bytes each (all its bands).
class WindowAlgorithm {
 public:
  virtual ~WindowAlgorithm() = default;
  virtual size_t cell_bytes() const = 0;
  // The factor the elevations are read with, before they are rounded to single precision.
  virtual double z() const { return 1.0; }
  // Writes the value of a cell that gets none into `out`.
  virtual void no_value(uint8_t* out) const = 0;
  // All `width` cells of `row` (at least 3) into `out`: no value at both ends and for a
  // cell whose window touches a void. Returns how many cells outside a void's reach it
  // could give no value (for a warning).
  virtual size_t row(const RasterRow& row, size_t width, RowSpacing spacing, uint8_t* out) const = 0;
  // One cell from its whole window (row by row, window[4] the cell). Returns 1 when it
  // could give it no value, else 0.
  virtual size_t cell(const float window[9], RowSpacing spacing, uint8_t* out) const = 0;
};

// Rows of elevations in hand: raster rows [first_row, first_row + rows), `width` cells
// each, and their flags (null: every cell holds data).
struct RowBlock {
  const float* values = nullptr;
  const uint8_t* valid = nullptr;
  int64_t first_row = 0;
  size_t rows = 0, width = 0;
};

// The raster the rows belong to and how its windows are made.
struct WindowFrame {
  int64_t height = 0;
  EdgePolicy edge = EdgePolicy::kNoValue;
  Spacings spacing;
};

// Output rows [out_first, out_first + out_rows) of the raster, from `block`, which holds
// every raster row next to them, into `out` (width x cell_bytes bytes a row). Returns
// the sum of the algorithm's counts.
size_t run_windows(const WindowAlgorithm& algorithm, const RowBlock& block,
                   const WindowFrame& frame, int64_t out_first, int64_t out_rows, uint8_t* out);

// The shaded relief as an algorithm: grey levels 1 to 91 as bytes, kNoGrey for none,
// with elevations read times `z`; `pixels` (256 entries, or null) maps each level to
// the byte written.
class ReliefAlgorithm : public WindowAlgorithm {
 public:
  explicit ReliefAlgorithm(double z = 1.0, const uint8_t* pixels = nullptr) : z_(z), pixels_(pixels) {}
  size_t cell_bytes() const override { return 1; }
  double z() const override { return z_; }
  void no_value(uint8_t* out) const override { *out = pixels_ ? pixels_[kNoGrey] : kNoGrey; }
  size_t row(const RasterRow& row, size_t width, RowSpacing spacing, uint8_t* out) const override;
  size_t cell(const float window[9], RowSpacing spacing, uint8_t* out) const override;

 private:
  double z_;
  const uint8_t* pixels_;
};

}  // namespace terrain
