// Output statements as the programs make them, for the writer tests.
#pragma once

#include <cstdint>
#include <vector>

#include "textio/writer.h"

namespace testing_support {

// One free-format statement of the values.
inline void write_free(int unit, const std::vector<int32_t>& values) {
  textio::begin_write(unit);
  for (int32_t v : values) textio::write_integer(v);
  textio::end_write();
}

// One draped-segment record: x1, y1, z1, x2, y2, z2.
struct Segment {
  float x1, y1;
  int32_t z1;
  float x2, y2;
  int32_t z2;
};

inline void write_segment(int unit, const Segment& s) {
  textio::begin_layout_write(unit, textio::SegmentLayout);
  textio::layout_real(s.x1);
  textio::layout_real(s.y1);
  textio::layout_integer(s.z1);
  textio::layout_real(s.x2);
  textio::layout_real(s.y2);
  textio::layout_integer(s.z2);
  textio::end_layout_write();
}

}  // namespace testing_support
