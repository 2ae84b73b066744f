#include "terrain/shade_block.h"

#include "terrain/window_driver.h"

namespace terrain {

size_t shade_block(const ElevationBlock& block, float d1, float d2, uint8_t* out) {
  if (block.rows < 3 || block.width == 0) return 0;
  // The block is a raster of its own whose first and last rows serve only as neighbours.
  const RowBlock rows{block.values, block.valid, 0, block.rows, block.width};
  const WindowFrame frame{static_cast<int64_t>(block.rows), EdgePolicy::kNoValue, {d1, d2}};
  return run_windows(ReliefAlgorithm(), rows, frame, 1, static_cast<int64_t>(block.rows) - 2, out);
}

}  // namespace terrain
