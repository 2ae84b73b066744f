// relumin: shaded relief of "DEM.asc" as grey levels in "MERVA.sh".
#include <cstdint>
#include <vector>

#include "shade.h"
#include "textio/dem.h"
#include "textio/failure.h"
#include "textio/mathlib.h"
#include "textio/reader.h"
#include "textio/units.h"
#include "textio/writer.h"

namespace {

constexpr int kParameterUnit = 9;
constexpr int kDemUnit = 10;
constexpr int kShadeUnit = 20;

// Static and zero at start, like every grid of the program; only the pages of the rows
// actually loaded are ever touched.
relumin::DemGrid dem_grid;
textio::DemHeader header;
float sun_elev = 0.0f;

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

// One statement per interior row, computed just before it is written: the rows are
// independent, so nothing but the DEM needs to be held.
void write_rows() {
  int64_t width = int64_t{header.dem_n2} - 2;
  std::vector<int32_t> row(width > 0 ? static_cast<size_t>(width) : 0);
  for (int64_t i = 2; i <= int64_t{header.dem_n1} - 1; ++i) {
    relumin::shade_row(dem_grid, header, i, row.data());
    textio::begin_write(kShadeUnit);
    for (int32_t grey : row) textio::write_integer(grey);
    textio::end_write();
  }
}

}  // namespace

int main() {
  textio::runtime_startup();
  textio::check_divider();
  textio::set_single_threaded();

  textio::open_unit(kParameterUnit, "SHADE.para", "old");
  textio::open_unit(kDemUnit, "DEM.asc", "old");
  textio::open_unit(kShadeUnit, "MERVA.sh", "unknown");

  // The parameter file's first four values stand in for header items that the DEM
  // header leaves unassigned; the sun elevation is replaced at every cell.
  textio::begin_read(kParameterUnit);
  textio::read_integer(header.dem_n1);
  textio::read_integer(header.dem_n2);
  textio::read_real(header.dem_d1);
  textio::read_real(header.dem_d2);
  textio::read_real(sun_elev);
  textio::end_read();

  textio::read_dem_header(kDemUnit, header);
  textio::read_dem_rows(kDemUnit, header, dem_grid);

  relumin::check_domain(dem_grid, header);
  write_header();
  write_rows();

  textio::close_unit(kDemUnit);
  textio::close_unit(kShadeUnit);
  textio::stop_run();
}
