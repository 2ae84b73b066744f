// Every vector row kernel gives the results of the scalar one, bit for bit, on random
// rows that reach every branch of a cell: all sun elevations and the thresholds between
// them, infinite gradients and light sums that are not numbers, zero, negative, tiny and
// huge spacings. A gradient that is not a number (0 / 0) must stop a kernel at the group
// holding that cell, so that the scalar code reports it there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "terrain/row_kernel.h"

namespace {

using terrain::RowCells;
using terrain::RowKernels;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr size_t kWidestGroup = 8;  // cells per group of the widest kernel (AVX-512)

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// One row of cells: the three DEM rows it reads and its spacings.
struct RandomRow {
  std::vector<float> above, here, below;
  float d1 = 1.0f, d2 = 1.0f;
};

class RowMaker {
 public:
  explicit RowMaker(uint64_t seed) : rng_(seed) {}

  RandomRow make(size_t count) {
    RandomRow r;
    r.d1 = spacing();
    r.d2 = spacing();
    int style = pick(4);
    r.above.resize(count + 2);
    r.here.resize(count + 2);
    r.below.resize(count + 2);
    for (size_t k = 0; k < count + 2; ++k) {
      r.above[k] = elevation(style);
      r.here[k] = elevation(style);
      r.below[k] = elevation(style);
    }
    if (style == 3) aim_at_thresholds(r, count);
    return r;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  float spacing() {
    static const float kSpacings[] = {30.0f, 1.0f,    0.5f,     -1.5f,   1e-30f,
                                      1e30f, 3.4e38f, 1.4e-45f, -30.0f,  0.0f,
                                      -0.0f, 0.1f,    7.0f,     1e-20f, 123.456f};
    return kSpacings[pick(sizeof kSpacings / sizeof kSpacings[0])];
  }

  // Style 0: terrain in metres with two decimals; 1: any finite float; 2: a few values
  // often repeated (equal neighbours) with specials; 3: see aim_at_thresholds.
  float elevation(int style) {
    switch (style) {
      case 0:
        return static_cast<float>(static_cast<int>(rng_() % 1000000) - 100000) / 100.0f;
      case 1: {
        float f;
        do {
          uint32_t b = static_cast<uint32_t>(rng_());
          std::memcpy(&f, &b, sizeof f);
        } while (!std::isfinite(f));
        return f;
      }
      case 2: {
        static const float kFew[] = {0.0f, -0.0f, 1.0f,  -1.0f, 3.4e38f, -3.4e38f, 1e-45f,
                                     kInf, -kInf, 20.0f, 1e20f, 1e-20f,  2.5f};
        return kFew[pick(sizeof kFew / sizeof kFew[0])];
      }
      default:
        return 0.0f;
    }
  }

  // Gradients whose normal length lies near the sun elevation thresholds (10, 3m, 45):
  // along i only, from a length chosen there and moved by a few units in the last place.
  void aim_at_thresholds(RandomRow& r, size_t count) {
    r.d1 = 1.0f;
    for (size_t k = 0; k < count; ++k) {
      double length = 3.0 * (3 + pick(14)) + (pick(3) - 1) * 1e-6;
      float rise = static_cast<float>(std::sqrt(length * length - 1.0) * 2.0);
      int ulps = pick(7) - 3;
      uint32_t b = bits(rise) + static_cast<uint32_t>(ulps);
      std::memcpy(&rise, &b, sizeof rise);
      r.above[k + 1] = 0.0f;
      r.below[k + 1] = pick(2) ? rise : -rise;
    }
  }

  std::mt19937_64 rng_;
};

// The first cell whose gradient is not a number, or count.
size_t first_nan_gradient(const RandomRow& r, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    double x = (double{r.below[k + 1]} - r.above[k + 1]) / (double{r.d1} * 2.0);
    double y = (double{r.here[k + 2]} - r.here[k]) / (double{r.d2} * 2.0);
    if (std::isnan(x) || std::isnan(y)) return k;
  }
  return count;
}

// What the comparisons of a test met: cells compared, and kernels stopped by a gradient
// that is not a number.
struct Tally {
  size_t checked_cells = 0, stops = 0;
};

// Runs every vector kernel on the row and compares each cell it shades with the scalar
// kernel (the cell functions one cell after another), bit for bit.
void expect_kernels_match_scalar(const RowKernels& kernels, const RandomRow& r, size_t count,
                                 const std::string& what, Tally& tally) {
  RowCells cells{r.above.data(), r.here.data(), r.below.data(), double{r.d1} * 2.0,
                 double{r.d2} * 2.0};
  size_t clean = first_nan_gradient(r, count);

  std::vector<float> expected_scaled(count);
  std::vector<int32_t> expected(count);
  terrain::scalar_row_kernel(cells, terrain::sun_lanes(), clean,
                             {expected_scaled.data(), expected.data()});
  for (int n = 1; n < kernels.count; ++n) {
    std::vector<float> scaled(count);
    std::vector<int32_t> grey(count, 12345);
    size_t done =
        kernels.kernel[n](cells, terrain::sun_lanes(), count, {scaled.data(), grey.data()});
    SCOPED_TRACE(testing::Message() << kernels.name[n] << ", " << what << ", d1 bits 0x"
                                    << std::hex << bits(r.d1) << ", d2 bits 0x" << bits(r.d2));
    ASSERT_LE(done, clean) << "a kernel went past a gradient that is not a number";
    if (clean == count) {
      // With no such gradient, a kernel stops only short of a whole group.
      EXPECT_LT(count - done, kWidestGroup);
    } else {
      EXPECT_LT(clean - done, kWidestGroup) << "stopped before the group that needs the scalar code";
      ++tally.stops;
    }
    for (size_t k = 0; k < done; ++k) {
      SCOPED_TRACE(testing::Message() << "cell " << k << ": above " << r.above[k + 1] << " below "
                                      << r.below[k + 1] << " left " << r.here[k] << " right "
                                      << r.here[k + 2]);
      // The scaled sum shows a rounding step done differently far more often than the
      // grey level, which only a value near a whole number would change.
      ASSERT_EQ(std::isnan(scaled[k]) ? 0x7fc00000u : bits(scaled[k]),
                std::isnan(expected_scaled[k]) ? 0x7fc00000u : bits(expected_scaled[k]));
      ASSERT_EQ(grey[k], expected[k]);
    }
    tally.checked_cells += done;
  }
}

TEST(RowKernel, EveryKernelMatchesTheScalarOneBitForBit) {
  RowKernels kernels = terrain::available_row_kernels();
  ASSERT_GE(kernels.count, 1);
  EXPECT_STREQ(kernels.name[0], "scalar");
  for (int n = 0; n < kernels.count; ++n) std::printf("kernel available: %s\n", kernels.name[n]);

  RowMaker maker(20240611);
  Tally tally;
  for (int row = 0; row < 4000; ++row) {
    size_t count = 1 + static_cast<size_t>(row % 37);
    RandomRow r = maker.make(count);
    expect_kernels_match_scalar(kernels, r, count, "row " + std::to_string(row), tally);
  }
  if (kernels.count > 1) {
    EXPECT_GT(tally.checked_cells, 10000u);
    EXPECT_GT(tally.stops, 0u);
  }
}

// One cell's four neighbours: along i (above, below) and along j (left, right).
struct Cell {
  float above, below, left, right;
};

// A row of the given cells, each at its own position: cell m sits at k = 4 (m / 2) + m % 2,
// so that no two of them share a neighbour; the cells between them read the neighbours
// of two cells of the table and are compared as well.
RandomRow row_of(const std::vector<Cell>& table, float d1, float d2, size_t& count) {
  count = 4 * ((table.size() + 1) / 2) + 1;
  RandomRow r;
  r.d1 = d1, r.d2 = d2;
  r.above.assign(count + 2, 0.0f), r.here.assign(count + 2, 0.0f), r.below.assign(count + 2, 0.0f);
  for (size_t m = 0; m < table.size(); ++m) {
    const size_t k = 4 * (m / 2) + m % 2;
    r.above[k + 1] = table[m].above, r.below[k + 1] = table[m].below;
    r.here[k] = table[m].left, r.here[k + 2] = table[m].right;
  }
  return r;
}

float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Rises along i whose normal length lies a few units in the last place around each
// threshold of the sun elevation: 10, every 3k from 12 to 45, and 48.
std::vector<Cell> lengths_at_thresholds() {
  std::vector<Cell> cells;
  std::vector<double> thresholds = {10.0};
  for (int k = 4; k <= 16; ++k) thresholds.push_back(3.0 * k);
  for (double length : thresholds) {
    const float rise = static_cast<float>(std::sqrt(length * length - 1.0) * 2.0);
    for (int ulps = -3; ulps <= 3; ++ulps) {
      const float r = from_bits(bits(rise) + static_cast<uint32_t>(ulps));
      cells.push_back({0.0f, r, 0.0f, 0.0f});
      cells.push_back({0.0f, 0.0f, r, 0.0f});  // the same rise along j, negated
    }
  }
  return cells;
}

// Differences of a few units of the smallest subnormal, whose quotients by 2 d (d not a
// power of two) lie among the subnormals, some exactly halfway between two of them; and
// with a steep rise along the other axis, normal components that are subnormal.
std::vector<Cell> subnormal_gradients() {
  const float tiny = std::numeric_limits<float>::denorm_min();
  std::vector<Cell> cells;
  for (int units = 1; units <= 45; units += 2) {
    const float difference = units * tiny;
    cells.push_back({0.0f, difference, 0.0f, 0.0f});
    cells.push_back({difference, 0.0f, -difference, 0.0f});
    cells.push_back({0.0f, difference, 0.0f, 300.0f});
    cells.push_back({0.0f, std::numeric_limits<float>::min() * units, 0.0f, 0.0f});
  }
  return cells;
}

// Differences at and beyond the ends of the single range, infinite ones, and NaN.
std::vector<Cell> extremes() {
  const float big = std::numeric_limits<float>::max();
  const float inf = kInf, nan = std::numeric_limits<float>::quiet_NaN();
  return {{-big, big, 0.0f, 0.0f},     {0.0f, big, 0.0f, 0.0f},  {0.0f, big, -big, big},
          {1e30f, big, 0.0f, 1e20f},   {0.0f, 1e20f, 0.0f, 1e19f}, {-inf, inf, 0.0f, 0.0f},
          {0.0f, inf, 1.0f, 1.0f},     {0.0f, 1.0f, -inf, 2.0f},  {2.0f, 2.0f, 3.0f, 3.0f},
          {1.0f, 2.0f, 1e-20f, 1e20f}, {inf, inf, 0.0f, 0.0f},   {0.0f, nan, 0.0f, 0.0f}};
}

TEST(RowKernel, EveryKernelMatchesTheScalarOneAtTheEdges) {
  const RowKernels kernels = terrain::available_row_kernels();
  const float smallest = std::numeric_limits<float>::denorm_min();
  const float below_half = from_bits(bits(0.5f) - 1);  // quotients just past the largest single
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    std::vector<float> spacings;  // each used as d1 and d2
  };
  const Case cases[] = {
      {"lengths at the thresholds", lengths_at_thresholds(), {1.0f, -1.0f}},
      {"subnormal gradients", subnormal_gradients(), {3.0f, 5.0f, 7.0f, 0.75f, 1.0f, 1e30f}},
      {"extremes", extremes(), {1.0f, below_half, 0.25f, 1e-30f, smallest, 3.4e38f, 0.0f}},
  };
  Tally tally;
  for (const Case& c : cases) {
    for (float d : c.spacings) {
      size_t count = 0;
      RandomRow r = row_of(c.cells, d, d, count);
      expect_kernels_match_scalar(kernels, r, count, c.what, tally);
    }
  }
}

}  // namespace
