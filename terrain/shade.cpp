#include "terrain/shade.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "terrain/legacy_files.h"
#include "terrain/numbers.h"

namespace terrain {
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
// to 40, and on the pass, so it is worked out once for each pair. Every angle here is
// finite, so the sines and cosines cannot fail.
SunLanes make_sun_lanes() {
  SunLanes sun{};
  for (int elevation = kLowestSun; elevation <= kHighestSun; ++elevation) {
    const int e = elevation - kLowestSun;
    double elevation_rad = to_radians(static_cast<float>(elevation));
    double cos_elevation = std::cos(elevation_rad);  // kept in double
    float sun_z = static_cast<float>(-std::sin(elevation_rad));
    float az_pass = 1.0f;
    for (int pass = 0; pass < kPasses; ++pass) {
      float az_deg = static_cast<float>((static_cast<double>(az_pass) - 1.0) * kAzimuthStep);
      float az_rad = to_radians(az_deg);
      // The azimuth's cosine and sine are rounded to single precision first.
      float cos_az = static_cast<float>(std::cos(az_rad));
      float sin_az = static_cast<float>(std::sin(az_rad));
      sun.x[pass][e] = static_cast<float>(cos_elevation * cos_az);
      sun.y[pass][e] = static_cast<float>(cos_elevation * sin_az);
      sun.z[pass][e] = sun_z;
      az_pass = static_cast<float>(static_cast<double>(az_pass) + 1.0);
    }
  }
  return sun;
}

const SunLanes kSunLanes = make_sun_lanes();

// The index into the sun table of a cell's sun elevation.
int sun_index(float normal_len) {
  return static_cast<int>(sun_elevation(normal_len)) - kLowestSun;
}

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
// NaN and converts to kNotANumber.
int32_t grey_of_scaled(float scaled) {
  double v = scaled;
  double rounded = v > 0.0 ? v + 0.5 : (v < 0.0 ? v - 0.5 : v);
  return truncate_to_integer(rounded);
}

// The six light values of a cell summed in pass order, scaled. A normal that is not a
// number has no sun elevation; its light is not a number whatever the table entry.
float scaled_light_sum(const CellNormal& n) {
  const int e = std::isnan(n.normal_len) ? 0 : sun_index(n.normal_len);
  float sum = 0.0f;
  for (int pass = 0; pass < kPasses; ++pass) sum += light_value(pass, e, n.nx, n.ny, n.nz);
  return scaled_sum(sum);
}

}  // namespace

CellNormal normal_of(float x, float y) {
  double xd = x, yd = y, zd = 1.0;
  float len = static_cast<float>(std::sqrt((xd * xd + yd * yd) + zd * zd));
  return CellNormal{x / len, y / len, 1.0f / len, len};
}

float sun_elevation(float normal_len) {
  // Three tests in turn; for a number exactly one applies, and an infinite length
  // takes the first.
  float sun_elev = 0.0f;
  if (normal_len > 45.0f) sun_elev = 40.0f;
  if (normal_len < 10.0f) sun_elev = 25.0f;
  if (!(normal_len < 10.0f) && normal_len <= 45.0f) {
    int32_t k = truncate_to_integer(static_cast<double>(normal_len) / 3.0);
    sun_elev = static_cast<float>(k + 25);
  }
  return sun_elev;
}

int32_t grey_level(const CellNormal& n) { return grey_of_scaled(scaled_light_sum(n)); }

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

namespace {

// A vector kernel stops before a group of cells holding an undefined length; the scalar
// kernel takes this many cells from there (the widest group), and the vector kernel
// goes on after them, so that a void does not slow the rest of its row.
constexpr size_t kScalarStretch = 8;

// How many of cells 0 .. count - 1 have an undefined normal length.
size_t undefined_lengths(const RowCells& c, size_t count) {
  size_t undefined = 0;
  for (size_t k = 0; k < count; ++k) {
    float x = gradient_component(c.below[k + 1], c.above[k + 1], c.divisor1);
    float y = gradient_component(c.here[k + 2], c.here[k], c.divisor2);
    undefined += length_undefined(x, y);
  }
  return undefined;
}

RowCells advanced(RowCells c, size_t by) {
  c.above += by, c.here += by, c.below += by;
  return c;
}

}  // namespace

size_t shade_cells(const RowCells& cells, size_t count, int32_t* grey) {
  constexpr size_t kChunk = 1024;  // the kernels' scaled sums go to a buffer of this size
  float scaled[kChunk];
  const RowKernel best = best_row_kernel();
  size_t undefined = 0;
  for (size_t k = 0; k < count;) {
    const size_t n = std::min(kChunk, count - k);
    const RowCells c = advanced(cells, k);
    size_t done = best(c, kSunLanes, n, RowResults{scaled, grey + k});
    while (done < n) {
      const size_t stretch = std::min(kScalarStretch, n - done);
      const RowCells rest = advanced(c, done);
      undefined += undefined_lengths(rest, stretch);
      scalar_row_kernel(rest, kSunLanes, stretch, RowResults{scaled + done, grey + k + done});
      done += stretch;
      if (done < n) {
        done += best(advanced(c, done), kSunLanes, n - done,
                     RowResults{scaled + done, grey + k + done});
      }
    }
    k += n;
  }
  return undefined;
}

namespace {

// Marks in `reach` the cells of a stretch whose 3 x 3 neighbourhood holds only data:
// reach[m] for the cell at column `first + m` of the row.
void mark_data_neighbourhoods(const RasterRow& row, size_t first, size_t n, uint8_t* reach) {
  auto valid = [](const uint8_t* flags, size_t c) { return flags == nullptr || flags[c] != 0; };
  // column[m] for column first - 1 + m: whether its three cells hold data.
  uint8_t column[1024 + 2];
  for (size_t m = 0; m < n + 2; ++m) {
    const size_t c = first - 1 + m;
    column[m] = valid(row.valid_above, c) && valid(row.valid_here, c) && valid(row.valid_below, c);
  }
  for (size_t m = 0; m < n; ++m) reach[m] = column[m] & column[m + 1] & column[m + 2];
}

uint8_t grey_byte(int32_t grey) {
  return grey >= 1 && grey <= 255 ? static_cast<uint8_t>(grey) : kNoGrey;
}

// grey_byte of each of n grey levels. A level is 1 to 91, or -2147483648 where the light
// is not a number, so two saturating narrowings (to signed 16 bits, then to unsigned 8)
// give grey_byte's bytes sixteen at a time.
void grey_bytes(const int32_t* grey, size_t n, uint8_t* out) {
  size_t m = 0;
#if defined(__SSE2__)
  for (; m + 16 <= n; m += 16) {
    const __m128i* g = reinterpret_cast<const __m128i*>(grey + m);
    const __m128i low = _mm_packs_epi32(_mm_loadu_si128(g), _mm_loadu_si128(g + 1));
    const __m128i high = _mm_packs_epi32(_mm_loadu_si128(g + 2), _mm_loadu_si128(g + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), _mm_packus_epi16(low, high));
  }
#endif
  for (; m < n; ++m) out[m] = grey_byte(grey[m]);
}

}  // namespace

size_t shade_raster_row(const RasterRow& row, size_t width, float d1, float d2, uint8_t* out) {
  if (width == 0) return 0;
  out[0] = out[width - 1] = kNoGrey;
  if (width < 3) return 0;
  const bool voids = row.valid_above || row.valid_here || row.valid_below;
  const RowCells cells{row.above, row.here, row.below, gradient_divisor(d1), gradient_divisor(d2)};
  constexpr size_t kChunk = 1024;
  int32_t grey[kChunk];
  uint8_t reach[kChunk];
  size_t undefined = 0;
  // Cell k of the run is column k + 1 of the row.
  for (size_t k = 0; k < width - 2; k += kChunk) {
    const size_t n = std::min(kChunk, width - 2 - k);
    const RowCells c = advanced(cells, k);
    const size_t undefined_here = shade_cells(c, n, grey);
    if (voids) {
      mark_data_neighbourhoods(row, k + 1, n, reach);
      for (size_t m = 0; m < n; ++m) out[k + 1 + m] = reach[m] ? grey_byte(grey[m]) : kNoGrey;
    } else {
      grey_bytes(grey, n, out + k + 1);
    }
    if (undefined_here == 0) continue;
    // Rare: count only the undefined lengths outside the voids' reach.
    for (size_t m = 0; m < n; ++m) {
      if (voids && !reach[m]) continue;
      undefined += undefined_lengths(advanced(c, m), 1);
    }
  }
  return undefined;
}

}  // namespace terrain
