// Segments draped on the DEM: the elevation of the grid cell under each end point.
#pragma once

#include <cstdint>

#include "terrain/legacy_files.h"
#include "textio/grid.h"

namespace segdrape {
class BatchSizes;
}

namespace segdrape {

// The position within a row of "DEM.asc" is the first index, the row the second.
using DemGrid = textio::Grid<int32_t, terrain::kSegdrapeLimit, terrain::kSegdrapeLimit,
                             textio::Contiguous::first_index>;

struct Segment {
  float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
};

// A hint for the memory system: asks for the cells under the end points of the segment
// whose text starts at `text` (up to `end`), read from the whole parts of its first four
// numbers when they are written plainly. Nothing is checked, read or reported: the
// segment is read and looked up later as usual, and a wrong hint only costs time. The
// look-ups land anywhere in the grid, so asking one segment ahead lets them arrive while
// the current segment is finished.
void prefetch_cells(DemGrid& dem, const char* text, const char* end);

// Truncates the end points to grid indices, looks both up (y before x, first end point
// before the second; an index outside 1..2000 ends the run) and writes the segment's
// 47-character record to `unit`.
void drape_segment(DemGrid& dem, const Segment& s, int unit);

// With records grouped: drapes up to `max` of the segments read ahead on `segment_unit`
// at once, on two threads where it can, writing their records to `output_unit` with the
// bytes one statement per segment would write. Stops before the first segment that such
// a statement would read otherwise (anything but plain numbers) or fail on (an end point
// outside the grid), which is left to the statements. Returns how many it draped, and
// leaves the last of them in `last`. `sizes`, the program's for its whole run, says how
// many it tries, and learns from how many it draped.
int64_t drape_batch(DemGrid& dem, int segment_unit, int output_unit, int64_t max, Segment& last,
                    BatchSizes& sizes);

}  // namespace segdrape
