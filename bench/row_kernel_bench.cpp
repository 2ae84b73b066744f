// The terrain core's row kernels timed one by one on the same rows: nanoseconds per cell
// on one core for each kernel this processor runs (scalar, sse2, avx2, avx512f).
//
// usage: row_kernel_bench [-k KERNEL] [-r REPEATS] [-s SIZE] [-z FACTOR]
//   -k KERNEL   time this kernel only (for callgrind: valgrind hides AVX-512)
//   -r REPEATS  timed passes over the grid per kernel (default 15); the median counts
//   -s SIZE     grid of SIZE x SIZE cells (default 1024), a fractal DEM on a 30 m grid
//   -z FACTOR   elevations times FACTOR (default 1; 20 makes steep slopes, so that the
//               sun elevation varies from cell to cell)
//
// Built against the core's static library by bench/build_kernel_bench.sh. Prints, per
// kernel, the median and fastest ns per cell, a checksum of the grey levels (the same for
// every kernel) and the load average. The time is the thread's CPU time, not wall time:
// on a machine shared with other work, the time slices given to others do not count.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fractal.h"
#include "terrain/row_kernel.h"

namespace {

struct Options {
  std::string kernel;
  int repeats = 15;
  int size = 1024;
  double z = 1.0;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int a = 1; a + 1 < argc; a += 2) {
    const std::string flag = argv[a];
    const char* value = argv[a + 1];
    if (flag == "-k") o.kernel = value;
    else if (flag == "-r") o.repeats = std::max(1, std::atoi(value));
    else if (flag == "-s") o.size = std::max(3, std::atoi(value));
    else if (flag == "-z") o.z = std::atof(value);
    else {
      std::fprintf(stderr, "usage: %s [-k KERNEL] [-r REPEATS] [-s SIZE] [-z FACTOR]\n", argv[0]);
      std::exit(2);
    }
  }
  return o;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double load_average() {
  double load = -1.0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
}

// One pass of `kernel` over every interior row of the n x n grid, the scalar kernel
// finishing the cells after its last whole group; returns the sum of the grey levels.
long long shade_grid(terrain::RowKernel kernel, const std::vector<float>& dem, int n,
                     std::vector<float>& scaled, std::vector<int32_t>& grey) {
  long long sum = 0;
  const size_t count = static_cast<size_t>(n - 2);
  for (int r = 1; r + 1 < n; ++r) {
    const float* row = dem.data() + static_cast<size_t>(r) * n;
    terrain::RowCells cells{row - n + 1, row, row + n + 1, 60.0, 60.0};
    size_t done = kernel(cells, terrain::sun_lanes(), count, {scaled.data(), grey.data()});
    terrain::RowCells rest{cells.above + done, cells.here + done, cells.below + done, 60.0, 60.0};
    terrain::scalar_row_kernel(rest, terrain::sun_lanes(), count - done,
                               {scaled.data() + done, grey.data() + done});
    for (size_t k = 0; k < count; ++k) sum += grey[k];
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const int n = o.size;
  const auto centi = fractal_terrain(n, 1, 120000, 100000);
  std::vector<float> dem(centi.size());
  for (size_t k = 0; k < dem.size(); ++k) {
    dem[k] = static_cast<float>(static_cast<double>(centi[k]) / 100.0 * o.z);
  }
  std::vector<float> scaled(n);
  std::vector<int32_t> grey(n);
  const double cells = static_cast<double>(n - 2) * (n - 2);

  const terrain::RowKernels kernels = terrain::available_row_kernels();
  std::printf("grid %d x %d, elevations x %g, %d passes per kernel, load average %.2f\n", n, n,
              o.z, o.repeats, load_average());
  for (int k = 0; k < kernels.count; ++k) {
    if (!o.kernel.empty() && o.kernel != kernels.name[k]) continue;
    std::vector<double> ns;
    long long checksum = 0;
    for (int rep = 0; rep < o.repeats; ++rep) {
      const double start = cpu_seconds();
      checksum = shade_grid(kernels.kernel[k], dem, n, scaled, grey);
      ns.push_back((cpu_seconds() - start) * 1e9 / cells);
    }
    std::sort(ns.begin(), ns.end());
    std::printf("%-8s median %6.3f ns/cell, fastest %6.3f, checksum %lld, load average %.2f\n",
                kernels.name[k], ns[ns.size() / 2], ns.front(), checksum, load_average());
  }
  return 0;
}
