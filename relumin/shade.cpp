#include "shade.h"

#include <cmath>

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
constexpr int kPasses = 6;  // 180 / 30, azimuths 0 to 150 degrees
constexpr int kLowestSun = 25;
constexpr int kHighestSun = 40;

float to_radians(float degrees) {
  return static_cast<float>(static_cast<double>(degrees) * kPi0 / 180.0);
}

// The sun vector of each pass, held as doubles (the single-precision values widened),
// ready for the light expression.
struct SunVectors {
  double x[kPasses], y[kPasses], z[kPasses];
};

// The sun vector depends only on the sun elevation, a whole number of degrees from 25
// to 40, and on the pass, so it is worked out once for each pair.
struct SunTable {
  SunVectors sun[kHighestSun - kLowestSun + 1];

  SunTable() {
    for (int elevation = kLowestSun; elevation <= kHighestSun; ++elevation) {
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
        SunVectors& v = sun[elevation - kLowestSun];
        v.x[pass] = static_cast<float>(cos_elevation * cos_az);
        v.y[pass] = static_cast<float>(cos_elevation * sin_az);
        v.z[pass] = sun_z;
        az_pass = static_cast<float>(static_cast<double>(az_pass) + 1.0);
      }
    }
  }
};

const SunTable kSunTable;

// -(a - b) / (2 d): the difference first, then the divisor d x 2, then the quotient.
float gradient_component(float a, float b, float spacing) {
  double difference = static_cast<double>(a) - static_cast<double>(b);
  double divisor = static_cast<double>(spacing) * 2.0;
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
  float x = gradient_component(dem(i + 1, j), dem(i - 1, j), h.dem_d1);
  float y = gradient_component(dem(i, j + 1), dem(i, j - 1), h.dem_d2);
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

// The light value of one pass: the square of the cosine between normal and sun.
float light_value(const SunVectors& sun, int pass, double nx, double ny, double nz) {
  double d = (sun.x[pass] * nx + sun.y[pass] * ny) + sun.z[pass] * nz;
  return static_cast<float>(d * d);
}

// The summed light scaled by 15, raised by 0.5 and rounded to the nearest whole number,
// halves away from zero; a NaN stays NaN and converts to -2147483648.
int32_t grey_of_sum(float sum) {
  float scaled = static_cast<float>(static_cast<double>(sum) * 15.0 + 0.5);
  double v = scaled;
  double rounded = v > 0.0 ? v + 0.5 : (v < 0.0 ? v - 0.5 : v);
  return textio::truncate_to_integer(rounded);
}

}  // namespace

int32_t grey_level(const CellNormal& n) {
  const SunVectors& sun = kSunTable.sun[sun_index(n.normal_len)];
  float sum = 0.0f;
  for (int pass = 0; pass < kPasses; ++pass) sum += light_value(sun, pass, n.nx, n.ny, n.nz);
  return grey_of_sum(sum);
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
  if (grey == INT32_MIN) return kNotANumber;
  return grey > 0 && grey < kOther ? static_cast<uint8_t>(grey) : kOther;
}

}  // namespace

// The same steps as cell_normal and grey_level, a row at a time: the gradients of the
// whole row first, then the normals and light values, so that the divisions and square
// roots of neighbouring cells overlap instead of waiting on each other.
void shade_row(DemGrid& dem, ShadeGrid& shade, const textio::DemHeader& h, int64_t i) {
  constexpr int64_t kMaxWidth = DemGrid::extent2;
  const int64_t first = 2, last = int64_t{h.dem_n2} - 1;
  if (last < first) return;
  const float* above = dem.row(i - 1, first, last);
  const float* here = dem.row(i, first - 1, last + 1);
  const float* below = dem.row(i + 1, first, last);
  uint8_t* out = shade.row(i, first, last);

  float x[kMaxWidth], y[kMaxWidth];
  for (int64_t j = first; j <= last; ++j) {
    x[j - 1] = gradient_component(below[j - 1], above[j - 1], h.dem_d1);
    y[j - 1] = gradient_component(here[j], here[j - 2], h.dem_d2);
  }
  for (int64_t j = first; j <= last; ++j) {
    out[j - 1] = shade_code(grey_level(normal_of(x[j - 1], y[j - 1])));
  }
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
