#include "drape.h"

#include "textio/mathlib.h"
#include "textio/writer.h"

namespace segdrape {
namespace {

bool separates(char c) { return c == ' ' || c == '\t' || c == ','; }

// The whole part of the number that starts after the separators at `p`: its digits
// before anything else. Returns where the number ends, or nullptr when no digit starts
// it within the line.
const char* whole_part(const char* p, const char* end, int64_t& value) {
  while (p < end && separates(*p)) ++p;
  if (p < end && *p == '+') ++p;
  int64_t v = 0;
  const char* first = p;
  // Five digits are past the grid already; more would only risk overflow.
  while (p < end && p - first < 5 && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  if (p == first) return nullptr;
  while (p < end && !separates(*p) && *p != '\n' && *p != '\r') ++p;
  value = v;
  return p;
}

bool in_grid(int64_t i, int64_t j) {
  return i >= 1 && i <= DemGrid::extent1 && j >= 1 && j <= DemGrid::extent2;
}

}  // namespace

void prefetch_cells(DemGrid& dem, const char* text, const char* end) {
  int64_t v[4];
  for (int64_t& value : v) {
    text = whole_part(text, end, value);
    if (text == nullptr) return;
  }
  if (in_grid(v[0], v[1])) __builtin_prefetch(&dem(v[0], v[1]));
  if (in_grid(v[2], v[3])) __builtin_prefetch(&dem(v[2], v[3]));
}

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
