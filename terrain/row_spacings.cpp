#include "terrain/row_spacings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace terrain {

namespace {

// The unsigned metres from one cell of a row at `latitude` to the next.
double along_metres(const GeoTransform& t, double latitude) {
  return kMetresPerDegree * std::fabs(t[1]) * std::cos(latitude * std::numbers::pi / 180.0);
}

}  // namespace

double row_latitude(const GeoTransform& t, long long r) {
  return t[3] + t[5] * (static_cast<double>(r) + 0.5);
}

std::vector<float> along_row_spacings(const GeoTransform& t, long long height, float fallback) {
  std::vector<float> spacings(static_cast<size_t>(std::max(0LL, height)), fallback);
  const float sign = t[1] > 0 ? 1.0f : -1.0f;
  for (long long r = 0; r < height; ++r) {
    const double metres = along_metres(t, row_latitude(t, r));
    float single = static_cast<float>(std::round(metres * 100.0) / 100.0);
    if (!std::isnormal(single)) single = static_cast<float>(metres);
    if (std::isnormal(single) && std::isfinite(single)) spacings[static_cast<size_t>(r)] = sign * single;
  }
  return spacings;
}

double along_row_variation(const GeoTransform& t, long long height) {
  if (height < 1) return 0.0;
  // The cosine is largest at the row nearest the equator and smallest at the row
  // farthest from it, which are the first and last rows unless the grid crosses it.
  const double first = std::fabs(row_latitude(t, 0)), last = std::fabs(row_latitude(t, height - 1));
  const bool crosses = (row_latitude(t, 0) > 0) != (row_latitude(t, height - 1) > 0);
  const double widest = along_metres(t, crosses ? 0.0 : std::min(first, last));
  const double narrowest = along_metres(t, std::max(first, last));
  return narrowest > 0 ? widest / narrowest - 1.0 : HUGE_VAL;
}

}  // namespace terrain
