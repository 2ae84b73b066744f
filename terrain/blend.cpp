/*
 * Lays relief shading over a colour relief, cell by cell. A row is shaded into a scratch line of
 * greys and coloured straight into the output, then each grey becomes a light from 0 to 1 that
 * brightens or darkens the colour beneath it. Modes that treat channels separately go through a
 * table filled in the constructor; HSV is computed per cell.
 */
#include "terrain/blend.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace terrain {

namespace {

constexpr int kFlatGrey = 17, kBrightestGrey = 91;

uint8_t to_byte(double x) {
  return static_cast<uint8_t>(std::clamp(std::floor(255.0 * x + 0.5), 0.0, 255.0));
}

// The blend of one channel c with light t.
double blend_channel(double c, double t, BlendMode mode) {
  // Light 0.5 is neutral: each formula here then gives back c, so flat ground keeps its colour.
  switch (mode) {
    case BlendMode::kMultiply: return std::min(1.0, c * 2 * t);
    case BlendMode::kOverlay: return c < 0.5 ? 2 * c * t : 1 - 2 * (1 - c) * (1 - t);
    case BlendMode::kSoftLight: return (1 - 2 * t) * c * c + 2 * t * c;
    case BlendMode::kHsv: break;
  }
  return c;
}

}  // namespace

std::optional<BlendMode> blend_mode(const std::string& name) {
  if (name == "multiply") return BlendMode::kMultiply;
  if (name == "overlay") return BlendMode::kOverlay;
  if (name == "soft-light") return BlendMode::kSoftLight;
  if (name == "hsv") return BlendMode::kHsv;
  return std::nullopt;
}

// Two linear pieces meet at flat ground: grey 1 gives 0, 17 gives 0.5, 54 gives 0.75 and 91 gives
// 1.
double light_of_grey(int grey) {
  if (grey <= kFlatGrey) return (grey - 1) / (2.0 * (kFlatGrey - 1));
  return 0.5 + (grey - kFlatGrey) / (2.0 * (kBrightestGrey - kFlatGrey));
}

void blend_cell(uint8_t* rgb, double t, BlendMode mode, double opacity) {
  double c[3], b[3];
  for (int k = 0; k < 3; ++k) c[k] = rgb[k] / 255.0;
  if (mode == BlendMode::kHsv) {
    // Scaling every channel by V'/V changes the value alone: hue and saturation are
    // ratios of the channels' differences to V.
    const double v = std::max({c[0], c[1], c[2]});
    // Below 0.5 the value falls towards black, above it rises towards 1: v = 0.4 with t = 0.75
    // gives 0.7.
    const double lit = t <= 0.5 ? v * 2 * t : v + (1 - v) * (2 * t - 1);
    // Black has no hue or saturation: lit, it turns grey.
    for (int k = 0; k < 3; ++k) b[k] = v > 0 ? c[k] * lit / v : lit;
  } else {
    for (int k = 0; k < 3; ++k) b[k] = blend_channel(c[k], t, mode);
  }
  for (int k = 0; k < 3; ++k) rgb[k] = to_byte(c[k] + opacity * (b[k] - c[k]));
}

BlendAlgorithm::BlendAlgorithm(const ReliefAlgorithm& relief, const ColorReliefAlgorithm& color,
                               BlendMode mode, double opacity, bool relief_edges)
    : relief_(relief), color_(color), mode_(mode), opacity_(opacity), relief_edges_(relief_edges) {
  // HSV needs all three channels at once, so a table by grey and single channel byte cannot hold
  // it.
  if (mode == BlendMode::kHsv) return;
  for (int g = 1; g <= kBrightestGrey; ++g) {
    for (int c = 0; c < 256; ++c) {
      uint8_t rgb[3] = {static_cast<uint8_t>(c), 0, 0};
      blend_cell(rgb, light_of_grey(g), mode, opacity);
      table_[g][c] = rgb[0];
    }
  }
}

void BlendAlgorithm::blend(uint8_t grey, uint8_t* out) const {
  // Leaves the colour as it is, and keeps the table index within the rows filled.
  if (grey == kNoGrey || grey > kBrightestGrey) return;
  if (mode_ == BlendMode::kHsv) return blend_cell(out, light_of_grey(grey), mode_, opacity_);
  for (int k = 0; k < 3; ++k) out[k] = table_[grey][out[k]];
}

size_t BlendAlgorithm::row(const RasterRow& row, size_t width, RowSpacing spacing,
                           uint8_t* out) const {
  // One buffer per thread, reused between rows, so concurrent calls do not share greys.
  thread_local std::vector<uint8_t> grey;
  grey.resize(width);
  const size_t undefined = relief_.row(row, width, spacing, grey.data());
  color_.row(row, width, spacing, out);
  const size_t bytes = cell_bytes();
  for (size_t c = 0; c < width; ++c) blend(grey[c], out + c * bytes);
  return undefined;
}

size_t BlendAlgorithm::cell(const float window[9], RowSpacing spacing, uint8_t* out) const {
  color_.cell(window, spacing, out);
  if (!relief_edges_) return 0;
  // Stays if the relief writes no grey, and blend then keeps the plain colour.
  uint8_t grey = kNoGrey;
  const size_t undefined = relief_.cell(window, spacing, &grey);
  blend(grey, out);
  return undefined;
}

}  // namespace terrain
