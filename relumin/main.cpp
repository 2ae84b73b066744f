// relumin: shaded relief of "DEM.asc" as grey levels in "MERVA.sh".
#include <cstdint>

#include "shade.h"
#include "shade_worker.h"
#include "terrain/legacy_files.h"
#include "textio/dem.h"
#include "textio/mathlib.h"
#include "textio/reader.h"
#include "textio/runtime.h"
#include "textio/units.h"
#include "textio/writer.h"

namespace {

constexpr int kParameterUnit = 9;
constexpr int kDemUnit = 10;
constexpr int kShadeUnit = 20;

// Static and zero at start, like every grid of the program; only the pages of the rows
// actually loaded or shaded are ever touched.
relumin::DemGrid dem_grid;
relumin::ShadeGrid shade_grid;
textio::DemHeader header;
float sun_elev = 0.0f;

// Shades the rows while the DEM loads.
relumin::ShadeWorker worker(dem_grid, shade_grid, header);

// Counts are 32-bit integers and wrap like them.
int32_t minus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The header record: interior width, interior height and the two spacings truncated.
void write_header() {
  textio::begin_write(kShadeUnit);
  textio::write_integer(minus(header.dem_n2, 2));
  textio::write_integer(minus(header.dem_n1, 2));
  textio::write_integer(textio::truncate_to_integer(header.dem_d1));
  textio::write_integer(textio::truncate_to_integer(header.dem_d2));
  textio::end_write();
}

// One statement per interior row, each as soon as the worker has shaded it. Rows
// without interior columns have nothing to wait for: each writes a record of one blank.
// A row is written only once the whole DEM has loaded, and a DEM that loaded has at
// most the grid's own extent of values per row, so the grey levels of a row fit in a
// fixed array: nothing is sized from a header value, which may be far larger when no
// row is ever read or written.
int32_t grey[relumin::DemGrid::extent2];

void write_rows() {
  int64_t width = int64_t{header.dem_n2} - 2;
  size_t count = width > 0 ? static_cast<size_t>(width) : 0;
  for (int64_t i = 2; i <= int64_t{header.dem_n1} - 1; ++i) {
    if (width > 0) {
      worker.wait_for_row(i);
      relumin::stored_row(dem_grid, shade_grid, header, i, grey);
    }
    textio::begin_write(kShadeUnit);
    textio::write_integers(grey, count);
    textio::end_write();
  }
}

}  // namespace

int main() {
  textio::runtime_startup();
  textio::check_divider();
  textio::set_single_threaded();

  textio::open_unit(kParameterUnit, terrain::kShadeParameterFile, "old");
  textio::open_unit(kDemUnit, terrain::kDemFile, "old");
  textio::open_unit(kShadeUnit, terrain::kShadeFile, "unknown");

  // The parameter file's first four values stand in for header items that the DEM
  // header leaves unassigned; the sun elevation is replaced at every cell.
  textio::begin_read(kParameterUnit);
  textio::read_integer(header.dem_n1);
  textio::read_integer(header.dem_n2);
  textio::read_real(header.dem_d1);
  textio::read_real(header.dem_d2);
  textio::read_real(sun_elev);
  textio::end_read();

  textio::prefer_large_pages(&dem_grid, sizeof dem_grid);
  textio::prefer_large_pages(&shade_grid, sizeof shade_grid);
  textio::read_dem_header(kDemUnit, header);
  worker.start();
  textio::read_dem_rows(kDemUnit, header, dem_grid, [](int64_t r) { worker.row_loaded(r); });

  relumin::check_domain(dem_grid, header);
  worker.open_gate();
  write_header();
  write_rows();
  worker.finish();

  textio::close_unit(kDemUnit);
  textio::close_unit(kShadeUnit);
  textio::stop_run();
}
