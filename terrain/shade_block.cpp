#include "terrain/shade_block.h"

#include <cstring>

#include "terrain/shade.h"

namespace terrain {

namespace {

// The flags of row r, or null when the row holds no void: the row kernel then skips
// the voids' reach altogether.
const uint8_t* row_flags(const ElevationBlock& b, size_t r) {
  if (b.valid == nullptr) return nullptr;
  const uint8_t* flags = b.valid + r * b.width;
  return std::memchr(flags, 0, b.width) == nullptr ? nullptr : flags;
}

}  // namespace

size_t shade_block(const ElevationBlock& block, float d1, float d2, uint8_t* out) {
  if (block.rows < 3 || block.width == 0) return 0;
  const size_t w = block.width;
  const uint8_t* flags[3] = {row_flags(block, 0), row_flags(block, 1), nullptr};
  size_t undefined = 0;
  for (size_t r = 1; r + 1 < block.rows; ++r) {
    flags[(r + 1) % 3] = row_flags(block, r + 1);
    const RasterRow row{block.values + (r - 1) * w, block.values + r * w,
                        block.values + (r + 1) * w, flags[(r - 1) % 3],
                        flags[r % 3],               flags[(r + 1) % 3]};
    undefined += shade_raster_row(row, w, d1, d2, out + (r - 1) * w);
  }
  return undefined;
}

}  // namespace terrain
