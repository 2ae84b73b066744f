#include "drape.h"

#include "textio/mathlib.h"
#include "textio/writer.h"

namespace segdrape {

void drape_segment(DemGrid& dem, const Segment& s, int unit) {
  // A coordinate beyond 32 bits truncates to -2147483648, which the check rejects.
  int32_t ix1 = textio::truncate_to_integer(s.x1);
  int32_t iy1 = textio::truncate_to_integer(s.y1);
  int32_t ix2 = textio::truncate_to_integer(s.x2);
  int32_t iy2 = textio::truncate_to_integer(s.y2);
  int32_t z1 = dem(ix1, iy1);
  int32_t z2 = dem(ix2, iy2);

  textio::begin_layout_write(unit, textio::SegmentLayout);
  textio::layout_real(s.x1);
  textio::layout_real(s.y1);
  textio::layout_integer(z1);
  textio::layout_real(s.x2);
  textio::layout_real(s.y2);
  textio::layout_integer(z2);
  textio::end_layout_write();
}

}  // namespace segdrape
