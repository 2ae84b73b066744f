#include "shade.h"

#include <cmath>

#include "row_kernel.h"

#include "textio/mathlib.h"

namespace relumin {
namespace {

// Every expression below is evaluated in double precision from single-precision values
// and rounded to single precision where its result is stored, in the order written.
// Where an expression is a single addition or division of two single-precision values,
// it is written as a single-precision operation: rounding the exact result to double
// and then to single gives the same value as rounding it to single at once, because a
// double carries more than twice the digits of a single plus two.

// The constant 3.14159 held in single precision (3.1415901184082031), not pi.
constexpr float kPi0 = 3.14159f;
constexpr float kAzimuthStep = 30.0f;
constexpr int kLowestSun = 25;
constexpr int kHighestSun = kLowestSun + kSunElevations - 1;

float to_radians(float degrees) {
  return static_cast<float>(static_cast<double>(degrees) * kPi0 / 180.0);
}

// The sun vector depends only on the sun elevation, a whole number of degrees from 25
// to 40, and on the pass, so it is worked out once for each pair.
SunLanes make_sun_lanes() {
  SunLanes sun{};
  for (int elevation = kLowestSun; elevation <= kHighestSun; ++elevation) {
    const int e = elevation - kLowestSun;
    double elevation_rad = to_radians(static_cast<float>(elevation));
    double cos_elevation = textio::checked_cos(elevation_rad);  // kept in double
    float sun_z = static_cast<float>(-textio::checked_sin(elevation_rad));
    float az_pass = 1.0f;
    for (int pass = 0; pass < kPasses; ++pass) {
      float az_deg = static_cast<float>((static_cast<double>(az_pass) - 1.0) * kAzimuthStep);
      float az_rad = to_radians(az_deg);
      // The azimuth's cosine and sine are rounded to single precision first.
      float cos_az = static_cast<float>(textio::checked_cos(az_rad));
      float sin_az = static_cast<float>(textio::checked_sin(az_rad));
      sun.x[pass][e] = static_cast<float>(cos_elevation * cos_az);
      sun.y[pass][e] = static_cast<float>(cos_elevation * sin_az);
      sun.z[pass][e] = sun_z;
      az_pass = static_cast<float>(static_cast<double>(az_pass) + 1.0);
    }
  }
  return sun;
}

const SunLanes kSunLanes = make_sun_lanes();

// The divisor of a gradient component: the spacing x 2 (exact in double precision).
double gradient_divisor(float spacing) { return static_cast<double>(spacing) * 2.0; }

// -(a - b) / (2 d): the difference first, then the quotient by the divisor 2 d, then the
// sign.
float gradient_component(float a, float b, double divisor) {
  double difference = static_cast<double>(a) - static_cast<double>(b);
  return static_cast<float>(-(difference / divisor));
}

// The unit normal of a cell whose gradient components are x and y.
CellNormal normal_of(float x, float y) {
  double xd = x, yd = y, zd = 1.0;
  float len = static_cast<float>(textio::checked_sqrt((xd * xd + yd * yd) + zd * zd));
  return CellNormal{x / len, y / len, 1.0f / len, len};
}

}  // namespace

CellNormal cell_normal(DemGrid& dem, const textio::DemHeader& h, int64_t i, int64_t j) {
  float x = gradient_component(dem(i + 1, j), dem(i - 1, j), gradient_divisor(h.dem_d1));
  float y = gradient_component(dem(i, j + 1), dem(i, j - 1), gradient_divisor(h.dem_d2));
  return normal_of(x, y);
}

float sun_elevation(float normal_len) {
  // Three tests in turn; for a number exactly one applies, and an infinite length
  // takes the first.
  float sun_elev = 0.0f;
  if (normal_len > 45.0f) sun_elev = 40.0f;
  if (normal_len < 10.0f) sun_elev = 25.0f;
  if (!(normal_len < 10.0f) && normal_len <= 45.0f) {
    int32_t k = textio::truncate_to_integer(static_cast<double>(normal_len) / 3.0);
    sun_elev = static_cast<float>(k + 25);
  }
  return sun_elev;
}

namespace {

// The index into the sun table of a cell's sun elevation.
int sun_index(float normal_len) { return static_cast<int>(sun_elevation(normal_len)) - kLowestSun; }

// The light value of one pass for a cell whose sun elevation has index e: the square of
// the cosine between normal and sun.
float light_value(int pass, int e, double nx, double ny, double nz) {
  const SunLanes& sun = kSunLanes;
  double d = (sun.x[pass][e] * nx + sun.y[pass][e] * ny) + sun.z[pass][e] * nz;
  return static_cast<float>(d * d);
}

// The summed light scaled by 15 and raised by 0.5.
float scaled_sum(float sum) { return static_cast<float>(static_cast<double>(sum) * 15.0 + 0.5); }

// The scaled sum rounded to the nearest whole number, halves away from zero; a NaN stays
// NaN and converts to -2147483648.
int32_t grey_of_scaled(float scaled) {
  double v = scaled;
  double rounded = v > 0.0 ? v + 0.5 : (v < 0.0 ? v - 0.5 : v);
  return textio::truncate_to_integer(rounded);
}

// The six light values of a cell summed in pass order, scaled.
float scaled_light_sum(const CellNormal& n) {
  const int e = sun_index(n.normal_len);
  float sum = 0.0f;
  for (int pass = 0; pass < kPasses; ++pass) sum += light_value(pass, e, n.nx, n.ny, n.nz);
  return scaled_sum(sum);
}

}  // namespace

int32_t grey_level(const CellNormal& n) { return grey_of_scaled(scaled_light_sum(n)); }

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
  if (grey == INT32_MIN) return kNotANumber;
  return grey > 0 && grey < kOther ? static_cast<uint8_t>(grey) : kOther;
}

}  // namespace

const SunLanes& sun_lanes() { return kSunLanes; }

size_t scalar_row_kernel(const RowCells& c, const SunLanes&, size_t count, RowResults out) {
  for (size_t k = 0; k < count; ++k) {
    float x = gradient_component(c.below[k + 1], c.above[k + 1], c.divisor1);
    float y = gradient_component(c.here[k + 2], c.here[k], c.divisor2);
    out.scaled[k] = scaled_light_sum(normal_of(x, y));
    out.grey[k] = grey_of_scaled(out.scaled[k]);
  }
  return count;
}

RowKernel best_row_kernel() {
  static const RowKernel best = [] {
    RowKernels k = available_row_kernels();
    return k.kernel[k.count - 1];
  }();
  return best;
}

// Grey levels of the interior cells of row i by the widest kernel, the cells it leaves
// (a last partial group, or a group that meets a NaN) by the scalar one.
void shade_row(DemGrid& dem, ShadeGrid& shade, const textio::DemHeader& h, int64_t i) {
  const int64_t first = 2, last = int64_t{h.dem_n2} - 1;
  if (last < first) return;
  // Cell k of the run is column j = k + 2; a row pointer p has cell (i, j) at p[j - 1].
  RowCells cells{dem.row(i - 1, first, last), dem.row(i, first - 1, last + 1),
                 dem.row(i + 1, first, last), gradient_divisor(h.dem_d1),
                 gradient_divisor(h.dem_d2)};
  const size_t count = static_cast<size_t>(last - first + 1);
  float scaled[DemGrid::extent2];
  int32_t grey[DemGrid::extent2];
  size_t done = best_row_kernel()(cells, kSunLanes, count, RowResults{scaled, grey});
  if (done < count) {
    RowCells rest = cells;
    rest.above += done, rest.here += done, rest.below += done;
    scalar_row_kernel(rest, kSunLanes, count - done, RowResults{scaled + done, grey + done});
  }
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
    *out++ = code == kNotANumber ? INT32_MIN
             : code == kOther    ? grey_level(cell_normal(dem, h, i, j))
                                 : code;
  }
}

}  // namespace relumin
