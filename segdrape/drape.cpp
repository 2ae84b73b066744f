#include "drape.h"

#include <cstring>

#include "batch_sizes.h"
#include "partner.h"
#include "parts.h"
#include "terrain/drape.h"
#include "textio/batch.h"
#include "textio/block_scan.h"
#include "textio/plain_reals.h"
#include "textio/record_layout.h"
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

#if defined(__SSE2__)
// The whole parts of the first four numbers of the line at `text`, from the classes of
// the 64 bytes there (the caller makes sure of 4 more): a number starts after a
// separator, and its whole part is the run of digits after an optional '+'. Returns
// false when the line does not start with four such numbers within the block.
bool whole_parts_in_block(const char* text, int64_t (&v)[4]) {
  constexpr unsigned kClasses = textio::kDigits | textio::kSeparators | textio::kLineEnds;
  textio::ByteClasses c;
  textio::classify_32<kClasses>(text, 0, c);
  textio::classify_32<kClasses>(text + 32, 32, c);
  uint64_t line = c.line_end == 0 ? ~uint64_t{0} : (c.line_end & (0 - c.line_end)) - 1;
  uint64_t word = ~c.separator & line;
  uint64_t starts = word & ~(word << 1);
  for (int64_t& value : v) {
    if (starts == 0) return false;
    int s = textio::lowest_bit(starts);
    starts &= starts - 1;
    if (text[s] == '+' && ++s == 64) return false;
    uint64_t others = ~(c.digit >> s);
    int length = others == 0 ? 64 - s : textio::lowest_bit(others);
    if (length == 0) return false;
    if (length > 4) {
      value = 99999;  // beyond the grid
      continue;
    }
    // Four digits at once: keep the number's, make them values, right-align them (the
    // bytes shifted in are leading zeros), then pair them up twice.
    uint32_t w;
    memcpy(&w, text + s, 4);
    uint32_t keep = 0xFFFFFFFFu >> (8 * (4 - length));
    w = ((w & keep) - (0x30303030u & keep)) << (8 * (4 - length));
    w = w * 10 + (w >> 8);
    value = (w & 0xFF) * 100 + ((w >> 16) & 0xFF);
  }
  return true;
}
#endif

bool in_grid(int64_t i, int64_t j) {
  return terrain::cell_in_extent(i, DemGrid::extent1) && terrain::cell_in_extent(j, DemGrid::extent2);
}

// The records of `part`, draped in order until one is not plain or falls outside the
// grid. Each record is read a few ahead of its look-up, so that its cells are on their
// way meanwhile.
void drape_part(DemGrid& dem, const textio::RecordBatch& batch, Part& part) {
  struct Read {
    textio::PlainReal xy[4];
    int64_t i1, j1, i2, j2;
  };
  constexpr size_t kAhead = 16;
  Read ahead[kAhead];
  const char* text = batch.text(part.first);
  size_t read = part.first, stop = part.last;
  size_t k = part.first;
  for (; k < part.last; ++k) {
    for (; read < stop && read < k + kAhead; ++read) {
      Read& r = ahead[read % kAhead];
      const char* next = textio::plain_reals(text, batch.text_end(), r.xy, 4);
      if (next == nullptr) {
        stop = read;
        break;
      }
      r.i1 = terrain::cell_index(r.xy[0].value);
      r.j1 = terrain::cell_index(r.xy[1].value);
      r.i2 = terrain::cell_index(r.xy[2].value);
      r.j2 = terrain::cell_index(r.xy[3].value);
      if (!in_grid(r.i1, r.j1) || !in_grid(r.i2, r.j2)) {
        stop = read;
        break;
      }
      __builtin_prefetch(&dem(r.i1, r.j1));
      __builtin_prefetch(&dem(r.i2, r.j2));
      text = next;
    }
    if (k == read) break;
    const Read& r = ahead[k % kAhead];
    const int32_t z[2] = {dem(r.i1, r.j1), dem(r.i2, r.j2)};
    textio::format_layout_record(textio::SegmentLayout, r.xy, z, batch.output(k));
  }
  part.done = k - part.first;
  if (part.done > 0) {
    const Read& r = ahead[(k - 1) % kAhead];
    part.last_draped = Segment{r.xy[0].value, r.xy[1].value, r.xy[2].value, r.xy[3].value};
  }
}

}  // namespace

int64_t drape_batch(DemGrid& dem, int segment_unit, int output_unit, int64_t max, Segment& last,
                    BatchSizes& sizes) {
  size_t wanted = sizes.next(max);
  if (wanted == 0) return 0;
  textio::RecordBatch batch(segment_unit, output_unit, textio::SegmentLayout, wanted);
  Parts parts(dem, batch, drape_part);
  // One part is not worth waking the other thread for.
  Partner* partner = parts.count() > 1 ? Partner::get() : nullptr;
  if (partner != nullptr) partner->post(parts);
  parts.take_parts();
  if (partner != nullptr) partner->wait();
  size_t done = parts.draped(last);
  sizes.record(done, batch.size());
  batch.finish(done);
  return static_cast<int64_t>(done);
}

void prefetch_cells(DemGrid& dem, const char* text, const char* end) {
  int64_t v[4];
#if defined(__SSE2__)
  if (end - text >= 68) {
    if (!whole_parts_in_block(text, v)) return;
  } else
#endif
  {
    for (int64_t& value : v) {
      text = whole_part(text, end, value);
      if (text == nullptr) return;
    }
  }
  if (in_grid(v[0], v[1])) __builtin_prefetch(&dem(v[0], v[1]));
  if (in_grid(v[2], v[3])) __builtin_prefetch(&dem(v[2], v[3]));
}

void drape_segment(DemGrid& dem, const Segment& s, int unit) {
  // A coordinate beyond 32 bits truncates to -2147483648, which the check rejects.
  int32_t ix1 = terrain::cell_index(s.x1);
  int32_t iy1 = terrain::cell_index(s.y1);
  int32_t ix2 = terrain::cell_index(s.x2);
  int32_t iy2 = terrain::cell_index(s.y2);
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
