// A colour relief lit by the shaded relief in one pass: each cell's colour (from
// ColorReliefAlgorithm) blended with its grey level (from ReliefAlgorithm), flat
// ground's grey level (17) neutral, so that flat land keeps its colour, lit slopes
// lighten and slopes turned away darken.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "terrain/color_relief.h"
#include "terrain/window_driver.h"

namespace terrain {

enum class BlendMode { kMultiply, kOverlay, kSoftLight, kHsv };

// The mode of a name ("multiply", "overlay", "soft-light", "hsv"), or none.
std::optional<BlendMode> blend_mode(const std::string& name);

// The grey level g (1 to 91) as the light t the blends take, from 0 to 1 with flat
// ground at 1/2: t = (g - 1) / 32 up to 17, 1/2 + (g - 17) / 148 above.
double light_of_grey(int grey);

// One cell: `rgb` (3 bytes, in place) blended with light t by `mode`, then mixed with
// the colour alone at `opacity` (0: the colour, 1: the full blend), rounded to the
// nearest byte. With c and t from 0 to 1, the blend b is:
//   multiply    b = c * 2t                       (at most 1)
//   overlay     b = 2ct  where c < 1/2, else 1 - 2(1 - c)(1 - t)
//   soft-light  b = (1 - 2t)c^2 + 2tc
//   hsv         the colour's value V (its largest channel) becomes V * 2t up to t = 1/2,
//               V + (1 - V)(2t - 1) above, hue and saturation kept (each channel
//               times V'/V; black becomes the grey V')
// and the byte is round(255 (c + opacity (b - c))).
void blend_cell(uint8_t* rgb, double t, BlendMode mode, double opacity);

// The colour relief blended with the shaded relief. A cell the relief gives no grey
// level keeps its colour alone; with `relief_edges` false the outer ring and the cells
// next to a void keep it too (the driver runs with EdgePolicy::kExtrapolate, so that
// every cell has a colour, and the relief's own rule decides where it shades).
class BlendAlgorithm : public WindowAlgorithm {
 public:
  BlendAlgorithm(const ReliefAlgorithm& relief, const ColorReliefAlgorithm& color, BlendMode mode,
                 double opacity, bool relief_edges);
  size_t cell_bytes() const override { return color_.cell_bytes(); }
  double z() const override { return relief_.z(); }
  void no_value(uint8_t* out) const override { color_.no_value(out); }
  size_t row(const RasterRow& row, size_t width, RowSpacing spacing, uint8_t* out) const override;
  size_t cell(const float window[9], RowSpacing spacing, uint8_t* out) const override;

 private:
  void blend(uint8_t grey, uint8_t* out) const;

  const ReliefAlgorithm& relief_;
  const ColorReliefAlgorithm& color_;
  BlendMode mode_;
  double opacity_;
  bool relief_edges_;
  // For the per-channel modes, each grey level's and channel's result.
  std::array<std::array<uint8_t, 256>, 92> table_{};
};

}  // namespace terrain
