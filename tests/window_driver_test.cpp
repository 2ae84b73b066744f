// The 3 x 3 driver, seen through an algorithm that writes each cell's window and
// spacings: which window every cell gets under each edge policy, the spacings of its
// row, and strips that give what one pass over the raster gives.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "terrain/window_driver.h"

namespace {

using terrain::EdgePolicy;
using terrain::RowSpacing;

// A cell's output: its window, row by row, then the spacings it was given.
constexpr int kFloats = 11;
constexpr float kNone = -12345.0f;

class WindowEcho : public terrain::WindowAlgorithm {
 public:
  size_t cell_bytes() const override { return kFloats * sizeof(float); }
  void no_value(uint8_t* out) const override {
    float none[kFloats];
    for (float& v : none) v = kNone;
    std::memcpy(out, none, sizeof none);
  }
  size_t row(const terrain::RasterRow& row, size_t width, RowSpacing s, uint8_t* out) const override {
    const float* values[3] = {row.above, row.here, row.below};
    const uint8_t* flags[3] = {row.valid_above, row.valid_here, row.valid_below};
    no_value(out);
    no_value(out + (width - 1) * cell_bytes());
    for (size_t c = 1; c + 1 < width; ++c) {
      float win[9];
      bool ok = true;
      for (int k = 0; k < 9; ++k) {
        const size_t at = c + k % 3 - 1;
        win[k] = values[k / 3][at];
        ok = ok && (flags[k / 3] == nullptr || flags[k / 3][at] != 0);
      }
      if (ok) {
        cell(win, s, out + c * cell_bytes());
      } else {
        no_value(out + c * cell_bytes());
      }
    }
    return 0;
  }
  size_t cell(const float window[9], RowSpacing s, uint8_t* out) const override {
    float all[kFloats];
    std::memcpy(all, window, 9 * sizeof(float));
    all[9] = s.between_rows, all[10] = s.along_row;
    std::memcpy(out, all, sizeof all);
    return 0;
  }
};

constexpr int64_t kRows = 5, kColumns = 6;

// A plane: every extrapolation 2a - b of it lies on it, exactly in single precision.
float plane(int64_t r, int64_t c) { return 100.0f + 8.0f * static_cast<float>(r) - 2.0f * static_cast<float>(c); }

struct Grid {
  std::vector<float> values;
  std::vector<uint8_t> valid;
};

Grid plane_grid() {
  Grid g{std::vector<float>(kRows * kColumns), std::vector<uint8_t>(kRows * kColumns, 1)};
  for (int64_t r = 0; r < kRows; ++r)
    for (int64_t c = 0; c < kColumns; ++c) g.values[r * kColumns + c] = plane(r, c);
  return g;
}

// The whole raster's output, one pass.
std::vector<float> run_all(const Grid& g, EdgePolicy edge, const float* along_rows = nullptr) {
  std::vector<float> out(kRows * kColumns * kFloats);
  const terrain::RowBlock block{g.values.data(), g.valid.data(), 0, kRows, kColumns};
  const terrain::WindowFrame frame{kRows, edge, {3.0f, 4.0f, along_rows}};
  terrain::run_windows(WindowEcho(), block, frame, 0, kRows, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

const float* cell_out(const std::vector<float>& out, int64_t r, int64_t c) {
  return out.data() + (r * kColumns + c) * kFloats;
}

std::string window_text(const float* w) {
  std::string s;
  for (int k = 0; k < 9; ++k) s += std::to_string(w[k]) + (k % 3 == 2 ? " / " : " ");
  return s;
}

// The window cell (r, c) of the plane with a void at (2, 3) gets under `edge`, or false
// for no value. Without edges the ring and the void's reach get none; with edges
// extrapolated (gdaldem -compute_edges) every window beyond the raster, corners too, is
// the plane's, a void neighbour takes the centre's elevation, a void centre gets none.
bool expected_window(EdgePolicy edge, int64_t r, int64_t c, float win[9]) {
  const bool ring = r == 0 || c == 0 || r == kRows - 1 || c == kColumns - 1;
  const bool reach = std::abs(r - 2) <= 1 && std::abs(c - 3) <= 1;
  if (edge == EdgePolicy::kNoValue ? ring || reach : r == 2 && c == 3) return false;
  for (int k = 0; k < 9; ++k) {
    const int64_t rr = r + k / 3 - 1, cc = c + k % 3 - 1;
    win[k] = rr == 2 && cc == 3 ? plane(r, c) : plane(rr, cc);
  }
  return true;
}

TEST(WindowDriver, EachPolicyGivesTheRingAndAVoidsReachTheirWindows) {
  Grid g = plane_grid();
  g.valid[2 * kColumns + 3] = 0;
  for (EdgePolicy edge : {EdgePolicy::kNoValue, EdgePolicy::kExtrapolate}) {
    const std::vector<float> out = run_all(g, edge);
    for (int64_t r = 0; r < kRows; ++r) {
      for (int64_t c = 0; c < kColumns; ++c) {
        SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(c) +
                     (edge == EdgePolicy::kNoValue ? ", no edges" : ", edges"));
        const float* w = cell_out(out, r, c);
        float expected[9];
        if (!expected_window(edge, r, c, expected)) {
          EXPECT_EQ(w[4], kNone) << window_text(w);
          continue;
        }
        for (int k = 0; k < 9; ++k) EXPECT_EQ(w[k], expected[k]) << k << ": " << window_text(w);
      }
    }
  }
}

// An edge cell whose inward neighbour is a void cannot extrapolate: the neighbour
// beyond the raster takes the centre's elevation too.
TEST(WindowDriver, AnExtrapolationFromAVoidTakesTheCentre) {
  Grid g = plane_grid();
  g.valid[1 * kColumns + 2] = 0;  // below row 0, column 2
  const std::vector<float> out = run_all(g, EdgePolicy::kExtrapolate);
  const float* w = cell_out(out, 0, 2);
  EXPECT_EQ(w[1], plane(0, 2)) << window_text(w);  // 2 x (0, 2) - (1, 2): from a void
  EXPECT_EQ(w[7], plane(0, 2)) << window_text(w);  // the void itself
  EXPECT_EQ(w[0], plane(-1, 1)) << window_text(w);
}

TEST(WindowDriver, EachRowGetsItsOwnSpacingAlongTheRow) {
  const Grid g = plane_grid();
  const float along[kRows] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
  for (EdgePolicy edge : {EdgePolicy::kNoValue, EdgePolicy::kExtrapolate}) {
    const std::vector<float> out = run_all(g, edge, along);
    for (int64_t r = 0; r < kRows; ++r) {
      for (int64_t c = 0; c < kColumns; ++c) {
        const float* w = cell_out(out, r, c);
        if (w[4] == kNone) continue;
        EXPECT_EQ(w[9], 3.0f);
        EXPECT_EQ(w[10], along[r]) << "row " << r << ", column " << c;
      }
    }
  }
}

// Strips of any size, each from its own rows and the row next to them, give the bytes
// of one pass, under both policies and with voids on a strip's boundary.
TEST(WindowDriver, StripsGiveWhatOnePassGives) {
  Grid g = plane_grid();
  g.valid[1 * kColumns + 1] = 0;
  g.valid[4 * kColumns + 5] = 0;
  for (EdgePolicy edge : {EdgePolicy::kNoValue, EdgePolicy::kExtrapolate}) {
    const std::vector<float> whole = run_all(g, edge);
    for (int64_t cells : {1, 12, 18, 24, 1000}) {
      const terrain::StripPlan plan = terrain::plan_strips(kRows, kColumns, 0, cells);
      SCOPED_TRACE(std::to_string(plan.rows_per_strip) + " rows a strip");
      EXPECT_GE(plan.rows_per_strip, 2);
      std::vector<float> out(whole.size(), 0.0f);
      for (int64_t s = 0; s < plan.count(); ++s) {
        const terrain::Strip t = plan.strip(s);
        const terrain::RowBlock block{g.values.data() + t.read_first * kColumns,
                                      g.valid.data() + t.read_first * kColumns, t.read_first,
                                      static_cast<size_t>(t.read_rows), kColumns};
        terrain::run_windows(WindowEcho(), block, {kRows, edge, {3.0f, 4.0f}}, t.first, t.rows,
                             reinterpret_cast<uint8_t*>(out.data() + t.first * kColumns * kFloats));
      }
      EXPECT_EQ(std::memcmp(out.data(), whole.data(), whole.size() * sizeof(float)), 0);
    }
  }
}

// A strip of whole stored blocks where one is not much larger than the strip.
TEST(WindowDriver, StripsFollowTheBlocks) {
  EXPECT_EQ(terrain::plan_strips(20000, 20000, 256, int64_t{1} << 21).rows_per_strip, 256);
  EXPECT_EQ(terrain::plan_strips(20000, 1000, 256, int64_t{1} << 21).rows_per_strip, 2048);
  EXPECT_EQ(terrain::plan_strips(10, 1000, 256, int64_t{1} << 21).rows_per_strip, 10);
  EXPECT_EQ(terrain::plan_strips(100, 1 << 24, 1, int64_t{1} << 21).rows_per_strip, 2);
}

}  // namespace
