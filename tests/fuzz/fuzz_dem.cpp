// The DEM reader in both programs' forms, on small grids so that header values beyond
// the limits are common, against the reference reader: the same header, the same
// cells, the same failure (24, 59, 64 or an index outside its bounds, 161).
//
// Input: byte 0 chooses the form (bit 0: relumin's reals or segdrape's integers), the
// grid's memory order (bit 1) and the read size (bits 2-4); bytes 1 and 2 the header
// values on entry (-1 to 6); the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "fuzz_support.h"
#include "reference_reader.h"
#include "textio/dem.h"
#include "textio/units.h"

namespace {

using textio::Contiguous;
using textio::DemHeader;

constexpr int kUnit = 10;
constexpr int N1 = 5, N2 = 4;  // not square, so that swapped indices show
constexpr size_t kChunks[] = {0, 1, 2, 3, 5, 8, 64, 4096};

// The reference grid: cells by (i, j) from 1, all zero before loading.
template <typename T>
struct PlainGrid {
  T cells[N1 + 1][N2 + 1] = {};
};

template <typename T>
T& at(PlainGrid<T>& g, int64_t i, int64_t j) {
  if (j < 1 || j > N2 || i < 1 || i > N1) throw reference::Failure{161};
  return g.cells[i][j];
}

// The rows by the reading rules: relumin reads dem_n1 rows of dem_n2 reals into (r, k),
// segdrape dem_n2 rows of dem_n1 integers into (k, r); each index checked before its
// value is read, the second index first.
template <typename T>
int reference_read(const std::string& bytes, DemHeader& h, PlainGrid<T>& g) {
  reference::Reader reader(bytes);
  try {
    reader.begin();
    reader.item(h.dem_n1);
    reader.item(h.dem_n2);
    reader.item(h.dem_d1);
    reader.item(h.dem_d2);
    bool reals = std::is_same_v<T, float>;
    int64_t rows = reals ? h.dem_n1 : h.dem_n2;
    int64_t width = reals ? h.dem_n2 : h.dem_n1;
    for (int64_t r = 1; r <= rows; ++r) {
      reader.begin();
      for (int64_t k = 1; k <= width; ++k) reader.item(reals ? at(g, r, k) : at(g, k, r));
    }
  } catch (const reference::Failure& f) {
    return f.message;
  }
  return 0;
}

template <typename T, Contiguous C>
textio::Grid<T, N1, N2, C> grid;

template <typename T, Contiguous C>
int library_read(const std::string& bytes, DemHeader& h) {
  grid<T, C> = textio::Grid<T, N1, N2, C>{};
  fuzz::set_file("/fuzz/DEM.asc", bytes);
  static DemHeader* header;
  header = &h;
  std::optional<uint32_t> status = fuzz::run_until_exit([] {
    textio::open_unit(kUnit, "DEM.asc", "old");
    textio::read_dem_header(kUnit, *header);
    textio::read_dem_rows(kUnit, *header, grid<T, C>);
    textio::close_unit(kUnit);
  });
  if (!status) return 0;
  textio::unlock_statement();
  if ((*status >> 30) != 3) abort();
  return static_cast<int>(*status & 0xFFFF);
}

template <typename T, Contiguous C>
void compare(const std::string& bytes, const DemHeader& entry) {
  DemHeader want = entry, got = entry;
  static PlainGrid<T> expected;
  expected = PlainGrid<T>{};
  int want_message = reference_read(bytes, want, expected);
  int got_message = library_read<T, C>(bytes, got);
  bool same = want_message == got_message && want.dem_n1 == got.dem_n1 &&
              want.dem_n2 == got.dem_n2 && memcmp(&want.dem_d1, &got.dem_d1, 4) == 0 &&
              memcmp(&want.dem_d2, &got.dem_d2, 4) == 0;
  for (int i = 1; i <= N1; ++i) {
    for (int j = 1; j <= N2; ++j) {
      T cell = grid<T, C>(i, j);
      if (memcmp(&cell, &expected.cells[i][j], sizeof cell) != 0) {
        fprintf(stderr, "cell (%d, %d): library %g, reference %g\n", i, j,
                static_cast<double>(cell), static_cast<double>(expected.cells[i][j]));
        same = false;
      }
    }
  }
  if (!same) {
    fprintf(
        stderr,
        "message: library %d, reference %d\nheader: library %d %d %a %a, reference %d %d %a %a\n",
        got_message, want_message, got.dem_n1, got.dem_n2, static_cast<double>(got.dem_d1),
        static_cast<double>(got.dem_d2), want.dem_n1, want.dem_n2, static_cast<double>(want.dem_d1),
        static_cast<double>(want.dem_d2));
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::start_library();
  fuzz::remove_all_files();
  fuzz::clear_diagnostics();
  fuzz::set_read_chunk(kChunks[(data[0] >> 2) & 7]);
  DemHeader entry;
  entry.dem_n1 = data[1] % 8 - 1;
  entry.dem_n2 = data[2] % 8 - 1;
  entry.dem_d1 = 1.5f;
  entry.dem_d2 = 2.5f;
  std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  switch (data[0] & 3) {
    case 0:
      compare<float, Contiguous::second_index>(bytes, entry);  // relumin's own grid
      break;
    case 1:
      compare<int32_t, Contiguous::first_index>(bytes, entry);  // segdrape's own grid
      break;
    case 2:
      compare<float, Contiguous::first_index>(bytes, entry);
      break;
    case 3:
      compare<int32_t, Contiguous::second_index>(bytes, entry);
      break;
  }
  return 0;
}
