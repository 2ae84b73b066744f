// The blends of a colour with the relief's light: each mode's formula on a table of
// colours and grey levels, flat ground (grey level 17) keeping every colour.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "terrain/blend.h"

namespace {

using terrain::BlendMode;
using Rgb = std::array<int, 3>;

Rgb blended(Rgb c, int grey, BlendMode mode, double opacity) {
  uint8_t rgb[3] = {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])};
  terrain::blend_cell(rgb, terrain::light_of_grey(grey), mode, opacity);
  return {rgb[0], rgb[1], rgb[2]};
}

TEST(Blend, EachModesFormula) {
  const Rgb c = {200, 100, 50};
  struct Case {
    BlendMode mode;
    int grey;
    double opacity;
    Rgb expected;
  } cases[] = {
      // t = 0 (grey level 1) and t = 1 (91), worked out by hand from the formulas.
      {BlendMode::kMultiply, 1, 1, {0, 0, 0}},
      {BlendMode::kMultiply, 91, 1, {255, 200, 100}},
      {BlendMode::kMultiply, 9, 1, {100, 50, 25}},  // t = 1/4
      {BlendMode::kOverlay, 1, 1, {145, 0, 0}},
      {BlendMode::kOverlay, 91, 1, {255, 200, 100}},
      {BlendMode::kSoftLight, 1, 1, {157, 39, 10}},
      {BlendMode::kSoftLight, 91, 1, {243, 161, 90}},
      {BlendMode::kHsv, 1, 1, {0, 0, 0}},
      {BlendMode::kHsv, 91, 1, {255, 128, 64}},
      // Half the blend over the colour alone, and none of it.
      {BlendMode::kMultiply, 1, 0.5, {100, 50, 25}},
      {BlendMode::kSoftLight, 91, 0, {200, 100, 50}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(blended(c, k.grey, k.mode, k.opacity), k.expected)
        << "mode " << int(k.mode) << ", grey " << k.grey << ", opacity " << k.opacity;
  }
  // Black under the hsv blend turns grey as it is lit.
  EXPECT_EQ(blended({0, 0, 0}, 91, BlendMode::kHsv, 1), (Rgb{255, 255, 255}));
}

TEST(Blend, FlatGroundKeepsItsColourInEveryMode) {
  for (BlendMode mode : {BlendMode::kMultiply, BlendMode::kOverlay, BlendMode::kSoftLight, BlendMode::kHsv}) {
    for (Rgb c : {Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{200, 100, 50}, Rgb{13, 140, 254}}) {
      EXPECT_EQ(blended(c, 17, mode, 1), c) << "mode " << int(mode);
    }
  }
  // Through the driver: a flat plane (grey level 17 inside) keeps the colour relief's
  // colour, its ring too whether or not the relief shades it.
  const auto table = terrain::read_color_table("0 10 20 30\n100 210 120 230\n", std::nullopt, {});
  ASSERT_EQ(table.error, "");
  const terrain::ColorReliefAlgorithm color(table.table, terrain::ColorSelection::kInterpolate, false, 0);
  const terrain::ReliefAlgorithm relief;
  std::vector<float> plane(25, 50.0f);
  const terrain::RowBlock block{plane.data(), nullptr, 0, 5, 5};
  const terrain::WindowFrame frame{5, terrain::EdgePolicy::kExtrapolate, {30, 30}};
  for (bool edges : {false, true}) {
    for (BlendMode mode : {BlendMode::kMultiply, BlendMode::kOverlay, BlendMode::kSoftLight, BlendMode::kHsv}) {
      const terrain::BlendAlgorithm blend(relief, color, mode, 1.0, edges);
      std::vector<uint8_t> out(25 * 3);
      terrain::run_windows(blend, block, frame, 0, 5, out.data());
      for (size_t k = 0; k < 25; ++k) {
        EXPECT_EQ((Rgb{out[3 * k], out[3 * k + 1], out[3 * k + 2]}), (Rgb{110, 70, 130})) << k;
      }
    }
  }
}

}  // namespace
