// segdrape: the segments of "MERVA.seg" with the elevations of their end points, from
// "DEM.asc", in "segdrape.dat".
#include <cstdint>

#include "batch_sizes.h"
#include "drape.h"
#include "terrain/legacy_files.h"
#include "textio/dem.h"
#include "textio/reader.h"
#include "textio/runtime.h"
#include "textio/units.h"
#include "textio/writer.h"

namespace {

constexpr int kDemUnit = 10;
constexpr int kSegmentUnit = 11;
constexpr int kOutputUnit = 20;

// On a boundary of the large pages it asks for, so that every page of it can be one.
alignas(TEXTIO_GRID_ALIGNMENT) segdrape::DemGrid dem_grid;
textio::DemHeader header;
int32_t seg_count = 0;
// Kept from one segment to the next: a statement that leaves a coordinate unassigned
// leaves the previous segment's value in it.
segdrape::Segment segment;
// How many segments the next batch takes, learned over the run.
segdrape::BatchSizes batch_sizes;

}  // namespace

int main() {
  textio::runtime_startup();
  textio::check_divider();
  textio::set_single_threaded();

  textio::open_unit(kDemUnit, terrain::kDemFile, "old");
  // "unknown": a missing segment file is created empty, and the first read meets its end.
  textio::open_unit(kSegmentUnit, terrain::kSegmentFile, "unknown");
  textio::open_unit(kOutputUnit, terrain::kDrapedFile, "unknown");
  // One short record per segment: the next segments are read, looked up and formatted
  // while the last records are written.
  textio::overlap_writes(kOutputUnit);

  // Look-ups land anywhere in the grid: large pages spare most of the address
  // translation misses, and the page faults of loading it.
  textio::prefer_large_pages(&dem_grid, sizeof dem_grid);

  header.dem_n1 = 500;
  header.dem_n2 = 500;
  header.dem_d1 = 90.0f;
  header.dem_d2 = 90.0f;
  textio::read_dem_header(kDemUnit, header);
  textio::read_dem_rows(kDemUnit, header, dem_grid);

  textio::begin_read(kSegmentUnit);
  textio::read_integer(seg_count);
  textio::end_read();

  // The count record goes out before the first segment is read.
  textio::begin_write(kOutputUnit);
  textio::write_integer(seg_count);
  textio::end_write();

  // Segments are streamed: each is read, looked up and written before the next.
  const textio::OpenUnit& segments = textio::unit_of(kSegmentUnit);
  const bool batches = textio::grouping_records();
  for (int64_t n = 1; n <= seg_count; ++n) {
    // Records may go to the file in groups: the plain segments read ahead are draped
    // many at a time, the first other one by its statement below.
    if (batches) {
      n += segdrape::drape_batch(dem_grid, kSegmentUnit, kOutputUnit, seg_count - n + 1,
                                 segment, batch_sizes);
      if (n > seg_count) break;
    }
    textio::begin_read(kSegmentUnit);
    textio::read_real(segment.x1);
    textio::read_real(segment.y1);
    textio::read_real(segment.x2);
    textio::read_real(segment.y2);
    // The next segment's cells are on their way while this one is looked up and written.
    textio::ReadAhead next = textio::read_ahead(segments);
    segdrape::prefetch_cells(dem_grid, next.begin, next.end);
    textio::end_read();
    segdrape::drape_segment(dem_grid, segment, kOutputUnit);
  }

  textio::close_unit(kDemUnit);
  textio::close_unit(kSegmentUnit);
  textio::close_unit(kOutputUnit);
  textio::stop_run();
}
