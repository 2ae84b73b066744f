// The DEM grid file: a header statement of n1, n2, d1, d2, then one read statement per
// grid row. The two programs split the rows differently; each has its form here.
#pragma once

#include <cstdint>

#include "textio/grid.h"
#include "textio/reader.h"

namespace textio {

struct DemHeader {
  int32_t dem_n1 = 0;
  int32_t dem_n2 = 0;
  float dem_d1 = 0.0f;
  float dem_d2 = 0.0f;
};

// One read statement of four items; an item left unassigned keeps its value on entry.
inline void read_dem_header(int unit, DemHeader& h) {
  begin_read(unit);
  read_integer(h.dem_n1);
  read_integer(h.dem_n2);
  read_real(h.dem_d1);
  read_real(h.dem_d2);
  end_read();
}

// relumin's form: dem_n1 statements of dem_n2 reals, value k of statement r stored in
// grid(r, k). Each index is checked before its value is read, so every value before a
// failing index is stored.
// `row_loaded(r)` is called after each row statement, for a caller that works on the
// rows while later ones are still being read.
struct NoRowCallback {
  void operator()(int64_t) const {}
};

template <int N1, int N2, Contiguous C, typename OnRow = NoRowCallback>
void read_dem_rows(int unit, const DemHeader& h, Grid<float, N1, N2, C>& grid,
                   OnRow row_loaded = {}) {
  for (int64_t r = 1; r <= h.dem_n1; ++r) {
    begin_read(unit);
    if constexpr (C == Contiguous::second_index) {
      // The values that fit the row, checked as one range and read in one call; then
      // value N2 + 1, if the row has it, fails its check exactly as it would alone.
      int64_t fitting = h.dem_n2 < N2 ? h.dem_n2 : N2;
      if (fitting >= 1) read_reals(grid.row(r, 1, fitting), static_cast<size_t>(fitting));
      if (h.dem_n2 > N2) (void)grid(r, int64_t{N2} + 1);
    } else {
      for (int64_t k = 1; k <= h.dem_n2; ++k) read_real(grid(r, k));
    }
    end_read();
    row_loaded(r);
  }
}

// segdrape's form: dem_n2 statements of dem_n1 integers, value k of statement r stored
// in grid(k, r).
template <int N1, int N2, Contiguous C>
void read_dem_rows(int unit, const DemHeader& h, Grid<int32_t, N1, N2, C>& grid) {
  for (int64_t r = 1; r <= h.dem_n2; ++r) {
    begin_read(unit);
    if constexpr (C == Contiguous::first_index) {
      // As relumin's form: the values that fit, checked as one range and read in one
      // call; then value N1 + 1, if the row has it, fails its check as it would alone.
      int64_t fitting = h.dem_n1 < N1 ? h.dem_n1 : N1;
      if (fitting >= 1) read_integers(grid.column(r, 1, fitting), static_cast<size_t>(fitting));
      if (h.dem_n1 > N1) (void)grid(int64_t{N1} + 1, r);
    } else {
      for (int64_t k = 1; k <= h.dem_n1; ++k) read_integer(grid(k, r));
    }
    end_read();
  }
}

}  // namespace textio
